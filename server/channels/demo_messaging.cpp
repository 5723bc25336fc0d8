/*
 * Implements the messaging provider for demos and tests: nothing is sent to a platform. Each push
 * is written to the outbox together with the request a real provider would build. Mini-program
 * login codes map to stable fake openids. messaging_provider() hands out the single static
 * instance.
 */
#include "channels/messaging.hpp"
#include "channels/platform_send.hpp"
#include "channels/store.hpp"
#include "core/app.hpp"
#include "core/outbox.hpp"

#include <glib.h>

namespace yanchu {

namespace {

class DemoMessaging final : public MessagingProvider {
  public:
    std::string name() const override { return "demo"; }
    bool supports_binding() const override { return true; }

    // Every push is queued in the outbox and reported as delivered. The request is added only when
    // platform_send_request builds one, meaning it returns a value that is not null.
    bool push(App& app, const PlatformPush& m) override {
        nlohmann::json body = {
            {"channel_id", m.channel.id}, {"channel_name", m.channel.name}, {"content", m.content}};
        // The request a real provider would make, so demos and tests see whom it addresses.
        if (auto request = platform_send_request(m.channel, m.user_ref, m.content, m.reply_context);
            !request.is_null())
            body["request"] = std::move(request);
        put_in_outbox(app.db, OutboxItem{.provider = "messaging",
                                         .tenant_id = m.channel.tenant_id,
                                         .channel = m.channel.channel_type,
                                         .recipient = m.user_ref,
                                         .kind = m.kind,
                                         .body = std::move(body)});
        return true;
    }

    // The same code always names the same demo user of that mini program.
    std::optional<std::string> code_to_openid(const Channel& channel,
                                              const std::string& code) override {
        // An empty code gives no openid.
        if (code.empty()) return std::nullopt;
        // The seed joins the app id, the channel id and the code, so the same code on two channels
        // gives different users.
        std::string seed = channel.app_id + ":" + std::to_string(channel.id) + ":" + code;
        gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, seed.c_str(),
                                                   static_cast<gssize>(seed.size()));
        // The SHA-256 hex digest is cut to 23 characters, so each openid is 28 characters
        // including the "demo_" prefix.
        std::string openid = "demo_" + std::string(hex).substr(0, 23);
        g_free(hex);
        return openid;
    }
};

} // namespace

MessagingProvider& messaging_provider() {
    static DemoMessaging provider;
    return provider;
}

} // namespace yanchu
