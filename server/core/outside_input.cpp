/*
 * Parses and checks input from outside before other code walks it. parse_outside_json runs
 * nlohmann's parser with a callback that throws a private marker at the first container opening
 * too deep, and turns that, or a syntax failure, into a discarded value plus a JsonProblem.
 * parse_body_json maps those problems to HTTP errors. decode_form decodes form text through
 * libsoup into a std::map, then require_utf8_fields refuses any name or value that is not valid
 * UTF-8.
 */
#include "core/outside_input.hpp"

#include "core/http_error.hpp"
#include "core/text.hpp"

#include <libsoup/soup.h>

namespace yanchu {

namespace {

// A type of its own, so the catch below takes only the depth refusal and lets every other
// exception pass.
struct TooDeep {};

} // namespace

nlohmann::json parse_outside_json(std::string_view text, JsonProblem* problem) {
    // The callback sees every array and object as it opens, with the number of containers
    // around it, and stops the parse there: the deep part is never built.
    nlohmann::json::parser_callback_t check = [](int depth, nlohmann::json::parse_event_t event,
                                                 nlohmann::json&) {
        // A top-level container opens at depth 0, so with kMaxJsonDepth 64 the depths 0 to 63 are
        // accepted and the 65th nested container, at depth 64, is refused.
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth)
            throw TooDeep{};
        return true;
    };
    JsonProblem found = JsonProblem::none;
    nlohmann::json value;
    try {
        // With exceptions off, a syntax error comes back as a discarded value rather than a throw,
        // so only TooDeep can leave the parse.
        value = nlohmann::json::parse(text, check, false);
        if (value.is_discarded()) found = JsonProblem::not_json;
    } catch (const TooDeep&) {
        // The partly built value is replaced, so callers see the same discarded value for both
        // kinds of problem.
        value = nlohmann::json(nlohmann::json::value_t::discarded);
        found = JsonProblem::too_deep;
    }
    if (problem) *problem = found;
    return value;
}

nlohmann::json parse_body_json(std::string_view body) {
    JsonProblem problem = JsonProblem::none;
    nlohmann::json value = parse_outside_json(body, &problem);
    if (problem == JsonProblem::too_deep) throw_invalid(kTooDeepDetail);
    if (problem != JsonProblem::none) throw HttpError(400, "请求内容不是有效的 JSON");
    return value;
}

std::map<std::string, std::string> decode_form(std::string_view encoded) {
    std::map<std::string, std::string> out;
    std::string text(encoded);
    // The std::string copy supplies the terminating NUL that a string_view need not have.
    GHashTable* table = soup_form_decode(text.c_str());
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, table);
    while (g_hash_table_iter_next(&it, &key, &value))
        out[static_cast<const char*>(key)] = value ? static_cast<const char*>(value) : "";
    g_hash_table_destroy(table);
    // The check runs only after the table is destroyed, so a refusal thrown here leaves nothing
    // behind.
    require_utf8_fields(out);
    return out;
}

void require_utf8_fields(const std::map<std::string, std::string>& fields) {
    // The offending name is passed through valid_utf8 and cut to 40 characters before it goes into
    // the message, so the refusal text is itself valid UTF-8.
    for (const auto& [name, value] : fields)
        if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
            !g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
            throw HttpError(400,
                            "参数 " + cut_chars(valid_utf8(name), 40) + " 不是有效的 UTF-8 文本");
}

} // namespace yanchu
