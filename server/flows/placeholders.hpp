// Placeholders in node settings: {customer} (the customer's message), {node_<node id>.output}
// (what an earlier node produced: a message's text, the recognised intent, the condition's hit,
// the knowledge or AI answer, the interface's answer body, 同意/拒绝 after an approval) and
// {node_<node id>.json.a.b} (a field of an earlier api node's JSON answer; array items by
// number). The editor shows each node's placeholder; the bare id ({<node id>.output}) works as
// well. A placeholder of a node that has not run reads as empty; braces that are not a
// placeholder stay as written.
//
// Where the value lands decides how it is inserted, so a customer's text cannot change what
// the template means: plain text as is, a URL percent-encoded, a JSON template (request body or
// headers) as the content of the JSON strings it appears in.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace yanchu::flows {

// What the placeholders refer to: the customer's message and each node's results, as
// {"<node id>": {"output": "...", "json": <the parsed answer, when it was JSON>}}.
struct PlaceholderValues {
    const std::string& customer;
    const nlohmann::json& outputs;

    // The value of the placeholder `name` (without braces), or nothing when `name` is not a
    // placeholder.
    std::optional<std::string> lookup(const std::string& name) const;
};

std::string resolve_text(const std::string& text, const PlaceholderValues& values);
std::string resolve_url(const std::string& url, const PlaceholderValues& values);
// The template is parsed first and placeholders are resolved inside its strings (keys and
// values); nothing when the template is not JSON. An empty template answers an empty text.
std::optional<std::string> resolve_json(const std::string& json_template,
                                        const PlaceholderValues& values);

std::string percent_encode(const std::string& value);

} // namespace yanchu::flows
