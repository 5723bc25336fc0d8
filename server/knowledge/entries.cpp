/*
 * Manages a company's knowledge entries and its list of unanswered questions. Single entries from
 * JSON and rows from a CSV go through the same field checks. Batches then go through add_entries,
 * which skips questions that already exist or repeat within the batch and checks the quota once
 * before inserting. Misses are recorded with the question cut to a byte limit. resolve_miss turns
 * a pending miss into an entry and marks it resolved.
 */
#include "knowledge/entries.hpp"

#include "core/clock.hpp"
#include "core/csv.hpp"
#include "core/field_labels.hpp"
#include "core/http_error.hpp"
#include "core/json_body.hpp"
#include "core/quotas.hpp"
#include "core/search.hpp"
#include "core/text.hpp"
#include "core/text_match.hpp"
#include "core/usage.hpp"
#include "db/database.hpp"

#include <map>
#include <set>

namespace yanchu {

namespace {

constexpr std::size_t kMaxQuestion = 2000;
constexpr std::size_t kMaxAnswer = 5000;
constexpr std::size_t kMaxCategory = 50;
constexpr std::size_t kMaxAttachment = 500;
constexpr std::size_t kMaxImportRows = 50000;
// Longest question kept in the miss list; longer text is cut there.
constexpr std::size_t kMaxMissBytes = 1000;

// Reports count_entries under "kb". It counts every entry, active or not.
const RegisterUsageCounter kb_counter{"kb", count_entries};

// Column positions follow the SELECT in list_entries. A null bot_id becomes JSON null, meaning a
// global entry.
nlohmann::json entry_json(db::Statement& st) {
    return {{"id", st.int64(0)},
            {"question", st.text(1)},
            {"answer", st.text(2)},
            {"category", st.text(3)},
            {"attachment", st.text(4)},
            {"bot_id", st.is_null(5) ? nlohmann::json() : nlohmann::json(st.int64(5))},
            {"hit_count", st.int64(6)},
            {"active", st.int64(7) != 0},
            {"created_at", st.text(8)},
            {"updated_at", st.text(9)}};
}

bool entry_exists(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    // Scoped by tenant, so another company's id reads as not found.
    return db.query("SELECT 1 FROM knowledge WHERE id = ? AND tenant_id = ?", id, tenant_id).step();
}

// The phrasings of a question after normalisation, for duplicates inside one batch.
std::vector<std::u32string> phrasings_of(const std::string& question) {
    std::vector<std::u32string> out;
    std::size_t start = 0;
    // Using <= lets the last segment be read even when the text does not end in '\n'. For
    // "退款\n\n怎么退款", the empty middle segment normalises to nothing and is dropped, leaving two
    // phrasings.
    while (start <= question.size()) {
        std::size_t end = question.find('\n', start);
        if (end == std::string::npos) end = question.size();
        auto p = normalise_question(std::string_view(question).substr(start, end - start));
        if (!p.empty()) out.push_back(std::move(p));
        start = end + 1;
    }
    return out;
}

} // namespace

void check_entry_fields(EntryFields& f, const std::string& where) {
    if (trimmed(f.question).empty()) throw_invalid(where + "请填写问题");
    // Rejects questions such as "？？" that are not blank but have nothing left after normalising.
    if (normalise_question(f.question).empty())
        throw_invalid(where + "问题只有标点或空白，请写出要回答的问题");
    // Question, answer and category are limited in UTF-8 characters, the attachment in bytes.
    if (utf8_length(f.question) > kMaxQuestion) throw_invalid(where + "问题不能超过 2000 个字");
    if (trimmed(f.answer).empty()) throw_invalid(where + "请填写标准答案");
    if (utf8_length(f.answer) > kMaxAnswer) throw_invalid(where + "标准答案不能超过 5000 个字");
    // A blank category is replaced in place, so callers store "默认".
    if (trimmed(f.category).empty()) f.category = "默认";
    if (utf8_length(f.category) > kMaxCategory) throw_invalid(where + "分类不能超过 50 个字");
    if (f.attachment.size() > kMaxAttachment) throw_invalid(where + "附件地址过长");
    // Only a site-relative path or an http(s) URL is accepted.
    if (!f.attachment.empty() && !f.attachment.starts_with("/") &&
        !f.attachment.starts_with("http://") && !f.attachment.starts_with("https://"))
        throw_invalid(where + "附件地址无效，请重新上传附件");
}

EntryFields entry_fields_from_json(db::Database& db, std::int64_t tenant_id,
                                   const nlohmann::json& body) {
    // An absent or null field reads as an empty string; any other non-string type is rejected as
    // malformed.
    auto text = [&](const char* field) -> std::string {
        auto it = body.find(field);
        if (it == body.end() || it->is_null()) return "";
        if (!it->is_string()) throw_malformed_field(field);
        return it->get<std::string>();
    };
    EntryFields f;
    f.question = text("question");
    f.answer = text("answer");
    f.category = text("category");
    f.attachment = text("attachment");
    if (auto it = body.find("bot_id"); it != body.end() && !it->is_null()) {
        if (!it->is_number_integer()) throw_malformed_field("bot_id");
        f.bot_id = it->get<std::int64_t>();
        // Read straight from the bots table, as the import does: bots answer from knowledge, so
        // knowledge does not include bots/.
        if (!db.query("SELECT 1 FROM bots WHERE id = ? AND tenant_id = ?", *f.bot_id, tenant_id)
                 .step())
            throw_invalid("归属机器人不存在或已被删除，请重新选择");
    }
    check_entry_fields(f);
    return f;
}

nlohmann::json list_entries(db::Database& db, std::int64_t tenant_id) {
    nlohmann::json out = nlohmann::json::array();
    auto st = db.query("SELECT id, question, answer, category, attachment, bot_id, hit_count,"
                       " active, created_at, updated_at FROM knowledge WHERE tenant_id = ?"
                       " ORDER BY id DESC",
                       tenant_id);
    while (st.step())
        out.push_back(entry_json(st));
    return out;
}

std::int64_t create_entry(db::Database& db, std::int64_t tenant_id, const EntryFields& f,
                          bool active) {
    // One timestamp is used for both created_at and updated_at, so a new entry shows as never
    // edited.
    std::string now = iso_local_now();
    db.execute("INSERT INTO knowledge(tenant_id, question, answer, category, attachment, bot_id,"
               " active, created_at, updated_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
               tenant_id, f.question, f.answer, f.category, f.attachment, f.bot_id, active, now,
               now);
    return db.last_insert_id();
}

void update_entry(db::Database& db, std::int64_t tenant_id, std::int64_t id, const EntryFields& f,
                  std::optional<bool> active) {
    // Checked first so a missing or foreign id gives a not-found error.
    if (!entry_exists(db, tenant_id, id)) throw_not_found("知识不存在或已被删除");
    // A null active leaves the current value through COALESCE, so an update that does not mention
    // it keeps the entry on or off as before.
    db.execute("UPDATE knowledge SET question = ?, answer = ?, category = ?, attachment = ?,"
               " bot_id = ?, active = COALESCE(?, active), updated_at = ?"
               " WHERE id = ? AND tenant_id = ?",
               f.question, f.answer, f.category, f.attachment, f.bot_id, active, iso_local_now(),
               id, tenant_id);
}

void delete_entry(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    if (db.execute("DELETE FROM knowledge WHERE id = ? AND tenant_id = ?", id, tenant_id) == 0)
        throw_not_found("知识不存在或已被删除");
}

AddResult add_entries(db::Database& db, std::int64_t tenant_id,
                      const std::vector<EntryFields>& entries) {
    // Two passes: first pick the rows that are not duplicates, then charge the quota for their
    // count and insert them.
    AddResult result;
    std::vector<const EntryFields*> fresh;
    std::set<std::pair<std::int64_t, std::u32string>> seen; // owner (0: global), phrasing
    for (const auto& e : entries) {
        KnowledgeScope scope{tenant_id, e.bot_id, false};
        auto phrasings = phrasings_of(e.question);
        // An entry is a duplicate if its question is already stored in the same scope, or if any
        // of its phrasings was taken earlier in this batch under the same owner. For example, the
        // rows "退款\n怎么退款" and "怎么退款" with the same bot: the second is skipped.
        bool duplicate = knowledge_question_present(db, scope, e.question);
        for (const auto& p : phrasings)
            duplicate = duplicate || seen.count({e.bot_id.value_or(0), p});
        if (duplicate) {
            ++result.skipped;
            continue;
        }
        // Only kept rows claim their phrasings, so a skipped row blocks no later one.
        for (auto& p : phrasings)
            seen.insert({e.bot_id.value_or(0), std::move(p)});
        fresh.push_back(&e);
    }
    // The quota is checked for the whole batch count before any insert.
    if (!fresh.empty())
        require_quota(db, tenant_id, Quota::knowledge, static_cast<std::int64_t>(fresh.size()));
    for (const EntryFields* e : fresh)
        create_entry(db, tenant_id, *e);
    result.imported = static_cast<int>(fresh.size());
    return result;
}

AddResult import_knowledge_csv(db::Database& db, std::int64_t tenant_id, const std::string& bytes) {
    static const std::vector<CsvColumn> columns = {
        {"question", {"问题", "question"}, true},
        {"answer", {"答案", "answer", "标准答案"}, true},
        {"category", {"分类", "category"}, false},
        {"bot", {"归属机器人", "bot"}, false},
    };
    CsvTable table = read_csv(bytes, columns);
    if (table.rows.empty()) throw_invalid("文件中没有数据行：第一行为表头，从第二行起每行一条知识");
    if (table.rows.size() > kMaxImportRows)
        throw_invalid("单个文件最多导入 50000 条，请拆分后分批导入");

    // Names are trimmed, and a name can map to several bots so the ambiguous case can be detected.
    std::map<std::string, std::vector<std::int64_t>> bots_by_name;
    auto st = db.query("SELECT id, name FROM bots WHERE tenant_id = ? ORDER BY id", tenant_id);
    while (st.step())
        bots_by_name[trimmed(st.text(1))].push_back(st.int64(0));

    std::vector<EntryFields> entries;
    entries.reserve(table.rows.size());
    // Every row is checked before anything is added, so one bad row stops the whole file with its
    // line number in the message.
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        auto& row = table.rows[i];
        std::string where = "第 " + std::to_string(table.line_numbers[i]) + " 行：";
        EntryFields f;
        f.question = row["question"];
        f.answer = row["answer"];
        f.category = trimmed(row["category"]);
        std::string bot = trimmed(row["bot"]);
        if (!bot.empty()) {
            auto it = bots_by_name.find(bot);
            if (it == bots_by_name.end())
                throw_invalid(where + "归属机器人「" + bot + "」不存在，留空表示全局知识");
            if (it->second.size() > 1)
                throw_invalid(where + "有多个名为「" + bot + "」的机器人，请先改名再导入");
            f.bot_id = it->second.front();
        }
        check_entry_fields(f, where);
        entries.push_back(std::move(f));
    }
    return add_entries(db, tenant_id, entries);
}

