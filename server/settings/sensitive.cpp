/*
 * Checks visitor messages against sensitive words and manages each company's word list.
 * matcher_for merges the built-in list with the company's rows into one matcher and caches it per
 * company. scan_sensitive uses that matcher to sort a text's hits into block and flag words.
 * check_text, registered as a visitor text check, turns the result into a refusal or a deferred
 * log entry. Adding or deleting a word drops the company's cached matcher, so the next scan
 * rebuilds it from the table.
 */
#include "settings/sensitive.hpp"

#include "conversations/pipeline.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "settings/word_matcher.hpp"

#include <map>
#include <memory>

namespace yanchu {

namespace {

constexpr std::size_t kMaxWordChars = 30;
constexpr std::size_t kMaxWordsPerCompany = 10000;
constexpr std::size_t kLoggedTextChars = 500;

// words and the matcher's patterns share positions: an index i reported by the matcher refers to
// words[i].
struct CompanyMatcher {
    std::vector<SensitiveWord> words;
    WordMatcher matcher;
};

// Built per company on first use, dropped when its list changes (the service is one thread).
std::map<std::int64_t, std::shared_ptr<const CompanyMatcher>>& matchers() {
    static std::map<std::int64_t, std::shared_ptr<const CompanyMatcher>> all;
    return all;
}

// Words are deduplicated by their normalised form. The built-in list goes in first, then the
// company's rows oldest first. A later word with the same form only replaces the earlier entry's
// action and keeps its spelling and position. Example: built-in 投诉 is flag; a company row 投诉
// marked block leaves a single entry, now block. Words that normalise to nothing are skipped.
std::shared_ptr<const CompanyMatcher> matcher_for(db::Database& db, std::int64_t tenant_id) {
    auto& cache = matchers();
    if (auto it = cache.find(tenant_id); it != cache.end()) return it->second;
    std::map<std::u32string, std::size_t> index; // normalised word -> position in `words`
    auto built = std::make_shared<CompanyMatcher>();
    auto put = [&](const std::string& word, const std::string& action) {
        std::u32string key = normalise_for_matching(word);
        if (key.empty()) return;
        if (auto it = index.find(key); it != index.end()) {
            built->words[it->second].action = action;
            return;
        }
        index[key] = built->words.size();
        built->words.push_back({word, action});
    };
    for (const SensitiveWord& w : builtin_sensitive_words())
        put(w.word, w.action);
    auto st = db.query("SELECT word, action FROM sensitive_words WHERE tenant_id = ? ORDER BY id",
                       tenant_id);
    while (st.step())
        put(st.text(0), st.text(1));
    std::vector<std::string> texts;
    for (const SensitiveWord& w : built->words)
        texts.push_back(w.word);
    built->matcher = WordMatcher(texts);
    // Callers get a shared_ptr, so anyone holding this matcher keeps it alive even after add or
    // delete erases the cache entry.
    cache[tenant_id] = built;
    return built;
}

void log_hit(db::Database& db, std::int64_t tenant_id, std::int64_t conversation_id,
             std::optional<std::int64_t> message_id, const std::string& action,
             const std::vector<std::string>& words, const std::string& text) {
    db.execute("INSERT INTO sensitive_hits(tenant_id, conversation_id, message_id, action, words,"
               " text, created_at) VALUES(?, ?, ?, ?, ?, ?, ?)",
               tenant_id, conversation_id, message_id, action, nlohmann::json(words).dump(),
               cut_chars(text, kLoggedTextChars), iso_local_now());
}

// An empty text passes without a scan. Any block word refuses the message, and only the block
// words are logged, even when flag words were found too. Flag words alone let the message through
// and defer logging to on_stored, which receives the message id once the message is saved. The
// lambda holds its own copies of the words and text, so it outlives this call.
VisitorTextVerdict check_text(App& app, const Conversation& c, const std::string& text) {
    VisitorTextVerdict verdict;
    if (text.empty()) return verdict;
    SensitiveScan scan = scan_sensitive(app.db, c.tenant_id, text);
    if (!scan.block.empty()) {
        log_hit(app.db, c.tenant_id, c.id, std::nullopt, "block", scan.block, text);
        verdict.refused = true;
        verdict.notice = kBlockedNotice;
        return verdict;
    }
    if (!scan.flag.empty()) {
        verdict.on_stored = [tenant = c.tenant_id, id = c.id, words = scan.flag,
                             text](db::Database& db, std::int64_t message_id) {
            log_hit(db, tenant, id, message_id, "flag", words, text);
        };
    }
    return verdict;
}

const RegisterVisitorTextCheck sensitive_check{check_text};

} // namespace

const std::vector<SensitiveWord>& builtin_sensitive_words() {
    // A short general list that any company needs refused; companies add their own trade's words.
    static const std::vector<SensitiveWord> words = {
        {"赌博", "block"},       {"博彩", "block"},   {"网络赌场", "block"},
        {"六合彩", "block"},     {"毒品", "block"},   {"冰毒", "block"},
        {"海洛因", "block"},     {"摇头丸", "block"}, {"枪支", "block"},
        {"私制枪", "block"},     {"炸药", "block"},   {"代开发票", "block"},
        {"办假证", "block"},     {"洗钱", "block"},   {"套现", "block"},
        {"色情", "block"},       {"卖淫", "block"},   {"裸聊", "block"},
        {"恐怖袭击", "block"},   {"法轮功", "block"}, {"身份证贩卖", "block"},
        {"银行卡买卖", "block"}, {"刷单", "flag"},    {"返利", "flag"},
        {"投诉", "flag"},        {"举报", "flag"},    {"曝光", "flag"},
        {"律师函", "flag"},
    };
    return words;
}

SensitiveScan scan_sensitive(db::Database& db, std::int64_t tenant_id, const std::string& text) {
    auto m = matcher_for(db, tenant_id);
    SensitiveScan scan;
    for (std::size_t i : m->matcher.find(text)) {
        const SensitiveWord& w = m->words[i];
        (w.action == "block" ? scan.block : scan.flag).push_back(w.word);
    }
    return scan;
}

nlohmann::json list_sensitive_words(db::Database& db, std::int64_t tenant_id) {
    nlohmann::json items = nlohmann::json::array();
    auto st = db.query("SELECT id, word, action, created_at FROM sensitive_words"
                       " WHERE tenant_id = ? ORDER BY id",
                       tenant_id);
    while (st.step())
        items.push_back({{"id", st.int64(0)},
                         {"word", st.text(1)},
                         {"action", st.text(2)},
                         {"created_at", st.text(3)}});
    return items;
}

// Checks run in this order: empty after trimming, too long, nothing left after normalising,
// unknown action, the 10000 limit, then an exact duplicate, which gives 409. The duplicate test
// compares trimmed text, so two spellings with the same normalised form can both be stored; the
// matcher then uses the newer one's action.
std::int64_t add_sensitive_word(db::Database& db, std::int64_t tenant_id, const std::string& typed,
                                const std::string& action) {
    // The page sends the word as typed; the spaces around it are not part of the word.
    std::string word = trimmed(typed);
    if (word.empty()) throw_invalid("请输入敏感词");
    if (utf8_length(word) > kMaxWordChars) throw_invalid("敏感词不能超过 30 个字");
    if (normalise_for_matching(word).empty()) throw_invalid("敏感词不能只由空格或符号组成");
    if (action != "block" && action != "flag")
        throw_invalid("动作只能是 block（拦截）或 flag（告警）");
    auto count = db.query("SELECT COUNT(*) FROM sensitive_words WHERE tenant_id = ?", tenant_id);
    count.step();
    if (count.int64(0) >= static_cast<std::int64_t>(kMaxWordsPerCompany))
        throw_invalid("敏感词最多 10000 个");
    auto same =
        db.query("SELECT 1 FROM sensitive_words WHERE tenant_id = ? AND word = ?", tenant_id, word);
    if (same.step()) throw HttpError(409, "敏感词「" + word + "」已存在");
    db.execute(
        "INSERT INTO sensitive_words(tenant_id, word, action, created_at) VALUES(?, ?, ?, ?)",
        tenant_id, word, action, iso_local_now());
    std::int64_t id = db.last_insert_id();
    matchers().erase(tenant_id);
    return id;
}

// The tenant_id condition makes another company's id delete nothing, which is reported as not
// found. The cache is dropped only when a row was actually deleted.
void delete_sensitive_word(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    if (db.execute("DELETE FROM sensitive_words WHERE id = ? AND tenant_id = ?", id, tenant_id) ==
        0)
        throw_not_found("敏感词不存在或已被删除");
    matchers().erase(tenant_id);
}

// The LEFT JOIN keeps hits whose conversation no longer exists, with an empty session_id. words is
// parsed without exceptions, so a malformed stored value does not fail the whole list.
nlohmann::json list_sensitive_hits(db::Database& db, std::int64_t tenant_id, int limit) {
    nlohmann::json items = nlohmann::json::array();
    auto st = db.query("SELECT h.id, c.session_id, h.message_id, h.action, h.words, h.text,"
                       " h.created_at FROM sensitive_hits h"
                       " LEFT JOIN conversations c ON c.id = h.conversation_id"
                       " WHERE h.tenant_id = ? ORDER BY h.id DESC LIMIT ?",
                       tenant_id, limit);
    while (st.step())
        items.push_back(
            {{"id", st.int64(0)},
             {"session_id", st.optional_text(1).value_or("")},
             {"message_id", st.is_null(2) ? nlohmann::json(nullptr) : nlohmann::json(st.int64(2))},
             {"action", st.text(3)},
             {"words", nlohmann::json::parse(st.text(4), nullptr, false)},
             {"text", st.text(5)},
             {"created_at", st.text(6)}});
    return items;
}

} // namespace yanchu
