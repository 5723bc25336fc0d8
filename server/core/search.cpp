#include "core/search.hpp"

#include "core/sql_like.hpp"
#include "core/text_match.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

#include <algorithm>
#include <glib.h>
#include <set>
#include <sqlite3.h>

namespace yanchu {

namespace {

// Each phrasing is stored normalised and wrapped in this mark, one per line: "|退款|\n|怎么退款|".
// The mark never survives normalisation, so "|xy|" finds exactly the phrasing xy, which lets a
// trigram index answer for phrasings and questions of one or two characters too.
constexpr char kMark = '|';

// The most entries the trigram index hands to the matcher, best bm25 first.
constexpr int kCandidateLimit = 300;
// The most distinct terms of one question put to the index.
constexpr std::size_t kTermLimit = 200;

std::string indexed_phrasings(std::string_view question) {
    std::string out;
    std::size_t start = 0;
    while (start <= question.size()) {
        std::size_t end = question.find('\n', start);
        if (end == std::string_view::npos) end = question.size();
        std::u32string p = normalise_question(question.substr(start, end - start));
        start = end + 1;
        if (p.empty()) continue;
        if (!out.empty()) out += '\n';
        out += kMark + utf8_of(p) + kMark;
    }
    return out;
}

// SQL function knowledge_phrasings(question): what the index holds for an entry's question.
// Registered on every connection, so the triggers below work wherever the table is written.
void sql_phrasings(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const unsigned char* text = sqlite3_value_text(argv[0]);
    std::string out = indexed_phrasings(text ? reinterpret_cast<const char*>(text) : "");
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int register_functions(sqlite3* db, char**, const sqlite3_api_routines*) {
    return sqlite3_create_function_v2(db, "knowledge_phrasings", 1,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, sql_phrasings, nullptr, nullptr, nullptr);
}

const bool functions_registered = [] {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&register_functions));
    return true;
}();

// The index follows the knowledge table by triggers, so no writer can forget it; the last
// statement fills it for entries written before it existed.
constexpr const char* kSchemaV1 = R"sql(
-- Search index of knowledge entries (see core/search.hpp), rowid = knowledge.id.
--   phrasings  the normalised phrasings of the question, each wrapped in '|', one per line
--   answer     the answer as written
CREATE VIRTUAL TABLE knowledge_index USING fts5(phrasings, answer, tokenize = 'trigram');
CREATE TRIGGER knowledge_index_insert AFTER INSERT ON knowledge BEGIN
    INSERT INTO knowledge_index(rowid, phrasings, answer)
    VALUES (new.id, knowledge_phrasings(new.question), new.answer);
END;
CREATE TRIGGER knowledge_index_update AFTER UPDATE OF question, answer ON knowledge BEGIN
    DELETE FROM knowledge_index WHERE rowid = old.id;
    INSERT INTO knowledge_index(rowid, phrasings, answer)
    VALUES (new.id, knowledge_phrasings(new.question), new.answer);
END;
CREATE TRIGGER knowledge_index_delete AFTER DELETE ON knowledge BEGIN
    DELETE FROM knowledge_index WHERE rowid = old.id;
END;
INSERT INTO knowledge_index(rowid, phrasings, answer)
SELECT id, knowledge_phrasings(question), answer FROM knowledge;
)sql";

// PostgreSQL cannot call the service's normaliser from a trigger, so there the index keeps the
// question each row was made from, and a search first brings the company's stale rows up to
// date (refresh_index). Candidates come from a trigram index (pg_trgm) over the phrasings, which
// needs no word segmenter for Chinese either; rows of deleted entries go with them.
constexpr const char* kPostgresSchemaV1 = R"sql(
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE TABLE knowledge_index (
    id BIGINT PRIMARY KEY REFERENCES knowledge(id) ON DELETE CASCADE,
    question TEXT NOT NULL,
    phrasings TEXT NOT NULL
);
CREATE INDEX knowledge_index_phrasings ON knowledge_index USING gin (phrasings gin_trgm_ops);
)sql";

void create_index(db::Database& db) {
    db.exec_script(db.dialect() == db::Dialect::sqlite ? kSchemaV1 : kPostgresSchemaV1);
}

