// Sensitive words: a built-in general list plus each company's own list. A visitor message that
// contains a `block` word is refused (the visitor is told, nothing is stored or delivered, the
// attempt is logged); one with only `flag` words is delivered and logged with its message id.
// A company word overrides the built-in action of the same word. All words of a company are
// matched by one WordMatcher, built once and rebuilt when the company's list changes.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace yanchu {

namespace db {
class Database;
}

inline constexpr const char* kBlockedNotice = "消息包含敏感内容，未能发送，请修改后重试";

struct SensitiveWord {
    std::string word;
    std::string action; // block or flag
};

const std::vector<SensitiveWord>& builtin_sensitive_words();

struct SensitiveScan {
    std::vector<std::string> block; // words found whose action is block
    std::vector<std::string> flag;
};

SensitiveScan scan_sensitive(db::Database& db, std::int64_t tenant_id, const std::string& text);

// The company's list (GET /admin/sensitive), oldest first.
nlohmann::json list_sensitive_words(db::Database& db, std::int64_t tenant_id);
// Answers the new word's id; 422 for an empty, too long or doubled word or an unknown action.
std::int64_t add_sensitive_word(db::Database& db, std::int64_t tenant_id, const std::string& word,
                                const std::string& action);
// 404 for another company's word.
void delete_sensitive_word(db::Database& db, std::int64_t tenant_id, std::int64_t id);
// The newest hits (refused and flagged messages), newest first.
nlohmann::json list_sensitive_hits(db::Database& db, std::int64_t tenant_id, int limit);

} // namespace yanchu
