/*
 * Finds which of a list of words occur in a text by first bringing both into one normalised form.
 * normalise_for_matching decodes UTF-8 into code points, turns full-width ASCII and upper-case
 * letters into lower-case ASCII, and drops separator characters. The constructor and find both run
 * their input through it. The constructor builds a trie of the words, then sets each node's fail
 * and output links breadth first. find walks the text once along those links and reports each
 * word's index the first time the word is completed.
 */
#include "settings/word_matcher.hpp"

#include <deque>

namespace yanchu {

namespace {

// Spaces and marks people put between the characters of a word to slip it past a filter.
bool is_separator(char32_t c) {
    switch (c) {
    case U' ':
    case U'\t':
    case U'\r':
    case U'\n':
    case U'*':
    case U'.':
    case U'-':
    case U'_':
    case U'|':
    case U'/':
    case U'\\':
    case U'~':
    case U'#':
    case U'@':
    case U'·':
    case U'、':
    case U'。':
    case U'，':
    case U'　':
        return true;
    default:
        return false;
    }
}

char32_t fold(char32_t c) {
    // Full-width forms U+FF01 to U+FF5E sit 0xFEE0 above their ASCII twins, so 'Ａ' (0xFF21)
    // becomes 'A' (0x41) here and 'a' on the next line.
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0; // full-width ASCII forms
    if (c >= U'A' && c <= U'Z') c += 32;
    return c;
}

} // namespace

std::u32string normalise_for_matching(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        // A lead byte that fits none of the patterns keeps len 1 and becomes U+FFFD.
        char32_t c = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b >> 5) == 0x6) {
            len = 2;
        } else if ((b >> 4) == 0xE) {
            len = 3;
        } else if ((b >> 3) == 0x1E) {
            len = 4;
        }
        if (len > 1) {
            // A multi-byte sequence cut off by the end of the input ends decoding, so its bytes
            // are dropped.
            if (i + len > s.size()) break;
            // Example: 赌 is E8 B5 8C. E8 & 0x0F gives 8, (8 << 6) | 0x35 gives 0x235, and (0x235
            // << 6) | 0x0C gives U+8D4C.
            c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
            for (std::size_t k = 1; k < len; ++k)
                c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        i += len;
        c = fold(c);
        if (!is_separator(c)) out.push_back(c);
    }
    return out;
}

WordMatcher::WordMatcher(const std::vector<std::string>& words) {
    for (std::size_t w = 0; w < words.size(); ++w) {
        std::u32string key = normalise_for_matching(words[w]);
        // A word that normalises to nothing gets no node, so find never reports it.
        if (key.empty()) continue;
        int node = 0;
        for (char32_t c : key) {
            auto it = nodes_[node].next.find(c);
            if (it == nodes_[node].next.end()) {
                nodes_.emplace_back();
                it = nodes_[node].next.emplace(c, static_cast<int>(nodes_.size() - 1)).first;
            }
            node = it->second;
        }
        // When two words normalise alike, such as "ABC" and "abc", the node keeps the first index,
        // and only that index is ever reported.
        if (nodes_[node].output < 0) nodes_[node].output = static_cast<int>(w);
    }
    // Breadth first, so every fail link points at a node whose own links are already set.
    std::deque<int> queue;
    for (auto& [c, child] : nodes_[0].next)
        queue.push_back(child);
    while (!queue.empty()) {
        int node = queue.front();
        queue.pop_front();
        for (auto& [c, child] : nodes_[node].next) {
            int f = nodes_[node].fail;
            while (f != 0 && !nodes_[f].next.count(c))
                f = nodes_[f].fail;
            auto it = nodes_[f].next.find(c);
            // The fail target is the node for the longest proper suffix that the trie holds, or
            // the root. The check keeps a node from taking itself as its fail link.
            int target = it != nodes_[f].next.end() && it->second != child ? it->second : 0;
            nodes_[child].fail = target;
            // output_link skips the fail-chain nodes that end no word, so find only visits nodes
            // that end a word.
            nodes_[child].output_link =
                nodes_[target].output >= 0 ? target : nodes_[target].output_link;
            queue.push_back(child);
        }
    }
}

std::vector<std::size_t> WordMatcher::find(std::string_view text) const {
    std::vector<std::size_t> found;
    // With only the root there are no words, so the text is not even decoded.
    if (nodes_.size() == 1) return found;
    std::vector<bool> seen;
    int node = 0;
    for (char32_t c : normalise_for_matching(text)) {
        // Fall back along the fail links until a node can step on c, or the root is reached.
        while (node != 0 && !nodes_[node].next.count(c))
            node = nodes_[node].fail;
        auto it = nodes_[node].next.find(c);
        node = it == nodes_[node].next.end() ? 0 : it->second;
        // Visit this node if it ends a word, then every word-ending node down output_link. These
        // are all the words ending at this character; with words "赌博" and "博", reading 博 after 赌
        // reports both.
        for (int out = nodes_[node].output >= 0 ? node : nodes_[node].output_link; out >= 0;
             out = nodes_[out].output_link) {
            auto w = static_cast<std::size_t>(nodes_[out].output);
            // seen grows to the largest index met so far. Each index is pushed once, in order of
            // first completion.
            if (w >= seen.size()) seen.resize(w + 1, false);
            if (!seen[w]) {
                seen[w] = true;
                found.push_back(w);
            }
        }
    }
    return found;
}

} // namespace yanchu
