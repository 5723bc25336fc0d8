// Checks on what arrives from outside before anything walks it: JSON nested no deeper than the
// service can handle, and form fields (queries, form bodies) that are UTF-8 text.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace yanchu {

// The deepest nesting of arrays and objects taken from outside (request bodies, socket frames,
// JSON held in fields, answers of outside services). nlohmann-json parses without recursion,
// but copying, comparing and serialising a value recurse, so a deeper document would overflow
// the stack long after it was accepted.
inline constexpr int kMaxJsonDepth = 64;
inline constexpr const char* kTooDeepDetail = "JSON 嵌套不能超过 64 层";

enum class JsonProblem { none, not_json, too_deep };

// Parses JSON from outside, refusing it as soon as it nests deeper than kMaxJsonDepth. Any
// problem answers a discarded value and, when asked, which problem it was.
nlohmann::json parse_outside_json(std::string_view text, JsonProblem* problem = nullptr);

// A request body as JSON of any kind: 400 when it is not JSON, 422 naming the limit when it
// nests too deep.
nlohmann::json parse_body_json(std::string_view body);

// The fields of form-encoded text: a query, or a body sent as
// application/x-www-form-urlencoded. Names and values must be UTF-8 text, or the request is
// refused (400) naming the field: anything else would later break the JSON of an answer.
std::map<std::string, std::string> decode_form(std::string_view encoded);
void require_utf8_fields(const std::map<std::string, std::string>& fields);

} // namespace yanchu
