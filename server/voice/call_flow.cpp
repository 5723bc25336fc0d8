/*
 * Maps what a caller says or presses to a call event, looks up the state table for the next state
 * and prompt, and turns that prompt into the sentence the gateway speaks. event_of_speech feeds
 * next_step, and the prompt in the returned CallStep is the key for prompt_text. States and
 * prompts are plain strings shared by all three.
 */
#include "voice/call_flow.hpp"

#include "core/json_body.hpp"
#include "transfer/human_request.hpp"

namespace yanchu::voice {

CallEvent event_of_speech(std::string_view state, std::string_view text) {
    // Trimmed first so a key spoken with surrounding spaces still counts.
    std::string t = trimmed(text);
    if (t == "1" || t == "１") return CallEvent::key_1;
    if (t == "0" || t == "０") return CallEvent::key_0;
    if (t == "*" || t == "＊") return CallEvent::key_star;
    // A request for a human is recognised only in ai_chat; in the menu the same words are plain
    // speech and get not_understood.
    if (state == "ai_chat" && asks_for_human(t)) return CallEvent::human_request;
    return CallEvent::speech;
}

std::optional<CallStep> next_step(std::string_view state, CallEvent e) {
    // Checked before hang_up, so nothing leaves ended, not even a second hang-up.
    if (state == "ended") return std::nullopt;
    if (e == CallEvent::hang_up) return CallStep{"ended", "goodbye"};
    if (state == "ringing" && e == CallEvent::answered) return CallStep{"greeting", "greeting"};
    if (state == "greeting" && e == CallEvent::greeted) return CallStep{"ivr_menu", "menu"};
    if (state == "ivr_menu") {
        switch (e) {
        case CallEvent::key_1:
            return CallStep{"ai_chat", "to_ai"};
        case CallEvent::key_0:
            return CallStep{"bridge_agent", "to_agent"};
        case CallEvent::key_star:
            return CallStep{"ivr_menu", "menu_again"};
        case CallEvent::speech:
        case CallEvent::human_request:
            return CallStep{"ivr_menu", "not_understood"};
        default:
            return std::nullopt;
        }
    }
    if (state == "ai_chat") {
        switch (e) {
        case CallEvent::speech:
        case CallEvent::key_1:
            return CallStep{"ai_chat", "ai_answer"};
        case CallEvent::key_0:
        case CallEvent::human_request:
            return CallStep{"bridge_agent", "to_agent"};
        case CallEvent::key_star:
            return CallStep{"ivr_menu", "menu_again"};
        default:
            return std::nullopt;
        }
    }
    if (state == "bridge_agent") {
        // Customer input while bridged keeps the state and gives an empty prompt, so the gateway
        // stays silent; answered and greeted are refused here.
        if (e == CallEvent::accept) return CallStep{"bridge_agent", "agent_joined"};
        // The customer waits for (or talks to) the agent: speech is transcribed, nothing else.
        if (e == CallEvent::speech || e == CallEvent::key_1 || e == CallEvent::key_0 ||
            e == CallEvent::key_star || e == CallEvent::human_request)
            return CallStep{"bridge_agent", ""};
    }
    return std::nullopt;
}

std::string prompt_text(std::string_view prompt, std::string_view company) {
    // Without a company name the greeting says 我们.
    if (prompt == "greeting")
        return "您好，欢迎致电" + std::string(company.empty() ? "我们" : company) + "。";
    if (prompt == "menu" || prompt == "menu_again")
        return "智能客服请按 1，人工服务请按 0，重听请按星号键。";
    if (prompt == "not_understood")
        return "抱歉，没有识别到您的按键。智能客服请按 1，人工服务请按 0，重听请按星号键。";
    if (prompt == "to_ai") return "已为您接通智能客服，请直接说出您的问题。";
    if (prompt == "to_agent") return "正在为您转接人工坐席，请稍候。";
    if (prompt == "agent_joined") return "坐席已接听。";
    if (prompt == "goodbye") return "通话已结束，感谢您的来电。";
    // ai_answer and any unknown prompt have no fixed text and give an empty string.
    return "";
}

} // namespace yanchu::voice
