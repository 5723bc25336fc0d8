/*
 * Puts questions and phrasings into one normal form as code-point strings, and scores them against
 * each other. phrasing_score first tries equality, then containment either way, and falls back to
 * the Dice coefficient over two-character pairs. pairs_of counts pairs as a multiset, so a
 * repeated pair counts as shared only as often as both sides hold it. utf8_of and utf32_of convert
 * between code points and UTF-8 without normalising.
 */
#include "core/text_match.hpp"

#include <algorithm>
#include <glib.h>
#include <map>

namespace yanchu {

namespace {

std::map<std::u32string, int> pairs_of(const std::u32string& s) {
    std::map<std::u32string, int> out;
    // A one-character string has no pairs, so the character itself is its single entry; an empty
    // string yields none.
    if (s.size() == 1) ++out[s];
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        ++out[s.substr(i, 2)];
    return out;
}

double dice(const std::u32string& a, const std::u32string& b) {
    auto pa = pairs_of(a);
    auto pb = pairs_of(b);
    int total = 0, shared = 0;
    for (auto& [k, n] : pa)
        total += n;
    for (auto& [k, n] : pb) {
        total += n;
        // Shared counts take the smaller multiplicity. "aaa" against "aa" gives {aa:2} and {aa:1},
        // so shared is 1, total is 3, and the score is 2/3.
        if (auto it = pa.find(k); it != pa.end()) shared += std::min(n, it->second);
    }
    return total == 0 ? 0.0 : 2.0 * shared / total;
}

} // namespace

std::u32string normalise_question(std::string_view text) {
    std::u32string out;
    std::string valid(text);
    // Invalid input is repaired before normalising, so normalisation always receives valid UTF-8.
    if (!g_utf8_validate(valid.data(), static_cast<gssize>(valid.size()), nullptr)) {
        gchar* fixed = g_utf8_make_valid(valid.data(), static_cast<gssize>(valid.size()));
        valid = fixed;
        g_free(fixed);
    }
    gchar* nfkc =
        g_utf8_normalize(valid.data(), static_cast<gssize>(valid.size()), G_NORMALIZE_ALL);
    // A failed normalisation yields an empty question, which phrasing_score scores 0.
    if (!nfkc) return out;
    for (const gchar* p = nfkc; *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (g_unichar_isspace(c) || g_unichar_ispunct(c)) continue;
        GUnicodeType type = g_unichar_type(c);
        // Symbols and format characters are dropped along with punctuation, so emoji, "+" or
        // zero-width characters never affect a match.
        if (type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT ||
            type == G_UNICODE_MATH_SYMBOL || type == G_UNICODE_OTHER_SYMBOL ||
            type == G_UNICODE_MODIFIER_SYMBOL)
            continue;
        out.push_back(static_cast<char32_t>(g_unichar_tolower(c)));
    }
    g_free(nfkc);
    return out;
}

std::string utf8_of(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        char buf[6];
        int n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::u32string utf32_of(std::string_view text) {
    std::u32string out;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p))
        out.push_back(static_cast<char32_t>(g_utf8_get_char(p)));
    return out;
}

double phrasing_score(const std::u32string& q, const std::u32string& p) {
    if (q.empty() || p.empty()) return 0;
    if (q == p) return 1.0;
    // A question "howdoireset" (11) holding the phrasing "reset" (5) scores 0.6 + 0.4 × 5/11 ≈
    // 0.78.
    if (p.size() >= 2 && q.find(p) != std::u32string::npos)
        return 0.6 + 0.4 * static_cast<double>(p.size()) / static_cast<double>(q.size());
    // Two characters or fewer say too little on their own to match anything but a phrasing
    // they equal or contain.
    if (q.size() < 3) return 0;
    // This comes after the length guard, so a 2-character question inside a longer phrasing scores
    // 0. A question "abc" inside "abcdef" scores 3/6 = 0.5.
    if (p.find(q) != std::u32string::npos)
        return static_cast<double>(q.size()) / static_cast<double>(p.size());
    return dice(q, p);
}

} // namespace yanchu
