/*
 * Resolves {name} placeholders in node settings. substitute scans the text for braces and asks
 * PlaceholderValues::lookup for each name. The public resolve_ functions differ only in how a
 * found value is inserted: as is, percent-encoded, or inside the strings of an already parsed JSON
 * template. lookup answers {customer} directly and otherwise reads a node's entry in outputs,
 * trying "node_<id>" and then the bare id, and walks "json.a.0.b" paths through objects and array
 * items. A name lookup rejects is copied back with its braces.
 */
#include "flows/placeholders.hpp"

#include "core/outside_input.hpp"

namespace yanchu::flows {

namespace {

constexpr std::string_view kNodePrefix = "node_";

// Only these characters may form the node part before the dot, so text such as "{a b.output}"
// stays literal.
bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Strings lose their JSON quotes and null reads empty; any other value appears as its JSON text,
// e.g. 42 gives "42".
std::string json_value_text(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
}

// Replaces every placeholder in `text` by `encode(value)`.
std::string substitute(const std::string& text, const PlaceholderValues& values,
                       const std::function<std::string(const std::string&)>& encode) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A '{' with no later '}' ends the scan, and the rest is copied verbatim after the loop.
        std::size_t open = text.find('{', i);
        if (open == std::string::npos) break;
        std::size_t close = text.find('}', open + 1);
        if (close == std::string::npos) break;
        out.append(text, i, open - i);
        std::string name = text.substr(open + 1, close - open - 1);
        // "{{x}" : the inner brace may start the placeholder.
        if (name.find('{') != std::string::npos) {
            out.push_back('{');
            i = open + 1;
            continue;
        }
        // A name that is not a placeholder keeps its full "{...}" text, braces included.
        if (auto value = values.lookup(name))
            out += encode(*value);
        else
            out.append(text, open, close - open + 1);
        i = close + 1;
    }
    out.append(text, i, std::string::npos);
    return out;
}

// Placeholders are replaced only after parsing, so a value with quotes or braces ends up as string
// content that dump escapes, never as JSON structure.
void resolve_strings(nlohmann::json& value, const PlaceholderValues& values) {
    auto plain = [](const std::string& s) { return s; };
    if (value.is_string()) {
        value = substitute(value.get<std::string>(), values, plain);
    } else if (value.is_array()) {
        for (auto& item : value)
            resolve_strings(item, values);
    } else if (value.is_object()) {
        nlohmann::json resolved = nlohmann::json::object();
        for (auto& [key, item] : value.items()) {
            nlohmann::json copy = item;
            resolve_strings(copy, values);
            // Keys are resolved too; if two keys resolve to the same text, the later one assigned
            // replaces the earlier.
            resolved[substitute(key, values, plain)] = std::move(copy);
        }
        value = std::move(resolved);
    }
}

} // namespace

std::optional<std::string> PlaceholderValues::lookup(const std::string& name) const {
    if (name == "customer") return customer;
    std::size_t dot = name.find('.');
    // A name without a dot, or starting with one such as ".output", is not a placeholder.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    for (std::size_t i = 0; i < dot; ++i)
        if (!name_char(name[i])) return std::nullopt;
    const std::string node = name.substr(0, dot);
    const std::string rest = name.substr(dot + 1);
    auto result_of = [&](const std::string& id) -> const nlohmann::json* {
        if (!outputs.is_object()) return nullptr;
        auto it = outputs.find(id);
        return it != outputs.end() && it->is_object() ? &*it : nullptr;
    };
    // The editor inserts {node_<id>.output}; the bare id reads the same node.
    const nlohmann::json* result = result_of(node);
    // "{node_abc.output}" first looks for the key "node_abc", then for "abc".
    if (!result && node.starts_with(kNodePrefix))
        result = result_of(node.substr(kNodePrefix.size()));
    if (rest == "output") {
        // A node that has not run still counts as a placeholder, so its braces vanish and the
        // value is empty.
        if (!result) return std::string();
        auto it = result->find("output");
        return it == result->end() ? std::string() : json_value_text(*it);
    }
    // Only "output", "json" and "json.<path>" are accepted after the dot; anything else stays
    // literal.
    if (rest != "json" && rest.rfind("json.", 0) != 0) return std::nullopt;
    if (!result) return std::string();
    auto it = result->find("json");
    if (it == result->end()) return std::string();
    const nlohmann::json* at = &*it;
    // Skips "json." so the path starts after it; for plain "json" pos equals the size, the loop
    // does nothing and the whole answer is returned as JSON text.
    std::size_t pos = rest.size() > 4 ? 5 : rest.size();
    while (pos < rest.size()) {
        std::size_t next = rest.find('.', pos);
        if (next == std::string::npos) next = rest.size();
        std::string part = rest.substr(pos, next - pos);
        pos = next + 1;
        if (at->is_object()) {
            auto child = at->find(part);
            if (child == at->end()) return std::string();
            at = &*child;
        } else if (at->is_array() && !part.empty() &&
                   part.find_first_not_of("0123456789") == std::string::npos && part.size() < 10 &&
                   std::stoul(part) < at->size()) {
            at = &(*at)[std::stoul(part)];
        } else {
            return std::string();
        }
    }
    return json_value_text(*at);
}

std::string resolve_text(const std::string& text, const PlaceholderValues& values) {
    return substitute(text, values, [](const std::string& s) { return s; });
}

std::string resolve_url(const std::string& url, const PlaceholderValues& values) {
    return substitute(url, values, percent_encode);
}

std::optional<std::string> resolve_json(const std::string& json_template,
                                        const PlaceholderValues& values) {
    // A blank or whitespace-only template answers empty text, not the failure value.
    if (json_template.find_first_not_of(" \t\r\n") == std::string::npos) return std::string();
    auto parsed = parse_outside_json(json_template);
    if (parsed.is_discarded()) return std::nullopt;
    resolve_strings(parsed, values);
    // The replace handler substitutes U+FFFD for invalid UTF-8 in resolved values instead of
    // throwing during dump.
    return parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string percent_encode(const std::string& value) {
    // Keeps only RFC 3986 unreserved characters; every other byte becomes %XX, so a space gives
    // "%20", a three-byte UTF-8 character gives three escapes, and '/' or '&' in a value cannot
    // add path segments or query fields.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

} // namespace yanchu::flows
