/*
 * Writes and reads the audit trail of hand-overs to a human. record_transfer takes the
 * conversation's latest messages as a snapshot, builds a one-line summary and inserts a
 * transfer_logs row, taking the rule id from a JSON trigger detail when there is one. The
 * registered hand-over hook calls it for every hand-over and returns the reason in readable form.
 * recent_transfer_logs lists a company's rows newest first, each with a labelled trigger type.
 */
#include "transfer/transfer_log.hpp"

#include "conversations/engine.hpp"
#include "conversations/store.hpp"
#include "core/clock.hpp"
#include "db/database.hpp"

#include <algorithm>
#include <optional>

namespace yanchu {

namespace {

constexpr std::size_t kSummaryQuoteChars = 60;

// Any sender other than the three known ones reads as 系统.
std::string sender_label(const std::string& sender) {
    if (sender == "customer") return "客户";
    if (sender == "ai") return "AI";
    if (sender == "agent") return "人工";
    return "系统";
}

// A rule's hand-over names the rule in its detail record.
std::optional<std::int64_t> rule_id_of(const std::string& trigger_detail) {
    // Parsing without exceptions turns plain text into a discarded value, which fails is_object,
    // so a non-rule detail yields no rule id.
    nlohmann::json detail = nlohmann::json::parse(trigger_detail, nullptr, false);
    if (detail.is_object() && detail.contains("rule_id") && detail["rule_id"].is_number_integer())
        return detail["rule_id"].get<std::int64_t>();
    return std::nullopt;
}

} // namespace

void record_transfer(db::Database& db, const Conversation& c, const std::string& trigger_type,
                     const std::string& trigger_detail, const std::string& at) {
    nlohmann::json messages = nlohmann::json::array();
    std::string last_customer;
    {
        // Ordered newest first with id as tie-break, so LIMIT keeps the latest kSnapshotMessages
        // (10) even when several rows share a timestamp; the list is reversed afterwards into
        // reading order.
        auto st = db.query("SELECT sender, content, media_type, file_name, created_at FROM messages"
                           " WHERE conversation_id = ? ORDER BY created_at DESC, id DESC LIMIT ?",
                           c.id, kSnapshotMessages);
        while (st.step()) {
            nlohmann::json m = {
                {"sender", st.text(0)}, {"content", st.text(1)}, {"created_at", st.text(4)}};
            // Media fields are added only for messages that carry a media type.
            if (!st.text(2).empty()) {
                m["media_type"] = st.text(2);
                m["file_name"] = st.text(3);
            }
            // Rows arrive newest first, so the first customer row seen is the customer's latest
            // message. For a file sent without text, its file name is quoted instead.
            if (last_customer.empty() && st.text(0) == "customer")
                last_customer = st.text(1).empty() ? st.text(3) : st.text(1);
            messages.push_back(std::move(m));
        }
    }
    std::reverse(messages.begin(), messages.end());
    nlohmann::json snapshot = {{"session",
                                {{"session_id", c.session_id},
                                 {"customer_name", c.customer_name},
                                 {"channel", c.source},
                                 {"lang", c.lang},
                                 {"created_at", c.created_at}}},
                               {"messages", messages}};
    // For example 最近 10 条消息；客户：<latest words>, where the quote goes through cut_chars with
    // kSummaryQuoteChars as its limit.
    std::string summary = "最近 " + std::to_string(messages.size()) + " 条消息";
    if (!last_customer.empty())
        summary +=
            "；" + sender_label("customer") + "：" + cut_chars(last_customer, kSummaryQuoteChars);
    // An empty `at` stamps the current local time.
    db.execute("INSERT INTO transfer_logs(tenant_id, conversation_id, session_id, trigger_type,"
               " trigger_detail, rule_id, context_snapshot, context_summary, created_at)"
               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               c.tenant_id, c.id, c.session_id, trigger_type, trigger_detail,
               rule_id_of(trigger_detail), snapshot.dump(), summary,
               at.empty() ? iso_local_now() : at);
}

std::string transfer_reason_text(const std::string& trigger_detail) {
    // Anything that is not a JSON object with a string detail, plain text included, is returned
    // whole.
    nlohmann::json detail = nlohmann::json::parse(trigger_detail, nullptr, false);
    if (detail.is_object() && detail.contains("detail") && detail["detail"].is_string())
        return detail["detail"].get<std::string>();
    return trigger_detail;
}

std::string transfer_trigger_label(std::string_view type) {
    if (type == "manual") return "手动转人工";
    if (type == "explicit_request") return "明确要求";
    if (type == "negative_emotion") return "负面情绪";
    if (type == "emergency_safety") return "紧急安全";
    if (type == "quota") return "配额超限";
    // Unknown trigger types are shown as they are.
    return std::string(type);
}

nlohmann::json recent_transfer_logs(db::Database& db, std::int64_t tenant_id, int limit) {
    nlohmann::json items = nlohmann::json::array();
    auto st = db.query("SELECT id, created_at, session_id, trigger_type, trigger_detail,"
                       " context_snapshot, context_summary FROM transfer_logs WHERE tenant_id = ?"
                       " ORDER BY created_at DESC, id DESC LIMIT ?",
                       tenant_id, limit);
    while (st.step()) {
        nlohmann::json snapshot = nlohmann::json::parse(st.text(5), nullptr, false);
        // A snapshot that does not parse is passed on as its raw text instead of being dropped.
        if (snapshot.is_discarded()) snapshot = st.text(5);
        items.push_back({{"id", st.int64(0)},
                         {"created_at", st.text(1)},
                         {"session_id", st.text(2)},
                         {"trigger_type", st.text(3)},
                         {"trigger_type_label", transfer_trigger_label(st.text(3))},
                         {"trigger_detail", st.text(4)},
                         {"context_snapshot", std::move(snapshot)},
                         {"context_summary", st.text(6)}});
    }
    // total counts only the rows returned, so it never exceeds limit.
    return {{"items", items}, {"total", items.size()}};
}

namespace {

// Every hand-over, whatever caused it, leaves its record here.
const RegisterHandOverHook log_hand_over{[](db::Database& db, const Conversation& c,
                                            const std::string& trigger, const std::string& reason) {
    // Returns the readable reason to the hook's caller.
    record_transfer(db, c, trigger, reason);
    return transfer_reason_text(reason);
}};

} // namespace

} // namespace yanchu
