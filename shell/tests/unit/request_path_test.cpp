/*
 * Tests the request-path helpers in the order a request passes through them. percent_decode turns
 * valid %XX escapes into bytes, keeps malformed ones literally and leaves '+' alone. utf8_lossy
 * swaps each ill-formed sequence for U+FFFD. requested_asset_path maps an empty or root request to
 * the document, drops one trailing slash and the leading slash, then decodes.
 */
#include "core/request_path.hpp"

#include <gtest/gtest.h>

namespace yanchu {
namespace {

using namespace std::string_literals;

struct TextCase {
    std::string input;
    std::string expected;
};

class PercentDecode : public ::testing::TestWithParam<TextCase> {};

TEST_P(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
    EXPECT_EQ(percent_decode(GetParam().input), GetParam().expected);
}

// "%%41" keeps the first '%' because "%4" is no valid escape, then decodes "%41" to 'A'; "%00"
// needs the s suffix so the expected NUL byte is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, PercentDecode,
    ::testing::Values(TextCase{"/assets/Knowledge%2D-x.css", "/assets/Knowledge--x.css"},
                      TextCase{"%e7%a0%9a", "\xE7\xA0\x9A"}, TextCase{"100%", "100%"},
                      TextCase{"%4", "%4"}, TextCase{"%zz%41", "%zzA"}, TextCase{"%%41", "%A"},
                      TextCase{"%00", "\0"s}, TextCase{"a+b", "a+b"}));

class Utf8Lossy : public ::testing::TestWithParam<TextCase> {};

TEST_P(Utf8Lossy, ReplacesEachIllFormedSequence) {
    EXPECT_EQ(utf8_lossy(GetParam().input), GetParam().expected);
}

// The UTF-8 encoding of U+FFFD, the replacement character.
const std::string kFffd = "\xEF\xBF\xBD";

// Counts follow the bytes that cannot start or continue a valid sequence: the overlong and
// above-U+10FFFF forms replace every byte, while a truncated three-byte sequence ("\xE7\xA0")
// becomes one replacement and a following ASCII byte survives.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Lossy,
    ::testing::Values(TextCase{"plain", "plain"},
                      TextCase{"\xE7\xA0\x9A\xE5\xB7\x9D", "\xE7\xA0\x9A\xE5\xB7\x9D"}, // 砚川
                      TextCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                 // emoji
                      TextCase{"a\xFFz", "a" + kFffd + "z"},
                      TextCase{"\xC0\xAF", kFffd + kFffd},             // overlong '/'
                      TextCase{"\xED\xA0\x80", kFffd + kFffd + kFffd}, // surrogate
                      TextCase{"\xE7\xA0", kFffd},                     // cut short: one replacement
                      TextCase{"\xE7\xA0x", kFffd + "x"},
                      TextCase{"\x80\x80", kFffd + kFffd}, // lone continuation bytes
                      TextCase{"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd})); // > U+10FFFF

class RequestedAssetPath : public ::testing::TestWithParam<TextCase> {};

TEST_P(RequestedAssetPath, NormalisesTheRequestPath) {
    EXPECT_EQ(requested_asset_path(GetParam().input), GetParam().expected);
}

// "/a//" loses one trailing slash to give "/a/", then the leading slash to give "a/". "//" becomes
// "", not "index.html", because the root check runs on the raw path. "/%2F" keeps its decoded
// slash because decoding comes last, and "%E9" alone is ill-formed UTF-8, so it becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestedAssetPath,
    ::testing::Values(TextCase{"/", "index.html"}, TextCase{"", "index.html"},
                      TextCase{"/admin", "admin"}, TextCase{"/admin/dashboard/", "admin/dashboard"},
                      TextCase{"/a//", "a/"}, // only one trailing '/' goes
                      TextCase{"//", ""},     // "/" after the slash is removed
                      TextCase{"/%2F", "/"},  // decoded after the trailing-slash step
                      TextCase{"/caf%C3%A9", "caf\xC3\xA9"}, TextCase{"/caf%E9", "caf" + kFffd}));

} // namespace
} // namespace yanchu
