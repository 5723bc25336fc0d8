/*
 * Serves the log page's three lists and two CSV exports. Each record kind has a *_where function
 * that turns its filter into a Where. page_of runs that Where for both the page query and its
 * COUNT, and batches reuses it for keyset-paged exports. audit_module and audit_action classify an
 * audit row in C++. add_module and action_condition express the same rules as SQL, so a filter
 * selects exactly the rows the list labels that way. apply_retention deletes old rows of four
 * tables and the day totals of those days in one transaction.
 */
#include "logs/logs.hpp"

#include "analytics/day_totals.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/sql_like.hpp"
#include "db/database.hpp"
#include "logs/filters.hpp"
#include "settings/settings.hpp"
#include "transfer/transfer_log.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace yanchu::logs {

namespace {

// Either bound may be missing; each present one adds its own condition on the caller's constant
// column name.
void add_range(Where& where, const std::string& column, const DayRange& range) {
    if (range.from) where.add(column + " >= ?", {*range.from});
    if (range.until) where.add(column + " < ?", {*range.until});
}

// An unset tenant adds no condition, so the query spans every tenant.
void add_tenant(Where& where, const std::string& column, std::optional<std::int64_t> tenant) {
    if (tenant) where.add(column + " = ?", {*tenant});
}

// Uses the same FROM text and Where as the page query, so the total counts exactly the filtered
// rows; values bind from position 1.
std::int64_t count_rows(db::Database& db, const std::string& from, const Where& where) {
    auto st = db.prepare("SELECT COUNT(*) FROM " + from + where.sql());
    where.bind(st);
    st.step();
    return st.int64(0);
}

// --- conversation messages
// -------------------------------------------------------------------

constexpr std::array kSenders{"customer", "ai", "agent", "system"};

// The session text goes through like_literal and is matched with backslash as the escape
// character. A trailing % is added, so the filter matches sessions beginning with the text. An
// unknown sender is refused with 422 rather than yielding an empty list, and the echoed text is
// cut to 20 characters.
Where message_where(std::optional<std::int64_t> tenant, const MessageFilter& f) {
    Where where;
    add_tenant(where, "m.tenant_id", tenant);
    if (!f.session_id.empty())
        where.add("c.session_id LIKE ? ESCAPE '\\'", {like_literal(f.session_id) + "%"});
    if (!f.sender.empty()) {
        if (std::find(kSenders.begin(), kSenders.end(), f.sender) == kSenders.end())
            throw_invalid("未知的发送方：" + f.sender.substr(0, 20));
        where.add("m.sender = ?", {f.sender});
    }
    add_range(where, "m.created_at", day_range(f.start, f.end));
    return where;
}

// Any media type not named here is labelled as a file.
std::string media_label(const std::string& type) {
    if (type == "image") return "[图片]";
    if (type == "video") return "[视频]";
    if (type == "audio") return "[语音]";
    if (type == "link") return "[链接]";
    return "[文件]";
}

// --- audit trail
// ----------------------------------------------------------------------------

struct ModuleSegment {
    const char* segment; // first segment of the path under /api
    const char* module;
};

// Areas the module filter names; any other path is listed under its own first
// segment.
constexpr std::array kModules{
    ModuleSegment{"channels", "channels"},   ModuleSegment{"admin", "admin"},
    ModuleSegment{"knowledge", "admin"},     ModuleSegment{"sensitive-words", "admin"},
    ModuleSegment{"upload", "admin"},        ModuleSegment{"transfer-rules", "transfer_rules"},
    ModuleSegment{"plans", "plans"},         ModuleSegment{"payments", "payments"},
    ModuleSegment{"billing", "payments"},    ModuleSegment{"bots", "bots"},
    ModuleSegment{"templates", "templates"}, ModuleSegment{"template-market", "templates"},
    ModuleSegment{"tickets", "tickets"},     ModuleSegment{"webhooks", "webhooks"},
    ModuleSegment{"login", "auth"},          ModuleSegment{"logout", "auth"},
    ModuleSegment{"register", "auth"},
};

// "/api/knowledge/3" gives "knowledge". A path outside "/api/" that starts with '/' gives an empty
// segment, because find('/') answers 0.
std::string first_segment(const std::string& path) {
    std::string rest = path.starts_with("/api/") ? path.substr(5) : path;
    return rest.substr(0, rest.find('/'));
}

constexpr const char* kLoginSql = "a.path = '/api/login'";
constexpr const char* kRegisterSql = "a.path = '/api/register' OR a.path LIKE '/api/register/%'";
constexpr const char* kLogoutSql = "a.path = '/api/logout'";
// Matches every path that is not login, register or logout. delete, update and create are limited
// to these paths, mirroring audit_action's early returns on path.
constexpr const char* kPlainSql =
    "a.path <> '/api/login' AND a.path <> '/api/register'"
    " AND a.path NOT LIKE '/api/register/%' AND a.path <> '/api/logout'";

// The same rule as audit_action(), as SQL over the row.
std::string action_condition(const std::string& action) {
    // Several results contain OR; Where::sql wraps each condition in parentheses, so the OR stays
    // inside it. COALESCE treats a NULL target as empty, as audit_item does. A POST without target
    // is therefore "create" in both places. "other" takes logout plus plain rows whose method is
    // none of the four.
    const std::string plain = std::string(kPlainSql) + " AND ";
    if (action == "login") return kLoginSql;
    if (action == "register") return kRegisterSql;
    if (action == "delete") return plain + "a.method = 'DELETE'";
    if (action == "update")
        return plain + "(a.method IN ('PUT', 'PATCH') OR (a.method = 'POST' AND"
                       " COALESCE(a.target, '') <> ''))";
    if (action == "create") return plain + "a.method = 'POST' AND COALESCE(a.target, '') = ''";
    if (action == "other")
        return std::string(kLogoutSql) + " OR (" + kPlainSql +
               " AND a.method NOT IN ('DELETE', 'PUT', 'PATCH', 'POST'))";
    throw_invalid("未知的动作：" + action.substr(0, 20));
}

// The character check allows only lowercase letters and underscores, and at most 40 of them. A
// module naming several segments matches any of them: "payments" binds four values, for
// "/api/payments" and "/api/billing" and the paths below each. An unmapped module turns '_' back
// into '-', reversing audit_module.
void add_module(Where& where, const std::string& module) {
    if (module.size() > 40 ||
        module.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos)
        throw_invalid("未知的模块：" + module.substr(0, 20));
    std::vector<std::string> segments;
    for (const ModuleSegment& m : kModules)
        if (module == m.module) segments.push_back(m.segment);
    if (segments.empty()) {
        std::string segment = module;
        std::replace(segment.begin(), segment.end(), '_', '-');
        segments.push_back(segment);
    }
    std::string condition;
    std::vector<Where::Value> values;
    for (const std::string& s : segments) {
        if (!condition.empty()) condition += " OR ";
        condition += "a.path = ? OR a.path LIKE ?";
        values.push_back("/api/" + s);
        values.push_back("/api/" + s + "/%");
    }
    where.add(condition, std::move(values));
}

// The username matches anywhere in the stored name, since % is added on both sides.
Where audit_where(std::optional<std::int64_t> tenant, const AuditFilter& f) {
    Where where;
    add_tenant(where, "a.tenant_id", tenant);
    if (!f.username.empty())
        where.add("a.username LIKE ? ESCAPE '\\'", {"%" + like_literal(f.username) + "%"});
    if (!f.module.empty()) add_module(where, f.module);
    if (!f.action.empty()) where.add(action_condition(f.action));
    add_range(where, "a.created_at", day_range(f.start, f.end));
    return where;
}

// audit_item reads these columns by position 0 to 10, so their order is fixed. Column 9 is the
// impersonator's nickname, else the username. The LEFT JOIN keeps rows without an impersonator,
// and COALESCE turns that absent name into ''.
constexpr const char* kAuditSelect =
    "SELECT a.id, a.created_at, a.username, a.role, a.method, a.path, "
    "COALESCE(a.target, ''),"
    " a.address, a.tenant_id, COALESCE(NULLIF(o.nickname, ''), o.username, ''), a.detail"
    " FROM audit_log a LEFT JOIN users o ON o.id = a.impersonator_id";

// Module and action are worked out from method, path and target, so the rules in audit_module and
// audit_action apply to old rows too. A row without tenant gives JSON null.
nlohmann::json audit_item(db::Statement& st) {
    std::string method = st.text(4), path = st.text(5), target = st.text(6);
    std::string operator_name = st.text(9);
    // A sign-in's outcome is stored with it; an impersonated write names the operator.
    std::string detail =
        operator_name.empty() ? st.text(10) : "平台运营「" + operator_name + "」代操作";
    return {{"id", st.int64(0)},
            {"created_at", st.text(1)},
            {"username", st.text(2)},
            {"role", st.text(3)},
            {"module", audit_module(path)},
            {"action", audit_action(method, path, target)},
            {"detail", detail},
            {"method", method},
            {"path", path},
            {"ip", st.text(7)},
            {"tenant_id", st.is_null(8) ? nlohmann::json(nullptr) : nlohmann::json(st.int64(8))}};
}

// --- hand-overs
// -----------------------------------------------------------------------------

Where transfer_where(std::optional<std::int64_t> tenant, const TransferFilter& f) {
    // trigger_type is compared exactly and is not checked against a list, so an unknown type
    // yields no rows rather than 422.
    Where where;
    add_tenant(where, "t.tenant_id", tenant);
    if (!f.session_id.empty())
        where.add("t.session_id LIKE ? ESCAPE '\\'", {like_literal(f.session_id) + "%"});
    if (!f.trigger_type.empty()) where.add("t.trigger_type = ?", {f.trigger_type});
    add_range(where, "t.created_at", day_range(f.start, f.end));
    return where;
}

// Column 6, the context snapshot, is read only by the export; the page item leaves it out.
constexpr const char* kTransferSelect =
    "SELECT t.id, t.created_at, t.session_id, t.trigger_type, t.trigger_detail,"
    " t.context_summary, t.context_snapshot FROM transfer_logs t";

// A rule's detail is a JSON record; people read its reason and keywords.
std::string readable_detail(const std::string& stored) {
    // Parsing does not throw. Text that is not a JSON object comes back unchanged. For
    // {"detail":"x","keywords":["a","b"]} the result is "x；命中：a、b". Non-string keywords are
    // skipped. When both parts end up empty, the stored text is answered.
    auto detail = nlohmann::json::parse(stored, nullptr, false);
    if (!detail.is_object()) return stored;
    std::string text = detail.value("detail", "");
    if (detail.contains("keywords") && detail["keywords"].is_array() &&
        !detail["keywords"].empty()) {
        std::string words;
        for (const auto& k : detail["keywords"])
            if (k.is_string()) words += (words.empty() ? "" : "、") + k.get<std::string>();
        if (!words.empty()) text += (text.empty() ? "" : "；") + std::string("命中：") + words;
    }
    return text.empty() ? stored : text;
}

nlohmann::json transfer_item(db::Statement& st) {
    return {{"id", st.int64(0)},
            {"created_at", st.text(1)},
            {"session_id", st.text(2)},
            {"trigger_type", st.text(3)},
            {"trigger_type_label", transfer_trigger_label(st.text(3))},
            {"trigger_detail", readable_detail(st.text(4))},
            {"context_summary", st.text(5)}};
}

// --- shared
// ---------------------------------------------------------------------------------

template <typename ItemOf>
nlohmann::json page_of(db::Database& db, const std::string& select, const std::string& from,
                       const Where& where, const std::string& id_column, std::int64_t page,
                       int size, ItemOf item_of) {
    // Page 3 with size 20 binds LIMIT 20 OFFSET 40. LIMIT goes to the position bind answers, after
    // the filter's values. The total comes from a separate COUNT with the same Where.
    nlohmann::json items = nlohmann::json::array();
    auto st =
        db.prepare(select + where.sql() + " ORDER BY " + id_column + " DESC LIMIT ? OFFSET ?");
    int next = where.bind(st);
    st.bind(next, static_cast<std::int64_t>(size));
    st.bind(next + 1, (page - 1) * size);
    while (st.step())
        items.push_back(item_of(st));
    return {{"items", items}, {"total", count_rows(db, from, where)}};
}

// Pulls the rows after the last one handed out, newest first, one batch at a
// time.
template <typename RowOf>
CsvPager batches(db::Database& db, std::string select, Where where, std::string id_column,
                 RowOf row_of) {
    // The cursor is held through shared_ptr, so every copy of the returned callable advances the
    // same position. db is captured by reference and must outlive the pager.
    auto last = std::make_shared<std::optional<std::int64_t>>();
    return [&db, select = std::move(select), where = std::move(where),
            id_column = std::move(id_column), row_of, last]() {
        // Copied on each call, so the id condition replaces the previous batch's instead of piling
        // up.
        Where batch = where;
        // Keyset paging: each batch continues below the smallest id already handed out. Rows added
        // while the export runs have higher ids and are not picked up, and deletions cannot shift
        // later batches.
        if (*last) batch.add(id_column + " < ?", {**last});
        auto st = db.prepare(select + batch.sql() + " ORDER BY " + id_column + " DESC LIMIT ?");
        st.bind(batch.bind(st), static_cast<std::int64_t>(kExportBatch));
        std::vector<CsvRow> rows;
        while (st.step()) {
            *last = st.int64(0);
            rows.push_back(row_of(st));
        }
        return rows;
    };
}

} // namespace

