/*
 * Wraps the espeak-ng program: it checks whether the program is on the PATH, picks a voice from
 * the text's characters, and runs the program as a subprocess with the text on standard input. The
 * WAV bytes it writes to standard output are returned.
 */
#include "voice/espeak.hpp"

#include <gio/gio.h>

namespace yanchu {

namespace {
// A WAV of the longest accepted text is a few megabytes; anything far beyond is a fault.
constexpr gsize kMaxWavBytes = 32u * 1024u * 1024u;
} // namespace

bool espeak_available() {
    gchar* path = g_find_program_in_path("espeak-ng");
    bool found = path != nullptr;
    g_free(path);
    return found;
}

// Scans code points and returns cmn at the first one in the CJK Unified Ideographs or Extension A
// ranges, so Hello 你好 gives cmn. Scanning stops at the first invalid UTF-8 sequence, so Chinese
// after it is not seen.
std::string voice_for(const std::string& text) {
    for (const gchar* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char_validated(p, -1);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) break;
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) return "cmn";
    }
    return "en";
}

std::optional<std::string> espeak_wav(const std::string& text, const std::string& voice) {
    // Plain text only (no -m markup), read from standard input, WAV on standard output.
    const gchar* argv[] = {"espeak-ng", "--stdin", "--stdout", "-v", voice.c_str(), nullptr};
    GError* error = nullptr;
    GSubprocess* proc = g_subprocess_newv(argv,
                                          GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                           G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                           G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                          &error);
    if (!proc) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GBytes* input = g_bytes_new(text.data(), text.size());
    GBytes* output = nullptr;
    bool ok = g_subprocess_communicate(proc, input, nullptr, &output, nullptr, &error) &&
              g_subprocess_get_successful(proc);
    g_bytes_unref(input);
    g_clear_error(&error);
    std::optional<std::string> wav;
    if (ok && output) {
        gsize size = 0;
        auto* data = static_cast<const char*>(g_bytes_get_data(output, &size));
        // Output is kept only when it is large enough for a 44-byte WAV header, no larger than the
        // cap, and starts with RIFF; anything else, or an unsuccessful exit, yields nothing.
        if (size >= 44 && size <= kMaxWavBytes && std::string(data, 4) == "RIFF")
            wav = std::string(data, size);
    }
    if (output) g_bytes_unref(output);
    g_object_unref(proc);
    return wav;
}

} // namespace yanchu
