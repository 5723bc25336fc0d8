// The language-model provider: an OpenAI-compatible chat-completions client switched on by the
// service options --llm-url, --llm-key and --llm-model. Without them available() is false and
// every feature uses its honest local method instead, and says so where a user reads the result.
#pragma once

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
// Blocking (outbound HTTP): call from off-thread work or a job.
ModelAnswer ask_language_model(const std::vector<ChatTurn>& turns, int timeout_ms = 20000);

struct LanguageModelOptions {
    std::string url; // base, e.g. http://127.0.0.1:9000/v1
    std::string key;
    std::string model;
};
void configure_language_model(const LanguageModelOptions& options);

} // namespace yanchu
