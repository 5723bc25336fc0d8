// The open interface over conversations: another system of the company looks a conversation up
// by its id (as a webhook notice named it).
#include "conversations/store.hpp"
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/json_body.hpp"
#include "openplatform/interfaces.hpp"

namespace yanchu {

namespace {

nlohmann::json query_conversation(OpenCall& call) {
    // Surrounding whitespace is cut before the lookup, so " abc " finds the conversation abc.
    std::string id = trimmed(call.body.string("session_id", "会话编号"));
    auto c = find_conversation(call.app.db, id, call.tenant_id);
    // An empty id and another tenant's conversation both answer not-found, because the
    // tenant-checked lookup returns nothing on a mismatch; the lookup runs before the empty check.
    if (id.empty() || !c) throw_not_found("会话不存在");
    // Counts every message of the conversation, bot answers and system lines included; COUNT(*)
    // yields exactly one row, so the step needs no check.
    auto st = call.app.db.query("SELECT COUNT(*) FROM messages WHERE conversation_id = ?", c->id);
    st.step();
    return {{"session_id", c->session_id},
            {"status", c->status},
            {"customer_name", c->customer_name},
            {"customer_phone", c->customer_phone},
            {"source", c->source},
            {"transferred", c->transferred},
            {"created_at", c->created_at},
            {"message_count", st.int64(0)}};
}

// Registers the handler under conversations/query with the JSON schemas of its request and answer;
// the status enum lists the four values the conversations table's CHECK allows.
const RegisterOpenInterface conversations{{
    .path = "conversations/query",
    .summary = "按会话编号查询会话",
    .description = "会话编号即 Webhook 通知中的 session_id；只能查到应用所属企业的会话。",
    .request = {{"type", "object"},
                {"required", {"session_id"}},
                {"properties", {{"session_id", {{"type", "string"}}}}}},
    .response = {{"type", "object"},
                 {"properties",
                  {{"session_id", {{"type", "string"}}},
                   {"status",
                    {{"type", "string"}, {"enum", {"ai", "waiting", "active", "closed"}}}},
                   {"customer_name", {{"type", "string"}}},
                   {"customer_phone", {{"type", "string"}}},
                   {"source", {{"type", "string"}}},
                   {"transferred", {{"type", "boolean"}}},
                   {"created_at", {{"type", "string"}}},
                   {"message_count", {{"type", "integer"}}}}}},
    .handler = query_conversation,
}};

} // namespace

} // namespace yanchu