// The first kModules entry whose segment matches wins. An unmapped segment has '-' turned into
// '_', for example "audit-logs" into "audit_logs".
std::string audit_module(const std::string& path) {
    std::string segment = first_segment(path);
    for (const ModuleSegment& m : kModules)
        if (segment == m.segment) return m.module;
    std::replace(segment.begin(), segment.end(), '-', '_');
    return segment;
}

// Paths are tested before methods, so a POST to /api/login is "login" and a POST to /api/logout is
// "other".
std::string audit_action(const std::string& method, const std::string& path,
                         const std::string& target) {
    if (path == "/api/login") return "login";
    if (path == "/api/register" || path.starts_with("/api/register/")) return "register";
    if (path == "/api/logout") return "other";
    if (method == "DELETE") return "delete";
    if (method == "PUT" || method == "PATCH") return "update";
    if (method == "POST") return target.empty() ? "create" : "update";
    return "other";
}

namespace {

// The scalar subquery is NULL when the message has no sensitive hit. That, or stored text that is
// not a JSON array, gives an empty array.
nlohmann::json flagged_words(db::Statement& st, int column) {
    if (st.is_null(column)) return nlohmann::json::array();
    nlohmann::json words = nlohmann::json::parse(st.text(column), nullptr, false);
    return words.is_array() ? words : nlohmann::json::array();
}

} // namespace