const RegisterArea search_area{{
    .name = "knowledge_search",
    .order = 16, // after the knowledge table (order 15)
    .schema = {SchemaStep(create_index)},
    .seed = nullptr,
    .routes = nullptr,
}};

std::string quoted(const std::string& term) {
    std::string out = "\"";
    for (char c : term) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A PostgreSQL array of LIKE patterns, each finding one term anywhere in the phrasings.
std::string like_patterns(const std::set<std::string>& terms) {
    std::string out = "{";
    for (const auto& term : terms) {
        if (out.size() > 1) out += ',';
        out += '"';
        for (char c : "%" + like_literal(term) + "%") {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

void refresh_index(db::Database& db, std::int64_t tenant_id) {
    auto stale = db.query("SELECT k.id, k.question FROM knowledge k"
                          " LEFT JOIN knowledge_index i ON i.id = k.id"
                          " WHERE k.tenant_id = ? AND (i.id IS NULL OR i.question <> k.question)",
                          tenant_id);
    std::vector<std::pair<std::int64_t, std::string>> rows;
    while (stale.step())
        rows.emplace_back(stale.int64(0), stale.text(1));
    for (const auto& [id, question] : rows)
        db.execute("INSERT INTO knowledge_index(id, question, phrasings) VALUES(?, ?, ?)"
                   " ON CONFLICT(id) DO UPDATE SET question = excluded.question,"
                   " phrasings = excluded.phrasings",
                   id, question, indexed_phrasings(question));
}

// Everything a phrasing can share with the question and still score: the question itself; its
// runs of three characters (a phrasing inside it, or it inside a phrasing, or an overlap); its
// pairs, for phrasings of two characters inside it.
std::set<std::string> match_terms(const std::u32string& q) {
    std::set<std::string> terms;
    auto wrap = [](const std::u32string& s) { return kMark + utf8_of(s) + kMark; };
    terms.insert(wrap(q));
    if (q.size() >= 3) {
        for (std::size_t i = 0; i + 3 <= q.size() && terms.size() < kTermLimit; ++i)
            terms.insert(utf8_of(q.substr(i, 3)));
        for (std::size_t i = 0; i + 2 <= q.size() && terms.size() < kTermLimit; ++i)
            terms.insert(wrap(q.substr(i, 2)));
    }
    return terms;
}

std::string match_expression(const std::set<std::string>& terms) {
    std::string expr = "phrasings : (";
    bool first = true;
    for (const auto& term : terms) {
        if (!first) expr += " OR ";
        expr += quoted(term);
        first = false;
    }
    return expr + ")";
}

struct Scored {
    SearchHit hit;
    std::size_t phrasing_length = 0;
};

} // namespace

std::vector<SearchHit> search_knowledge(db::Database& db, const KnowledgeScope& scope,
                                        std::string_view question, std::size_t limit,
                                        double min_score) {
    (void)functions_registered;
    std::vector<SearchHit> out;
    std::u32string q = normalise_question(question);
    if (q.empty() || limit == 0) return out;

    const bool sqlite = db.dialect() == db::Dialect::sqlite;
    if (!sqlite) refresh_index(db, scope.tenant_id);
    std::set<std::string> terms = match_terms(q);
    std::string sql = sqlite ? "SELECT k.id, k.question, k.answer, k.attachment, i.phrasings"
                               " FROM knowledge_index i JOIN knowledge k ON k.id = i.rowid"
                               " WHERE knowledge_index MATCH ?"
                             : "SELECT k.id, k.question, k.answer, k.attachment, i.phrasings"
                               " FROM knowledge_index i JOIN knowledge k ON k.id = i.id"
                               " WHERE i.phrasings LIKE ANY (?::text[])";
    sql += " AND k.tenant_id = ? AND k.active = 1";
    if (!scope.any_owner) sql += scope.bot_id ? " AND k.bot_id = ?" : " AND k.bot_id IS NULL";
    sql += sqlite ? " ORDER BY i.rank LIMIT ?"
                  : " ORDER BY similarity(i.phrasings, ?) DESC, k.id LIMIT ?";
    auto st = db.prepare(sql);
    int index = 0;
    st.bind(++index, sqlite ? match_expression(terms) : like_patterns(terms));
    st.bind(++index, scope.tenant_id);
    if (!scope.any_owner && scope.bot_id) st.bind(++index, *scope.bot_id);
    if (!sqlite) st.bind(++index, utf8_of(q));
    st.bind(++index, kCandidateLimit);

    std::vector<Scored> scored;
    while (st.step()) {
        std::string phrasings = st.text(4);
        Scored best;
        std::size_t start = 0;
        while (start < phrasings.size()) {
            std::size_t end = phrasings.find('\n', start);
            if (end == std::string::npos) end = phrasings.size();
            // Strip the marks around each stored phrasing.
            std::u32string p =
                utf32_of(std::string_view(phrasings).substr(start + 1, end - start - 2));
            start = end + 1;
            double score = phrasing_score(q, p);
            if (score > best.hit.score ||
                (score == best.hit.score && p.size() > best.phrasing_length)) {
                best.hit.score = score;
                best.phrasing_length = p.size();
            }
        }
        if (best.hit.score < min_score || best.hit.score <= 0) continue;
        best.hit.id = st.int64(0);
        best.hit.question = st.text(1);
        best.hit.answer = st.text(2);
        best.hit.attachment = st.text(3);
        scored.push_back(std::move(best));
    }
    // Ties: the longer matching phrasing, then the older entry.
    std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.hit.score != b.hit.score) return a.hit.score > b.hit.score;
        if (a.phrasing_length != b.phrasing_length) return a.phrasing_length > b.phrasing_length;
        return a.hit.id < b.hit.id;
    });
    for (auto& s : scored) {
        if (out.size() == limit) break;
        out.push_back(std::move(s.hit));
    }
    return out;
}

