/*
 * Connects platform channels to the chat engine in both directions. receive_platform_message finds
 * or opens the conversation for a channel user and runs the visitor pipeline on the message.
 * Meanwhile a capture slot collects any reply addressed to that conversation, so the callback can
 * answer it directly. Replies outside a capture, such as an agent's message later, go through
 * deliver() to the messaging provider. The last reply_context stored for a conversation shapes
 * those later pushes. Further helpers drop repeated platform message ids and turn WeChat XML into
 * chat messages.
 */
#include "channels/inbound.hpp"

#include "channels/messaging.hpp"
#include "conversations/delivery.hpp"
#include "conversations/engine.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

// The message being handled right now; the service runs on one thread, so one slot suffices.
struct ReplyCapture {
    // Replies are captured only when they belong to this conversation. Replies to any other
    // conversation take the normal delivery path.
    std::int64_t conversation_id = 0;
    std::vector<std::string> texts;
};
ReplyCapture* capturing = nullptr;

class CaptureScope {
  public:
    // The previous slot is restored on exit, so nested scopes unwind correctly, including when
    // visitor_message throws.
    explicit CaptureScope(ReplyCapture& capture) : previous_(capturing) { capturing = &capture; }
    ~CaptureScope() { capturing = previous_; }
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

  private:
    ReplyCapture* previous_;
};

std::string shown_text(const NewMessage& m) {
    // For media, the caption is used, or the file name when there is no caption, followed by the
    // URL. With content empty, file_name "a.pdf" and media_url "u", the result is "a.pdf u".
    if (m.media_type.empty() || m.media_type == "text") return m.content;
    std::string text = m.content.empty() ? m.file_name : m.content;
    return text.empty() ? m.media_url : text + " " + m.media_url;
}

void deliver(App& app, const Conversation& c, const NewMessage& m) {
    // During receive_platform_message, replies to the conversation in flight are collected for the
    // callback's answer instead of being pushed.
    if (capturing && capturing->conversation_id == c.id) {
        capturing->texts.push_back(shown_text(m));
        return;
    }
    // Web chat visitors (and the web channel's clients) read their socket.
    if (c.source == "web") return;
    auto st = app.db.query("SELECT channel_id, user_ref, reply_context FROM channel_conversations"
                           " WHERE conversation_id = ? AND tenant_id = ?",
                           c.id, c.tenant_id);
    // A conversation with no channel link, a missing channel or a disabled channel gets no push.
    if (!st.step()) return;
    auto channel = find_channel(app.db, st.int64(0), c.tenant_id);
    if (!channel || !channel->enabled) return;
    std::string context = st.text(2);
    messaging_provider().push(
        app, PlatformPush{.channel = *channel,
                          .user_ref = st.text(1),
                          .kind = m.media_type.empty() ? "text" : m.media_type,
                          .content = m.media_type.empty() ? m.content : m.media_url,
                          .reply_context = context.empty()
                                               ? nlohmann::json()
                                               : nlohmann::json::parse(context, nullptr, false)});
}

// Registers deliver() as the engine's platform delivery hook when the program starts.
const RegisterPlatformDelivery platform_delivery{deliver};

std::optional<Conversation> open_conversation_of(db::Database& db, const Channel& channel,
                                                 const std::string& user_ref) {
    // The newest conversation linked to this channel user is used. If it is closed, none is
    // returned and the caller starts a new one.
    auto st = db.query("SELECT c.session_id FROM channel_conversations cc"
                       " JOIN conversations c ON c.id = cc.conversation_id"
                       " WHERE cc.channel_id = ? AND cc.user_ref = ? AND c.tenant_id = ?"
                       " ORDER BY c.id DESC LIMIT 1",
                       channel.id, user_ref, channel.tenant_id);
    if (!st.step()) return std::nullopt;
    auto c = find_conversation(db, st.text(0), channel.tenant_id);
    if (!c || c->status == "closed") return std::nullopt;
    return c;
}

