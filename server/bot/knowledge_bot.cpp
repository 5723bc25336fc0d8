/*
 * Implements the service bot, which decides each visitor message in a fixed order. An explicit
 * request for a human transfers before settings are read. A tenant with AI switched off transfers
 * as "manual". Otherwise the best knowledge match answers and its hit_count rises. If nothing
 * matches, the question is stored in knowledge_misses and the fallback text is sent.
 */
#include "bot/bot.hpp"
#include "bot/chat_settings.hpp"
#include "bot/human_request.hpp"
#include "bot/matcher.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

// Longest question kept in the miss list; longer text is cut there.
constexpr std::size_t kMaxMissBytes = 1000;

class KnowledgeBot final : public Bot {
  public:
    BotReply respond(db::Database& db, const BotTurn& turn) override {
        BotReply reply;
        // Checked before the settings, so a typed request for a human transfers even when AI is
        // switched off.
        if (asks_for_human(turn.text)) {
            reply.action = BotReply::Action::transfer;
            reply.transfer_trigger = "explicit_request";
            return reply;
        }
        ChatSettings settings = read_chat_settings(db, turn.tenant_id, turn.lang);
        if (!settings.ai_enabled) {
            reply.action = BotReply::Action::transfer;
            reply.transfer_trigger = "manual";
            return reply;
        }
        if (auto match = best_knowledge_match(db, turn.tenant_id, turn.text)) {
            db.execute("UPDATE knowledge SET hit_count = hit_count + 1 WHERE id = ?", match->id);
            reply.action = BotReply::Action::answer;
            reply.text = match->answer;
            reply.knowledge_id = match->id;
            return reply;
        }
        std::string question = turn.text;
        // Longer questions are cut to at most 1000 bytes without splitting a UTF-8 character.
        if (question.size() > kMaxMissBytes) question = cut_utf8(question, kMaxMissBytes);
        db.execute("INSERT INTO knowledge_misses(tenant_id, conversation_id, question)"
                   " VALUES(?, ?, ?)",
                   turn.tenant_id, turn.conversation_id, question);
        reply.action = BotReply::Action::fallback;
        reply.text = settings.fallback;
        return reply;
    }

  private:
    // Steps back over continuation bytes (10xxxxxx), so the cut lands on a character start. If a
    // 3-byte character starts at byte 999, s[1000] is a continuation byte and the result is the
    // first 999 bytes. s[n] is valid because respond calls this only when size > max.
    static std::string cut_utf8(const std::string& s, std::size_t max) {
        std::size_t n = max;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
        return s.substr(0, n);
    }
};

} // namespace

Bot& service_bot() {
    // A function-local static, so every caller shares one instance.
    static KnowledgeBot bot;
    return bot;
}

} // namespace yanchu
