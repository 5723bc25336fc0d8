// The one path a visitor's text message takes to its answer while the bot holds the
// conversation. The stages run in this order, and the first that decides ends the message's
// journey:
//
//   1. ai_answering    a company whose AI answering is switched off sends every enquiry to a
//                      human (settings/)
//   2. transfer_rules  the company's transfer-to-human rules (explicit request, negative
//                      emotion, emergency and safety), by priority
//   3. flows           the company's published flows (see flows/ for which flow runs)
//   4. bot_routing     a bot of the conversation's channel: trigger keyword, else the channel's
//                      default bot; it answers only from its own knowledge
//   5. global          the global knowledge, else the fallback answer
//
// Before anything is stored, the visitor's text passes the registered text check (the
// company's sensitive words), which may refuse it. Each stage lives in its area's folder and
// registers itself for its slot:
//
//   const yanchu::RegisterPipelineStage rules{PipelineStage::transfer_rules, apply_rules};
#pragma once

#include "conversations/store.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace yanchu {

struct App;
namespace db {
class Database;
}

enum class PipelineStage {
    ai_answering = 1,
    transfer_rules = 2,
    flows = 3,
    bot_routing = 4,
    global = 5,
};

struct PipelineTurn {
    App& app;
    const Conversation& conversation;
    std::string lang; // zh or en
    std::string text; // the visitor's message
};

struct PipelineOutcome {
    enum class Kind {
        pass,     // this stage does not decide; the next one runs
        answer,   // send `text` as the bot's answer (from `knowledge_id` when set)
        transfer, // hand the conversation to a human for `trigger` (`reason` is shown in logs)
        handled,  // the stage already sent what it had to (a flow's messages, a held run)
    };
    Kind kind = Kind::pass;
    std::string text;
    std::optional<std::int64_t> knowledge_id;
    std::string trigger; // manual, explicit_request, negative_emotion, emergency_safety, flow
    std::string reason;
    std::optional<std::int64_t> rule_id;
};

using PipelineStageFn = std::function<PipelineOutcome(PipelineTurn&)>;

struct RegisterPipelineStage {
    RegisterPipelineStage(PipelineStage stage, PipelineStageFn fn);
};

// The check of a visitor's text before it is stored or delivered.
struct VisitorTextVerdict {
    bool refused = false; // nothing is stored or delivered; the visitor is told `notice`
    std::string notice;
    // Runs in the storing transaction with the new message's id (marks a flagged message).
    std::function<void(db::Database&, std::int64_t message_id)> on_stored;
};

using VisitorTextCheck =
    std::function<VisitorTextVerdict(App&, const Conversation&, const std::string& text)>;

struct RegisterVisitorTextCheck {
    explicit RegisterVisitorTextCheck(VisitorTextCheck check);
};

// Without a registered check every text passes.
VisitorTextVerdict check_visitor_text(App& app, const Conversation& c, const std::string& text);

// Runs the stages in order; `pass` from all of them never happens because `global` always
// answers.
PipelineOutcome run_pipeline(PipelineTurn& turn);

} // namespace yanchu
