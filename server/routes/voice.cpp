// POST /voice/tts reads a text aloud as WAV (espeak-ng); POST /voice/asr says plainly that no
// speech recogniser is configured. Both are public: the visitor chat page calls them. Reading
// aloud costs real CPU time, so one address gets kReadingsPerMinute of them.
#include "conversations/engine.hpp"
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/rate_limit.hpp"
#include "core/router.hpp"
#include "core/text.hpp"
#include "db/areas.hpp"
#include "voice/espeak.hpp"

#include <memory>

namespace yanchu {

namespace {

constexpr std::size_t kMaxSpeechChars = 500;
constexpr std::size_t kReadingsPerMinute = 20;

Response tts(Request& req) {
    std::string text = req.json().string("text", "文本");
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) throw_invalid("请提供要朗读的文本");
    if (utf8_length(text) > kMaxSpeechChars)
        throw_invalid("朗读文本不能超过 " + std::to_string(kMaxSpeechChars) + " 个字");
    limit_address(req, "tts", kReadingsPerMinute, std::chrono::minutes(1), "语音朗读过于频繁");
    if (!espeak_available()) throw HttpError(503, "语音合成未配置：服务器未安装 espeak-ng");
    auto wav = std::make_shared<std::optional<std::string>>();
    std::string voice = voice_for(text);
    return Response::after([wav, text, voice] { *wav = espeak_wav(text, voice); },
                           [wav]() -> Response {
                               if (!*wav) throw HttpError(500, "语音合成失败，请稍后重试");
                               return Response::bytes(std::move(**wav), "audio/wav");
                           });
}

Response asr(Request&) {
    throw HttpError(503, "语音识别未配置：服务器没有可用的语音识别引擎，请直接输入文字");
}

void add_routes(Router& router) {
    router.add_public("POST", "/voice/tts", tts);
    // A recording arrives as a file.
    router.add_public_upload("POST", "/voice/asr", asr);
}

const RegisterArea voice_area{{.name = "voice", .order = 20, .routes = add_routes}};

} // namespace

} // namespace yanchu
