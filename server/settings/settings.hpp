// A company's system settings record (GET/PUT /admin/settings): AI answering on or off, the
// chat texts in Chinese and English, the look of the embedded chat window, and the log
// retention. Stored one row per field in `tenant_settings`; a field the company never saved
// takes the service's default, so every reader sees a whole record.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace yanchu {

namespace db {
class Database;
}

inline constexpr std::size_t kMaxQuickQuestions = 4;
inline constexpr int kDefaultLogRetentionDays = 180;

// Days the logs are kept, the platform's one value for every company (the log retention job
// applies it); kDefaultLogRetentionDays until it is set.
int log_retention_days(db::Database& db);

// The record as the settings page reads it: booleans and numbers typed, texts as stored.
nlohmann::json read_settings(db::Database& db, std::int64_t tenant_id);

// The fields the settings page saves, in the order it sends them.
const std::vector<std::string>& editable_setting_keys();

// Checks every pair (a known key, each at most once, a value within its rules) and stores them
// all in one transaction; the first bad pair is refused with a 422 naming it and nothing is
// stored.
void save_settings(db::Database& db, std::int64_t tenant_id,
                   const std::vector<std::pair<std::string, std::string>>& pairs);

// What the visitor chat reads: AI answering, and the texts in the visitor's language.
struct ChatSettings {
    bool ai_enabled = true;
    std::string welcome;
    std::vector<std::string> quick_questions; // at most kMaxQuickQuestions, blank lines dropped
    std::string fallback;                     // never empty
};

// `lang` is zh or en (anything else reads as zh).
ChatSettings read_chat_settings(db::Database& db, std::int64_t tenant_id, const std::string& lang);

// The look of the embedded chat window in `lang`: width, height, primary_color, title,
// subtitle, bubble_text, quick_limit, quick_label.
nlohmann::json read_widget_settings(db::Database& db, std::int64_t tenant_id,
                                    const std::string& lang);

} // namespace yanchu