// The subquery takes one sensitive_hits row per message. For media the file name is preferred over
// the media URL. An image named a.png with text "hi" shows as "[图片] a.png" and "hi" on the next
// line.
nlohmann::json message_page(db::Database& db, std::optional<std::int64_t> tenant,
                            const MessageFilter& filter, std::int64_t page) {
    Where where = message_where(tenant, filter);
    const std::string from = "messages m JOIN conversations c ON c.id = m.conversation_id";
    return page_of(
        db,
        "SELECT m.id, m.created_at, c.session_id, m.sender, m.content, "
        "m.media_type,"
        " m.file_name, m.media_url, m.knowledge_id,"
        " (SELECT h.words FROM sensitive_hits h WHERE h.message_id = m.id LIMIT 1) FROM " +
            from,
        from, where, "m.id", page, kMessagePageSize, [](db::Statement& st) {
            std::string content = st.text(4);
            std::string media = st.text(5);
            if (!media.empty()) {
                std::string name = st.text(6).empty() ? st.text(7) : st.text(6);
                content = media_label(media) + " " + name + (content.empty() ? "" : "\n" + content);
            }
            return nlohmann::json{{"id", st.int64(0)},
                                  {"created_at", st.text(1)},
                                  {"session_id", st.text(2)},
                                  {"sender", st.text(3)},
                                  {"content", content},
                                  {"hit_qa_id", st.is_null(8) ? nlohmann::json(nullptr)
                                                              : nlohmann::json(st.int64(8))},
                                  // The sensitive words a delivered message was flagged for.
                                  {"flagged_words", flagged_words(st, 9)}};
        });
}

