/*
 * Keeps the configured chat-completions endpoint and asks it for answers without holding a thread.
 * configure_language_model() stores the options under a mutex, and each call works on its own copy
 * taken through current(), so reconfiguring does not alter a request already built.
 * ask_language_model() builds the JSON request and hands it to send_outbound(). answer_of() then
 * turns the reply into a ModelAnswer that carries either text or an error message.
 */
#include "core/language_model.hpp"

#include "core/outbound_http.hpp"
#include "core/outside_input.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

namespace yanchu {

namespace {

// Guards configured, which configure_language_model() writes and current() copies.
std::mutex options_mutex;
LanguageModelOptions configured;

LanguageModelOptions current() {
    std::lock_guard lock(options_mutex);
    return configured;
}

// What the reply's error says: the status and the service's own message, never the request
// (which carries the key).
std::string failure_of(const OutboundResponse& r) {
    if (!r.error.empty()) return "语言模型服务不可用：" + r.error;
    // When there is no transport error, the message reports the status. It also adds the service's
    // error.message, cut to its first 300 bytes, when the body carries one.
    std::string text = "语言模型服务返回 HTTP " + std::to_string(r.status);
    auto body = parse_outside_json(r.body);
    if (body.is_object() && body.contains("error") && body["error"].is_object() &&
        body["error"].contains("message") && body["error"]["message"].is_string())
        text += "：" + body["error"]["message"].get<std::string>().substr(0, 300);
    return text;
}

// The answer's text from a chat-completions reply, or why there is none.
ModelAnswer answer_of(const OutboundResponse& r) {
    ModelAnswer answer;
    if (!r.ok()) {
        answer.error = failure_of(r);
        return answer;
    }
    auto body = parse_outside_json(r.body);
    const nlohmann::json* content = nullptr;
    // Only the first choice's message.content is read, and only when it is a string. Any other
    // shape gives the unrecognised-format error.
    if (body.is_object() && body.contains("choices") && body["choices"].is_array() &&
        !body["choices"].empty()) {
        const auto& choice = body["choices"][0];
        if (choice.is_object() && choice.contains("message") && choice["message"].is_object() &&
            choice["message"].contains("content") && choice["message"]["content"].is_string())
            content = &choice["message"]["content"];
    }
    if (!content) {
        answer.error = "语言模型服务的回答格式无法识别";
        return answer;
    }
    answer.text = content->get<std::string>();
    // A reply of only whitespace counts as no answer. The text is cleared so callers see only the
    // error.
    if (answer.text.find_first_not_of(" \t\r\n") == std::string::npos) {
        answer.text.clear();
        answer.error = "语言模型没有给出回答";
    }
    return answer;
}

} // namespace

void configure_language_model(const LanguageModelOptions& options) {
    std::lock_guard lock(options_mutex);
    configured = options;
    while (configured.url.ends_with('/'))
        configured.url.pop_back();
}

bool language_model_available() {
    LanguageModelOptions o = current();
    return !o.url.empty() && !o.model.empty();
}

void ask_language_model(std::int64_t tenant_id, const std::vector<ChatTurn>& turns,
                        std::function<void(ModelAnswer)> done, int timeout_ms) {
    LanguageModelOptions o = current();
    // Without a URL or a model, done runs at once, on the caller's thread, with an error instead
    // of a request being sent.
    if (o.url.empty() || o.model.empty()) return done(ModelAnswer{"", "未配置语言模型"});
    nlohmann::json messages = nlohmann::json::array();
    for (const ChatTurn& t : turns)
        messages.push_back({{"role", t.role}, {"content", t.content}});
    OutboundRequest request;
    request.method = "POST";
    request.url = o.url + "/chat/completions";
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    // The Authorization header is sent only when a key is configured.
    if (!o.key.empty()) request.headers.emplace_back("Authorization", "Bearer " + o.key);
    request.body =
        nlohmann::json{{"model", o.model}, {"messages", messages}, {"stream", false}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.timeout_ms = timeout_ms;
    // 2 << 20 is 2 MiB, the cap passed for the reply's size.
    request.max_response_bytes = 2 << 20;
    request.tenant_id = tenant_id;
    // The reply is converted by answer_of() inside the callback, so done receives a ModelAnswer on
    // both success and failure.
    send_outbound(std::move(request),
                  [done = std::move(done)](OutboundResponse r) { done(answer_of(r)); });
}

} // namespace yanchu
