// The part of a tenant's settings record that the chat reads: AI answering on or off, and the
// welcome text, quick questions and fallback answer in the visitor's language.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yanchu {

namespace db {
class Database;
}

inline constexpr std::size_t kMaxQuickQuestions = 4;

struct ChatSettings {
    bool ai_enabled = true;
    std::string welcome;
    std::vector<std::string> quick_questions; // at most kMaxQuickQuestions, blank lines dropped
    std::string fallback;
};

// `lang` is zh or en (anything else reads as zh). A setting the tenant never saved takes the
// service's default.
ChatSettings read_chat_settings(db::Database& db, std::int64_t tenant_id, const std::string& lang);

} // namespace yanchu
