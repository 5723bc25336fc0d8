// Speech synthesis with the espeak-ng program (Debian package espeak-ng), run directly with an
// argument vector (no shell) and the text on its standard input.
#pragma once

#include <optional>
#include <string>

namespace yanchu {

// Whether espeak-ng is on the PATH.
bool espeak_available();

// The WAV bytes espeak-ng produced for the text, in the voice ("cmn", "en", ...); nothing when
// the program failed. Blocking: call it off the service thread.
std::optional<std::string> espeak_wav(const std::string& text, const std::string& voice);

// "cmn" when the text holds Chinese characters, else "en".
std::string voice_for(const std::string& text);

} // namespace yanchu
