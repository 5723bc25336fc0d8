/*
 * Checks a condition node's keywords and rules against the customer's text and returns the ones
 * that hit; it also tells why a regex pattern is unusable. Keyword and contains tests compare
 * ASCII-lowercased copies, eq compares trimmed originals, and regex runs on RE2 with a memory cap
 * and an input cut at kMaxInputBytes. A pattern that is too long or does not compile simply never
 * hits, and regex_problem reports the reason.
 */
#include "flows/condition.hpp"

#include "core/json_body.hpp"

#include <algorithm>
#include <re2/re2.h>

namespace yanchu::flows {

namespace {

// The customer text a rule sees: messages are already capped, this also bounds scheduled
// trigger texts.
constexpr std::size_t kMaxInputBytes = 20000;
// Memory RE2 may use for one compiled pattern.
constexpr int64_t kMaxRegexMemory = 1 << 20;

RE2::Options regex_options() {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_max_mem(kMaxRegexMemory);
    o.set_encoding(RE2::Options::EncodingUTF8);
    return o;
}

// Only A–Z change. All other bytes, including every byte of a multi-byte UTF-8 character, pass
// through, so Chinese text compares exactly.
std::string ascii_lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return s;
}

// Compiles the pattern on every call. An over-long or invalid pattern returns false instead of
// throwing, so a bad rule just misses.
bool regex_hits(const std::string& pattern, const std::string& text) {
    if (pattern.size() > kMaxPatternBytes) return false;
    RE2 re(pattern, regex_options());
    if (!re.ok()) return false;
    std::string_view input(text);
    if (input.size() > kMaxInputBytes) input = input.substr(0, kMaxInputBytes);
    // PartialMatch hits anywhere in the input: pattern 退款 matches "我要退款". Only ^ and $ in the
    // pattern restrict it to the whole text.
    return RE2::PartialMatch(input, re);
}

} // namespace

// Uses the same length cap and options as regex_hits, so a pattern accepted here is one that
// regex_hits can compile.
std::optional<std::string> regex_problem(const std::string& pattern) {
    if (pattern.size() > kMaxPatternBytes)
        return "长度超过 " + std::to_string(kMaxPatternBytes) + " 字节";
    RE2 re(pattern, regex_options());
    if (!re.ok()) return re.error();
    return std::nullopt;
}

std::vector<std::string> condition_hits(const FlowNode& node, const std::string& text) {
    std::vector<std::string> hits;
    const std::string lowered = ascii_lower(text);
    for (const auto& keyword : condition_keywords(node))
        if (lowered.find(ascii_lower(keyword)) != std::string::npos) hits.push_back(keyword);
    for (const auto& rule : condition_rules(node)) {
        // Every text contains an empty value, so rules with one are skipped rather than always
        // hitting.
        if (rule.value.empty()) continue;
        bool hit = false;
        if (rule.type == "contains")
            hit = lowered.find(ascii_lower(rule.value)) != std::string::npos;
        else if (rule.type == "eq")
            hit = trimmed(text) == trimmed(rule.value);
        else if (rule.type == "regex")
            hit = regex_hits(rule.value, text);
        if (hit) hits.push_back(rule.value);
    }
    return hits;
}

} // namespace yanchu::flows