nlohmann::json audit_page(db::Database& db, std::optional<std::int64_t> tenant,
                          const AuditFilter& filter, std::int64_t page) {
    return page_of(db, kAuditSelect, "audit_log a", audit_where(tenant, filter), "a.id", page,
                   kAuditPageSize, audit_item);
}

nlohmann::json transfer_page(db::Database& db, std::optional<std::int64_t> tenant,
                             const TransferFilter& filter, std::int64_t page) {
    return page_of(db, kTransferSelect, "transfer_logs t", transfer_where(tenant, filter), "t.id",
                   page, kTransferPageSize, transfer_item);
}

// Each row is built through audit_item, so the export shows the same module, action and detail as
// the list. The tenant id is written as its number text, or empty.
Response audit_export(db::Database& db, std::optional<std::int64_t> tenant,
                      const AuditFilter& filter) {
    return csv_download(
        "audit_logs.csv",
        {"时间", "操作人", "角色", "企业ID", "模块", "动作", "请求", "路径", "说明", "IP"},
        batches(db, kAuditSelect, audit_where(tenant, filter), "a.id", [](db::Statement& st) {
            nlohmann::json item = audit_item(st);
            return CsvRow{
                item["created_at"], item["username"],
                item["role"],       item["tenant_id"].is_null() ? "" : item["tenant_id"].dump(),
                item["module"],     item["action"],
                item["method"],     item["path"],
                item["detail"],     item["ip"]};
        }));
}

