// Text comparison shared by knowledge retrieval, bot routing, intents, transfer rules and voice,
// kept simple enough to explain to an administrator:
//
// Both the customer's question and every phrasing of an entry (one per line) are normalised:
// Unicode NFKC (full-width letters and digits become half-width), lower case, white space and
// punctuation removed. Then a phrasing scores
//   1.0                              when it equals the question;
//   0.6 + 0.4 × len(p) / len(q)      when the phrasing (2+ characters) occurs in the question;
//   len(q) / len(p)                  when the question (3+ characters) occurs in the phrasing;
//   the Dice overlap of character pairs otherwise (2 × shared pairs / all pairs);
// a question of fewer than 3 characters scores only by the first two rules.
// An entry's score is that of its best phrasing; the best entry answers when it reaches
// kMatchThreshold of knowledge/answer.hpp (ties: longer phrasing, then the older entry).
//
// The search index (core/search.hpp) hands this rule its candidates: entries with a phrasing
// that shares a run of three characters with the question, equals it, or (two characters
// long) occurs in it. A phrasing whose pairs overlap the question only in scattered places,
// never three characters in a row, is therefore not considered.
#pragma once

#include <string>
#include <string_view>

namespace yanchu {

std::u32string normalise_question(std::string_view text);
// Plain conversions, without normalising: characters to UTF-8 text and back.
std::string utf8_of(std::u32string_view text);
std::u32string utf32_of(std::string_view text);
double phrasing_score(const std::u32string& question, const std::u32string& phrasing);

} // namespace yanchu