bool tenant_enabled(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT status FROM tenants WHERE id = ?", tenant_id);
    // A missing tenant counts as disabled.
    return st.step() && st.text(0) == "enabled";
}

} // namespace

InboundResult receive_platform_message(App& app, const Channel& channel,
                                       const std::string& user_ref, const NewMessage& incoming,
                                       const nlohmann::json& reply_context) {
    if (!channel.enabled) throw HttpError(403, "渠道已停用，不接收消息");
    if (!tenant_enabled(app.db, channel.tenant_id)) throw HttpError(403, "该企业的在线客服已停用");
    // The user reference must be 1 to 128 characters long.
    if (user_ref.empty() || user_ref.size() > 128) throw_invalid("缺少用户标识（openid）");
    NewMessage m = incoming;
    m.sender = "customer";
    // "text" is stored as an empty media type, the same convention that deliver and shown_text
    // test for.
    if (m.media_type == "text") m.media_type.clear();
    if (std::string problem = media_problem(m); !problem.empty()) throw_invalid(problem);

    db::Database& db = app.db;
    auto c = open_conversation_of(db, channel, user_ref);
    if (!c) {
        // create_conversation() commits on its own; the link follows at once.
        c = create_conversation(db,
                                NewConversation{.tenant_id = channel.tenant_id,
                                                .client_id = "",
                                                .customer_phone = "",
                                                .source = conversation_source(channel.channel_type),
                                                .source_url = "",
                                                .lang = "zh"});
        db.execute("INSERT INTO channel_conversations(conversation_id, channel_id, tenant_id,"
                   " user_ref) VALUES(?, ?, ?, ?)",
                   c->id, channel.id, channel.tenant_id, user_ref);
    }
    // A context is stored only when one came with this message, so a message without one keeps the
    // earlier context.
    if (!reply_context.is_null())
        db.execute("UPDATE channel_conversations SET reply_context = ? WHERE conversation_id = ?",
                   reply_context.dump(), c->id);

    ReplyCapture capture{c->id, {}};
    {
        CaptureScope scope(capture);
        visitor_message(app, c->session_id, m);
    }
    // The status is read again because the pipeline may have changed it, for example by closing
    // the conversation. If the read fails, the earlier status is returned.
    auto after = find_conversation(db, c->session_id, channel.tenant_id);
    return InboundResult{c->session_id, after ? after->status : c->status,
                         std::move(capture.texts)};
}

bool first_time_seen(db::Database& db, const Channel& c, const std::string& msg_id) {
    // Without a message id nothing can be checked, so the message always counts as new.
    if (msg_id.empty()) return true;
    // The insert changes one row only the first time a channel sees this id. A repeated delivery
    // changes none and returns false.
    return db.execute("INSERT INTO channel_inbound_ids(channel_id, msg_id, created_at)"
                      " VALUES(?, ?, ?) ON CONFLICT(channel_id, msg_id) DO NOTHING",
                      c.id, msg_id, iso_local_now()) == 1;
}

std::optional<NewMessage> chat_message_of(const wechat::ParsedXml& xml) {
    std::string type = wechat::field(xml, "MsgType");
    NewMessage m;
    if (type == "text") {
        m.content = wechat::field(xml, "Content");
    } else if (type == "image") {
        m.media_type = "image";
        m.media_url = wechat::field(xml, "PicUrl");
    } else {
        // Any type other than text or image gives no chat message.
        return std::nullopt;
    }
    return m;
}

std::string joined_replies(const std::vector<std::string>& replies) {
    std::string text;
    for (const auto& reply : replies)
        text += (text.empty() ? "" : "\n\n") + reply;
    return text;
}

void push_replies(App& app, const Channel& c, const std::string& user_ref,
                  const std::vector<std::string>& replies, const nlohmann::json& context) {
    // Each reply is pushed separately as a text message with the same reply context.
    for (const auto& text : replies)
        messaging_provider().push(app, PlatformPush{.channel = c,
                                                    .user_ref = user_ref,
                                                    .kind = "text",
                                                    .content = text,
                                                    .reply_context = context});
}

} // namespace yanchu
