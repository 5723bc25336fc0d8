/*
 * Parses the Douyin open platform's webhook events and computes their signature. parse_event turns
 * a raw body into an Event, or into a refusal carrying a reason. challenge_answer and private_text
 * then read only from a parsed Event. Every function here is pure, with no database access.
 */
#include "channels/douyin_protocol.hpp"

#include "core/outside_input.hpp"

#include <glib.h>

namespace yanchu::douyin {

// The secret is hashed first and the body second, with no separator between them. The result is
// the lower-case hex digest from glib.
std::string signature(std::string_view client_secret, std::string_view body) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(client_secret.data()),
                      static_cast<gssize>(client_secret.size()));
    g_checksum_update(sum, reinterpret_cast<const guchar*>(body.data()),
                      static_cast<gssize>(body.size()));
    std::string out = g_checksum_get_string(sum);
    g_checksum_free(sum);
    return out;
}

namespace {

std::string text_field(const nlohmann::json& j, const char* name) {
    auto it = j.find(name);
    // A missing field and a field that is not a string both read as an empty string.
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ok stays false, so a caller only needs to test ok and read error.
Event refused(std::string why) {
    Event e;
    e.error = std::move(why);
    return e;
}

} // namespace

Event parse_event(std::string_view body) {
    // The size is checked before parsing, so a body over 64 KiB is never parsed.
    if (body.size() > kMaxEventBytes) return refused("事件过大");
    // nlohmann's parser refuses ill-formed UTF-8 inside strings as a parse error; the depth
    // limit keeps a signed but hostile event from nesting without end.
    auto j = parse_outside_json(body);
    if (j.is_discarded()) return refused("事件不是有效的 JSON");
    if (!j.is_object() || !j.contains("event") || !j["event"].is_string())
        return refused("事件缺少 event");
    Event e;
    e.event = j["event"].get<std::string>();
    e.client_key = text_field(j, "client_key");
    e.from_user_id = text_field(j, "from_user_id");
    e.to_user_id = text_field(j, "to_user_id");
    // content given as JSON text is parsed a second time and must be an object. An object is taken
    // as it is. A missing or null content keeps the default empty object, and any other value
    // refuses the whole event.
    if (auto it = j.find("content"); it != j.end()) {
        if (it->is_string()) {
            auto inner = parse_outside_json(it->get<std::string>());
            if (inner.is_discarded() || !inner.is_object())
                return refused("content 不是 JSON 对象");
            e.content = std::move(inner);
        } else if (it->is_object()) {
            e.content = *it;
        } else if (!it->is_null()) {
            return refused("content 不是 JSON 对象");
        }
    }
    e.ok = true;
    return e;
}

nlohmann::json challenge_answer(const Event& e) {
    // Without a challenge the answer carries null.
    return {{"challenge", e.content.value("challenge", nlohmann::json())}};
}

std::optional<PrivateText> private_text(const Event& e) {
    if (e.event != "im_receive_msg" || text_field(e.content, "message_type") != "text")
        return std::nullopt;
    // conversation_type 1 is a one-to-one conversation; group messages are not the chat's.
    auto type = e.content.find("conversation_type");
    // A missing conversation_type is accepted. Otherwise only 1, as a number or as the text "1",
    // passes.
    if (type != e.content.end() && *type != 1 && *type != "1") return std::nullopt;
    return PrivateText{e.from_user_id, e.to_user_id, text_field(e.content, "conversation_short_id"),
                       text_field(e.content, "server_message_id"), text_field(e.content, "text")};
}

} // namespace yanchu::douyin
