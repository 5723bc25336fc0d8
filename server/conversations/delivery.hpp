// Messages for a customer who writes through a messaging platform (official account, mini
// program, ...) must also travel back through that platform. The engine calls
// deliver_to_platform() for every bot and agent message right after it broadcast the message to
// the visitor socket, and with the hand-over notice (a `system` message the chat page shows by
// itself) when the conversation is queued for a person; the channels area registers the one
// delivery that looks up the conversation's channel and pushes the message through the
// platform's provider.
#pragma once

#include "conversations/store.hpp"

#include <functional>

namespace yanchu {

struct App;

using PlatformDelivery = std::function<void(App&, const Conversation&, const NewMessage&)>;

struct RegisterPlatformDelivery {
    explicit RegisterPlatformDelivery(PlatformDelivery delivery);
};

// Does nothing when no delivery is registered.
void deliver_to_platform(App& app, const Conversation& c, const NewMessage& m);

} // namespace yanchu
