// What happens on a live call, whichever way it is driven: the console opening or simulating a
// call, the customer speaking, an agent taking it, hanging up, and the quality check after it.
// Each operation is one transaction; a state the call flow (voice/call_flow.hpp) does not allow
// is refused with 409, and the gateway's prompts go into the transcript.
#pragma once

#include "voice/calls.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace yanchu {

struct App;

// A call the console starts. Inbound: the gateway answers (greeting, then the menu). Outbound:
// the gateway dials; with `agent` chosen the agent is on the line once the customer picks up,
// else the AI speaks. 422 for an agent of another company. Answers the call's id.
std::int64_t open_call(App& app, std::int64_t tenant_id, const std::string& phone,
                       const std::string& channel, std::optional<std::int64_t> agent);

// An inbound call on the simulated gateway; `first_words` (may be empty) are spoken over the
// menu, which takes the caller to the AI at once. Answers the call's id and the console's tip.
struct SimulatedCall {
    std::int64_t id = 0;
    std::string tip;
};
SimulatedCall open_simulated_call(db::Database& db, std::int64_t tenant_id,
                                  const std::string& phone, const std::string& first_words);

// The customer said something (simulated speech); the AI answers from the company's knowledge
// when the call is with it.
void customer_speaks(db::Database& db, VoiceCall& call, const std::string& text);

// An agent takes a call handed over to a person; the first agent wins, the others get 409.
void take_call(db::Database& db, VoiceCall& call, std::int64_t agent_id);

// Hangs up, records the duration and queues the quality check; then the gateway hangs up.
void end_call(App& app, VoiceCall& call);

// Checks an ended call again; 409 while it is live or being checked.
void recheck_call(db::Database& db, const VoiceCall& call);

// The text of one of the call's AI answers, to be read aloud.
std::optional<std::string> ai_segment_text(db::Database& db, const VoiceCall& call,
                                           std::int64_t segment_id);

} // namespace yanchu
