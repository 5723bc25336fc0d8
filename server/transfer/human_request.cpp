#include "transfer/human_request.hpp"

#include "core/text_match.hpp"

namespace yanchu {

namespace {

// Normalised forms (see normalise_question): no spaces, no punctuation, lower case.
// A phrase counts anywhere in the message; a bare word only as the whole message, so that
// "人工智能" or "which agent" are still questions for the bot.
constexpr const char32_t* kPhrases[] = {
    U"转人工",   U"人工客服",   U"人工服务",   U"找人工",       U"要人工",        U"接人工",
    U"真人客服", U"humanagent", U"realperson", U"talktoahuman", U"speaktoahuman", U"liveagent",
};
constexpr const char32_t* kWholeMessages[] = {U"人工", U"客服", U"human", U"agent"};

} // namespace

bool asks_for_human(std::string_view text) {
    std::u32string t = normalise_question(text);
    for (const char32_t* p : kPhrases)
        if (t.find(p) != std::u32string::npos) return true;
    for (const char32_t* w : kWholeMessages)
        if (t == w) return true;
    return false;
}

} // namespace yanchu
