// Runs the asynchronous outbound client to its end on the test's own thread, whose default main
// context dispatches the call.
#pragma once

#include "core/language_model.hpp"
#include "core/outbound_http.hpp"

#include <glib.h>
#include <optional>

namespace yanchu::test {

template <typename Answer> Answer wait_for(std::optional<Answer>& answer) {
    while (!answer)
        g_main_context_iteration(nullptr, TRUE);
    return *answer;
}

inline OutboundResponse send_and_wait(OutboundRequest request) {
    std::optional<OutboundResponse> answer;
    send_outbound(std::move(request), [&](OutboundResponse r) { answer = std::move(r); });
    return wait_for(answer);
}

inline ModelAnswer ask_and_wait(const std::vector<ChatTurn>& turns, int timeout_ms = 20000) {
    std::optional<ModelAnswer> answer;
    ask_language_model(
        0, turns, [&](ModelAnswer a) { answer = std::move(a); }, timeout_ms);
    return wait_for(answer);
}

} // namespace yanchu::test
