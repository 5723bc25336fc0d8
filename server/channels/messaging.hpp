// The messaging-platform provider: pushes a message to a platform user, exchanges a mini
// program's login code for the user's openid, and says whether scan-to-authorise binding is
// available. The default (and for now the only) provider is the demo one: it delivers nothing
// and keeps every push in the provider outbox (core/outbox.hpp, provider "messaging").
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace yanchu {

struct App;
struct Channel;

struct PlatformPush {
    const Channel& channel;
    std::string user_ref; // openid, WeCom member id, Douyin open id
    std::string kind;     // text, image, file, ...
    std::string content;  // the text, or the media address
    // What the user's latest message left for addressing a reply (channels/platform_send.hpp).
    nlohmann::json reply_context = nullptr;
};

class MessagingProvider {
  public:
    virtual ~MessagingProvider() = default;
    virtual std::string name() const = 0;
    virtual bool supports_binding() const = 0;
    // Answers false when the platform refused the push.
    virtual bool push(App& app, const PlatformPush& message) = 0;
    // The openid behind a mini program's wx.login code; nothing for a code the platform refuses.
    virtual std::optional<std::string> code_to_openid(const Channel& channel,
                                                      const std::string& code) = 0;
};

MessagingProvider& messaging_provider();

} // namespace yanchu
