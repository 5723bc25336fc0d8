// Which bot answers a visitor's message (the bot_routing stage of the conversation pipeline):
//
//   1. among the company's active bots serving the conversation's channel (a bot with no
//      channels serves every channel), one with a trigger keyword inside the message; with
//      several hits the longest keyword wins, then the lowest bot id;
//   2. else the channel's active default bot; with several, the one made default last;
//   3. else none: the global pipeline answers.
//
// Keywords and the message are compared after the normalisation of core/text_match.hpp (width,
// case, white space and punctuation do not count). The routed bot answers only from its own
// knowledge; the global pipeline only from entries without an owner.
#pragma once

#include "core/search.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yanchu {

namespace db {
class Database;
}

// A conversation's channel as its `source` names it (web, wechat, miniapp, douyin, wecom), in
// the bots' channel types (the official account is `wechat_mp` there).
std::string bot_channel_of(std::string_view source);

std::optional<std::int64_t> route_to_bot(db::Database& db, std::int64_t tenant_id,
                                         std::string_view channel_type, std::string_view text);

// The knowledge that answers this message on this channel, as the pipeline's bot stages would
// pick it: the routed bot's own entries, else the global knowledge (entries without an owner).
KnowledgeScope answering_scope(db::Database& db, std::int64_t tenant_id,
                               std::string_view channel_type, std::string_view text);

} // namespace yanchu
