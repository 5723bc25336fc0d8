/*
 * Keeps a company's SMS templates in step with the provider and sends the agent-joined notice.
 * sync_sms_templates pulls the approved templates and the account from the provider. It upserts
 * the templates with one shared sync stamp and deletes the rows that lack it.
 * choose_notify_template checks a code against those rows and stores it in tenant_settings under
 * sms_notify_template. notify_visitor_agent_joined is registered as an agent-joined hook at the
 * end. It reads that choice, fills the template's placeholders and sends through the provider.
 */
#include "sms/notify.hpp"

#include "conversations/engine.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "db/database.hpp"
#include "sms/provider.hpp"

#include <glib.h>

namespace yanchu {

namespace {

constexpr const char* kNotifyKey = "sms_notify_template";

// A missing row and a stored "" both come back as "", and callers read either as the notification
// being off.
std::string chosen_code(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT value FROM tenant_settings WHERE tenant_id = ? AND key = ?",
                       tenant_id, kNotifyKey);
    return st.step() ? st.text(0) : "";
}

// Replaces every ${key}. The next search starts after the inserted value, so a value that itself
// contains the mark is not expanded again. Example: "客服${agent}已接入" with agent "A01" gives
// "客服A01已接入".
std::string fill(std::string text, const std::string& key, const std::string& value) {
    const std::string mark = "${" + key + "}";
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
    return text;
}

} // namespace

nlohmann::json sync_sms_templates(db::Database& db, std::int64_t tenant_id) {
    SmsProvider& provider = sms_provider();
    // Both provider calls run before the transaction is opened.
    std::vector<SmsTemplate> approved = provider.approved_templates(db, tenant_id);
    SmsAccount account = provider.account(db, tenant_id);
    // Every row written in this sync gets this one timestamp, and the DELETE below relies on that.
    const std::string now = iso_local_now();
    nlohmann::json templates = nlohmann::json::array();
    {
        db::Transaction tx(db);
        for (const SmsTemplate& t : approved) {
            nlohmann::json variables = nlohmann::json::array();
            for (const auto& [key, name] : t.variables)
                variables.push_back({{"key", key}, {"name", name}});
            db.execute("INSERT INTO sms_templates(tenant_id, code, name, type, content, variables,"
                       " synced_at) VALUES(?, ?, ?, ?, ?, ?, ?) ON CONFLICT(tenant_id, code) DO"
                       " UPDATE SET name = excluded.name, type = excluded.type,"
                       " content = excluded.content, variables = excluded.variables,"
                       " synced_at = excluded.synced_at",
                       tenant_id, t.code, t.name, t.type, t.content, variables.dump(), now);
            templates.push_back({{"code", t.code},
                                 {"name", t.name},
                                 {"type", t.type},
                                 {"content", t.content},
                                 {"variableList", variables}});
        }
        // Rows this sync did not rewrite keep an older synced_at, so templates the provider no
        // longer approves are removed. An empty approved list removes all of the company's rows.
        db.execute("DELETE FROM sms_templates WHERE tenant_id = ? AND synced_at <> ?", tenant_id,
                   now);
        tx.commit();
    }
    nlohmann::json balance = {{"balance", account.balance},
                              {"availableCount", account.available_count},
                              {"dailyQuota", account.daily_quota}};
    // lastSendAt is left out, not sent as "", when the account has no last message.
    if (!account.last_send_at.empty()) balance["lastSendAt"] = account.last_send_at;
    return {{"balance", balance},
            {"templates", templates},
            {"notify_template_code", chosen_code(db, tenant_id)}};
}

std::string choose_notify_template(db::Database& db, std::int64_t tenant_id,
                                   const std::string& code) {
    // An empty code skips the checks and stores "", which switches the notification off.
    if (!code.empty()) {
        auto st = db.query("SELECT type FROM sms_templates WHERE tenant_id = ? AND code = ?",
                           tenant_id, code);
        if (!st.step()) throw_invalid("模板「" + code + "」不在已审核通过的模板中，请刷新后重选");
        if (st.text(0) != "notification") throw_invalid("只能选择「通知」类型的模板");
    }
    // There is one row per company and key, so choosing again overwrites the old choice.
    db.execute("INSERT INTO tenant_settings(tenant_id, key, value) VALUES(?, ?, ?)"
               " ON CONFLICT(tenant_id, key) DO UPDATE SET value = excluded.value",
               tenant_id, kNotifyKey, code);
    return code;
}

void notify_visitor_agent_joined(db::Database& db, const Conversation& c,
                                 const std::string& agent_name) {
    // Without a bound phone there is nobody to notify.
    if (c.customer_phone.empty()) return;
    try {
        std::string code = chosen_code(db, c.tenant_id);
        if (code.empty()) return;
        auto st = db.query("SELECT t.content, n.name FROM sms_templates t"
                           " JOIN tenants n ON n.id = t.tenant_id"
                           " WHERE t.tenant_id = ? AND t.code = ?",
                           c.tenant_id, code);
        // A chosen code whose row a later sync removed, or a company row that is missing, ends
        // here without sending.
        if (!st.step()) return;
        // ${agent} is filled first, then ${company} with the company's name from tenants.
        std::string text = fill(fill(st.text(0), "agent", agent_name), "company", st.text(1));
        SmsMessage m{.tenant_id = c.tenant_id,
                     .mobile = c.customer_phone,
                     .purpose = "notify",
                     .text = text,
                     .template_code = code};
        if (!sms_provider().send(db, m))
            g_warning("sms: the provider refused the agent-joined notice of template %s",
                      code.c_str());
    } catch (const std::exception& e) {
        // Any exception is logged and swallowed, so the accept that triggered the hook goes on.
        g_warning("sms: agent-joined notice not sent: %s", e.what());
    }
}

namespace {

// This static object hands the function to RegisterAgentJoinedHook when this file's statics are
// initialised.
const RegisterAgentJoinedHook notify_on_accept{notify_visitor_agent_joined};

} // namespace

} // namespace yanchu
