#include "logs/logs.hpp"

#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "db/database.hpp"
#include "logs/filters.hpp"
#include "transfer/transfer_log.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace yanchu::logs {

namespace {

// A LIKE pattern that matches `text` literally.
std::string like_literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

void add_range(Where& where, const std::string& column, const DayRange& range) {
    if (range.from) where.add(column + " >= ?", {*range.from});
    if (range.until) where.add(column + " < ?", {*range.until});
}

void add_tenant(Where& where, const std::string& column, std::optional<std::int64_t> tenant) {
    if (tenant) where.add(column + " = ?", {*tenant});
}

std::int64_t count_rows(db::Database& db, const std::string& from, const Where& where) {
    auto st = db.prepare("SELECT COUNT(*) FROM " + from + where.sql());
    where.bind(st);
    st.step();
    return st.int64(0);
}

constexpr std::array kSenders{"customer", "ai", "agent", "system"};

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

std::string media_label(const std::string& type) {
    if (type == "image") return "[图片]";
    if (type == "video") return "[视频]";
    if (type == "audio") return "[语音]";
    if (type == "link") return "[链接]";
    return "[文件]";
}

Where transfer_where(std::optional<std::int64_t> tenant, const TransferFilter& f) {
    Where where;
    add_tenant(where, "t.tenant_id", tenant);
    if (!f.session_id.empty())
        where.add("t.session_id LIKE ? ESCAPE '\\'", {like_literal(f.session_id) + "%"});
    if (!f.trigger_type.empty()) where.add("t.trigger_type = ?", {f.trigger_type});
    add_range(where, "t.created_at", day_range(f.start, f.end));
    return where;
}

constexpr const char* kTransferSelect =
    "SELECT t.id, t.created_at, t.session_id, t.trigger_type, t.trigger_detail,"
    " t.context_summary, t.context_snapshot FROM transfer_logs t";

// A rule's detail is a JSON record; people read its reason and keywords.
std::string readable_detail(const std::string& stored) {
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

template <typename ItemOf>
nlohmann::json page_of(db::Database& db, const std::string& select, const std::string& from,
                       const Where& where, const std::string& id_column, std::int64_t page,
                       int size, ItemOf item_of) {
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
    auto last = std::make_shared<std::optional<std::int64_t>>();
    return [&db, select = std::move(select), where = std::move(where),
            id_column = std::move(id_column), row_of, last]() {
        Where batch = where;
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

nlohmann::json message_page(db::Database& db, std::optional<std::int64_t> tenant,
                            const MessageFilter& filter, std::int64_t page) {
    Where where = message_where(tenant, filter);
    const std::string from = "messages m JOIN conversations c ON c.id = m.conversation_id";
    return page_of(
        db,
        "SELECT m.id, m.created_at, c.session_id, m.sender, m.content, "
        "m.media_type,"
        " m.file_name, m.media_url, m.knowledge_id FROM " +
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
                                                              : nlohmann::json(st.int64(8))}};
        });
}

nlohmann::json transfer_page(db::Database& db, std::optional<std::int64_t> tenant,
                             const TransferFilter& filter, std::int64_t page) {
    return page_of(db, kTransferSelect, "transfer_logs t", transfer_where(tenant, filter), "t.id",
                   page, kTransferPageSize, transfer_item);
}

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

} // namespace yanchu::logs
