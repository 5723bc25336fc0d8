/*
 * Keeps the single platform delivery in a function-local static; a RegisterPlatformDelivery object
 * replaces it, and deliver_to_platform calls it only when one is set.
 */
#include "conversations/delivery.hpp"

namespace yanchu {

namespace {

PlatformDelivery& registered() {
    static PlatformDelivery delivery;
    return delivery;
}

} // namespace

RegisterPlatformDelivery::RegisterPlatformDelivery(PlatformDelivery delivery) {
    registered() = std::move(delivery);
}

void deliver_to_platform(App& app, const Conversation& c, const NewMessage& m) {
    if (registered()) registered()(app, c, m);
}

} // namespace yanchu