std::int64_t count_entries(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT COUNT(*) FROM knowledge WHERE tenant_id = ?", tenant_id);
    st.step();
    return st.int64(0);
}

nlohmann::json list_misses(db::Database& db, std::int64_t tenant_id) {
    nlohmann::json out = nlohmann::json::array();
    // Waiting ones first, newest first; treated ones are kept for a while as history.
    auto st = db.query("SELECT id, question, agent_answer, llm_answer, created_at, status, learned"
                       " FROM knowledge_misses WHERE tenant_id = ?"
                       " ORDER BY status = 'pending' DESC, id DESC LIMIT 100",
                       tenant_id);
    while (st.step()) {
        nlohmann::json miss = {{"id", st.int64(0)},
                               {"question", st.text(1)},
                               {"created_at", st.text(4)},
                               {"status", st.text(5)},
                               {"learned", st.int64(6) != 0}};
        // Empty answers are left out of the JSON rather than sent as empty strings.
        if (!st.text(2).empty()) miss["agent_answer"] = st.text(2);
        if (!st.text(3).empty()) miss["llm_answer"] = st.text(3);
        out.push_back(std::move(miss));
    }
    return out;
}

void record_miss(db::Database& db, std::int64_t tenant_id,
                 std::optional<std::int64_t> conversation_id, const std::string& question) {
    db.execute("INSERT INTO knowledge_misses(tenant_id, conversation_id, question, created_at)"
               " VALUES(?, ?, ?, ?)",
               tenant_id, conversation_id, cut_utf8(question, kMaxMissBytes), iso_local_now());
}

