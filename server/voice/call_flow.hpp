// The live state of a call on the telephone gateway, as a pure table so it can be tested alone:
//
//   ringing --answered--> greeting --greeted--> ivr_menu
//   ivr_menu: key 1 -> ai_chat, key 0 -> bridge_agent, key * -> ivr_menu (menu read again),
//             anything else -> ivr_menu (not understood, menu read again)
//   ai_chat:  speech -> ai_chat (AI voice answer), key 0 or a request for a human ->
//             bridge_agent, key * -> ivr_menu
//   bridge_agent: an agent accepts -> bridge_agent with the agent on the line
//   any state but ended --hang_up--> ended; nothing leaves ended.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace yanchu::voice {

enum class CallEvent {
    answered,
    greeted,
    key_1,
    key_0,
    key_star,
    speech,
    human_request,
    accept,
    hang_up
};

// What a sentence the customer spoke means in `state`: a key press in the menu (1, 0, *;
// full-width forms too), a request for a human, or plain speech.
CallEvent event_of_speech(std::string_view state, std::string_view text);

struct CallStep {
    std::string state;
    // What the gateway says next: greeting, menu, menu_again, not_understood, to_ai, to_agent,
    // ai_answer, agent_joined, goodbye; empty for nothing.
    std::string prompt;
};

// Nothing when the event is not allowed in `state` (a refusal for the caller).
std::optional<CallStep> next_step(std::string_view state, CallEvent event);

// The sentence the gateway speaks for a prompt (the AI answer is not a fixed text).
std::string prompt_text(std::string_view prompt, std::string_view company);

} // namespace yanchu::voice
