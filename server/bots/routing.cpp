/*
 * Picks which of a company's bots answers a visitor's message, and turns that choice into the
 * knowledge scope the answering stages search. A trigger-keyword hit among the active bots that
 * serve the channel wins. Otherwise the channel's default bot answers, and with no bot the message
 * goes to the global knowledge. Both keywords and the message are normalised before they are
 * compared. Each call re-reads the bots table, so no state is kept between messages.
 */
#include "bots/routing.hpp"

#include "core/text_match.hpp"
#include "db/database.hpp"

#include <nlohmann/json.hpp>

namespace yanchu {

// Only "wechat" is renamed. Every other source, including an unknown one, passes through unchanged
// as the channel type.
std::string bot_channel_of(std::string_view source) {
    if (source == "wechat") return "wechat_mp";
    return std::string(source);
}

std::optional<std::int64_t> route_to_bot(db::Database& db, std::int64_t tenant_id,
                                         std::string_view channel_type, std::string_view text) {
    // An empty normalised message never matches a keyword, so only the default bot can be chosen
    // for it.
    const std::u32string message = normalise_question(text);
    std::optional<std::int64_t> by_keyword;
    std::size_t keyword_length = 0;
    std::optional<std::int64_t> by_default;
    std::int64_t default_order = 0;
    // Lowest id first, so an equal keyword length keeps the earlier bot.
    auto st = db.query("SELECT id, channel_types, routing_keywords, is_default, default_order"
                       " FROM bots WHERE tenant_id = ? AND active = 1 ORDER BY id",
                       tenant_id);
    while (st.step()) {
        auto channels = nlohmann::json::parse(st.text(1), nullptr, false);
        // A channel list that is unparseable, not an array or empty counts as serving every
        // channel.
        bool serves = !channels.is_array() || channels.empty();
        if (channels.is_array())
            for (const auto& c : channels)
                serves = serves || (c.is_string() && c.get<std::string>() == channel_type);
        if (!serves) continue;
        const std::int64_t id = st.int64(0);
        auto keywords = nlohmann::json::parse(st.text(2), nullptr, false);
        if (keywords.is_array() && !message.empty()) {
            for (const auto& k : keywords) {
                if (!k.is_string()) continue;
                std::u32string keyword = normalise_question(k.get<std::string>());
                // The strict comparison means a hit must be longer than the best so far. With
                // keywords "vip" (3) on bot 3 and "vipcard" (7) on bot 5, the message "my vipcard"
                // routes to bot 5. A tie keeps the lower id, because rows come in id order.
                if (keyword.empty() || keyword.size() <= keyword_length) continue;
                if (message.find(keyword) == std::u32string::npos) continue;
                by_keyword = id;
                keyword_length = keyword.size();
            }
        }
        // The first default bot seen is always taken. A later one replaces it only with a strictly
        // larger default_order, so equal orders keep the lowest id.
        if (st.int64(3) && (!by_default || st.int64(4) > default_order)) {
            by_default = id;
            default_order = st.int64(4);
        }
    }
    return by_keyword ? by_keyword : by_default;
}

KnowledgeScope answering_scope(db::Database& db, std::int64_t tenant_id,
                               std::string_view channel_type, std::string_view text) {
    // The scope's other fields keep their defaults. A null bot_id means the global knowledge
    // answers.
    return KnowledgeScope{.tenant_id = tenant_id,
                          .bot_id = route_to_bot(db, tenant_id, channel_type, text)};
}

} // namespace yanchu