bool knowledge_question_present(db::Database& db, const KnowledgeScope& scope,
                                std::string_view question) {
    std::string phrasings = indexed_phrasings(question);
    if (phrasings.empty()) return false;
    std::set<std::string> terms;
    std::size_t start = 0;
    while (start < phrasings.size()) {
        std::size_t end = phrasings.find('\n', start);
        if (end == std::string::npos) end = phrasings.size();
        terms.insert(phrasings.substr(start, end - start));
        start = end + 1;
    }
    const bool sqlite = db.dialect() == db::Dialect::sqlite;
    if (!sqlite) refresh_index(db, scope.tenant_id);
    std::string sql = sqlite ? "SELECT 1 FROM knowledge_index i JOIN knowledge k ON k.id = i.rowid"
                               " WHERE knowledge_index MATCH ? AND k.tenant_id = ?"
                             : "SELECT 1 FROM knowledge_index i JOIN knowledge k ON k.id = i.id"
                               " WHERE i.phrasings LIKE ANY (?::text[]) AND k.tenant_id = ?";
    if (!scope.any_owner) sql += scope.bot_id ? " AND k.bot_id = ?" : " AND k.bot_id IS NULL";
    sql += " LIMIT 1";
    auto st = db.prepare(sql);
    st.bind(1, sqlite ? match_expression(terms) : like_patterns(terms));
    st.bind(2, scope.tenant_id);
    if (!scope.any_owner && scope.bot_id) st.bind(3, *scope.bot_id);
    return st.step();
}

void index_knowledge(db::Database& db, std::int64_t knowledge_id) {
    if (db.dialect() != db::Dialect::sqlite) return; // brought up to date by the next search
    unindex_knowledge(db, knowledge_id);
    db.execute("INSERT INTO knowledge_index(rowid, phrasings, answer)"
               " SELECT id, knowledge_phrasings(question), answer FROM knowledge WHERE id = ?",
               knowledge_id);
}

void unindex_knowledge(db::Database& db, std::int64_t knowledge_id) {
    if (db.dialect() != db::Dialect::sqlite) return; // rows go with their entry
    db.execute("DELETE FROM knowledge_index WHERE rowid = ?", knowledge_id);
}

} // namespace yanchu
