// The language-model provider: an OpenAI-compatible chat-completions client switched on by the
// service options --llm-url, --llm-key and --llm-model. Without them available() is false and
// every feature uses its honest local method instead, and says so where a user reads the result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace yanchu {

struct ChatTurn {
    std::string role; // system, user, assistant
    std::string content;
};

struct ModelAnswer {
    std::string text;
    std::string error; // non-empty: the call failed; use the local method
};

bool language_model_available();
// Asks through the outbound client for the company `tenant_id`, holding no thread while it
// waits; `done` runs once on the service thread.
void ask_language_model(std::int64_t tenant_id, const std::vector<ChatTurn>& turns,
                        std::function<void(ModelAnswer)> done, int timeout_ms = 20000);

struct LanguageModelOptions {
    std::string url; // base, e.g. http://127.0.0.1:9000/v1
    std::string key;
    std::string model;
};
void configure_language_model(const LanguageModelOptions& options);

} // namespace yanchu