// The export carries the context snapshot column that the page leaves out.
Response transfer_export(db::Database& db, std::optional<std::int64_t> tenant,
                         const TransferFilter& filter) {
    return csv_download(
        "transfer_audit_logs.csv",
        {"时间", "会话ID", "触发类型", "触发原因", "上下文摘要", "上下文快照"},
        batches(db, kTransferSelect, transfer_where(tenant, filter), "t.id", [](db::Statement& st) {
            return CsvRow{st.text(1),
                          st.text(2),
                          transfer_trigger_label(st.text(3)),
                          readable_detail(st.text(4)),
                          st.text(5),
                          st.text(6)};
        }));
}

// The day count is cast to time_t before multiplying, so it cannot overflow int. With 30 days the
// cutoff lies 2,592,000 seconds before now. All deletes and the forgetting of totals share one
// transaction, so they take effect together or not at all. The answer sums rows from four tables,
// sensitive hits included.
std::int64_t apply_retention(db::Database& db, std::time_t now) {
    std::string cutoff = iso_local(now - static_cast<std::time_t>(log_retention_days(db)) * 86400);
    db::Transaction tx(db);
    std::int64_t removed = 0;
    removed += db.execute("DELETE FROM messages WHERE created_at < ?", cutoff);
    removed += db.execute("DELETE FROM audit_log WHERE created_at < ?", cutoff);
    removed += db.execute("DELETE FROM transfer_logs WHERE created_at < ?", cutoff);
    removed += db.execute("DELETE FROM sensitive_hits WHERE created_at < ?", cutoff);
    // The report's kept totals of those days counted what was just removed.
    analytics::forget_totals_through(db, cutoff.substr(0, 10));
    tx.commit();
    return removed;
}

} // namespace yanchu::logs
