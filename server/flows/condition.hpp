// The condition node's tests on the customer's text: keywords (contained, ignoring ASCII case)
// and rules (包含 contains, 等于 eq, 正则 regex). Regular expressions run on RE2, whose time is
// linear in the input, so no pattern can hang the service; patterns and input are also bounded.
#pragma once

#include "flows/graph.hpp"

#include <optional>
#include <string>
#include <vector>

namespace yanchu::flows {

inline constexpr std::size_t kMaxPatternBytes = 512;

// Why the pattern cannot be used, or nothing.
std::optional<std::string> regex_problem(const std::string& pattern);

// What the node's tests hit, in the node's order: keywords first, then the values of the rules
// that matched. The run follows the first hit that labels an edge.
std::vector<std::string> condition_hits(const FlowNode& node, const std::string& text);

} // namespace yanchu::flows
