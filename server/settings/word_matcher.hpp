// Finds which of many words occur in a text in one pass (Aho-Corasick), over normalised text:
// letters in one case, full-width forms as their ASCII twins, and spaces and the usual
// separators dropped, so "赌 博", "赌*博" and "ＡＢＣ" match "赌博" and "abc".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yanchu {

std::u32string normalise_for_matching(std::string_view utf8);

class WordMatcher {
  public:
    WordMatcher() = default;
    // Words that normalise to nothing are never found.
    explicit WordMatcher(const std::vector<std::string>& words);

    // Indexes (into the constructor's list) of the words found in `text`, each once, in the
    // order they were first completed.
    std::vector<std::size_t> find(std::string_view text) const;

  private:
    struct Node {
        std::unordered_map<char32_t, int> next;
        int fail = 0;
        int output = -1;      // a word ending here, or -1
        int output_link = -1; // the nearest node down the fail chain that ends a word
    };
    std::vector<Node> nodes_{1};
};

} // namespace yanchu