std::int64_t resolve_miss(db::Database& db, std::int64_t tenant_id, std::int64_t miss_id) {
    auto st = db.query("SELECT question, agent_answer, llm_answer, status FROM knowledge_misses"
                       " WHERE id = ? AND tenant_id = ?",
                       miss_id, tenant_id);
    if (!st.step()) throw_not_found("未命中记录不存在或已被删除");
    // Only pending misses are turned into entries, so the same miss cannot make two entries.
    if (st.text(3) != "pending") throw HttpError(409, "该问题已处理过，请刷新列表");
    EntryFields f;
    f.question = cut_utf8(st.text(0), kMaxQuestion);
    // The agent's answer wins over the model's. If both are empty the answer is empty.
    f.answer = !st.text(1).empty() ? st.text(1) : st.text(2);
    const bool answered = !trimmed(f.answer).empty();
    if (normalise_question(f.question).empty()) throw_invalid("该问题只有标点或空白，无法转为知识");
    require_quota(db, tenant_id, Quota::knowledge);
    // An entry with a blank answer is created inactive, so it cannot answer until someone edits
    // it. Its fields do not go through check_entry_fields.
    std::int64_t id = create_entry(db, tenant_id, f, answered);
    db.execute("UPDATE knowledge_misses SET status = 'resolved', learned = 1 WHERE id = ?",
               miss_id);
    return id;
}

} // namespace yanchu
