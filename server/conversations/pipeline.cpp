/*
 * Holds the registered pipeline stages in five fixed slots, one per PipelineStage value, and the
 * single visitor text check, each filled by a static registration object before the pipeline runs.
 * run_pipeline walks the slots in order, skips empty ones and returns the first outcome that is
 * not pass.
 */
#include "conversations/pipeline.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace yanchu {

namespace {

constexpr std::size_t kStageCount = 5;

// A function-local static, so registrations made by other files' static initialisers find the
// array built whatever the initialisation order.
std::array<PipelineStageFn, kStageCount>& stages() {
    static std::array<PipelineStageFn, kStageCount> all;
    return all;
}

VisitorTextCheck& text_check() {
    static VisitorTextCheck check;
    return check;
}

} // namespace

RegisterVisitorTextCheck::RegisterVisitorTextCheck(VisitorTextCheck check) {
    if (text_check()) {
        std::fprintf(stderr, "yanchu-server: visitor text check registered twice\n");
        std::abort();
    }
    text_check() = std::move(check);
}

VisitorTextVerdict check_visitor_text(App& app, const Conversation& c, const std::string& text) {
    if (!text_check()) return {};
    return text_check()(app, c, text);
}

RegisterPipelineStage::RegisterPipelineStage(PipelineStage stage, PipelineStageFn fn) {
    // Stage values start at 1, so ai_answering lands in slot 0 and global (5) in slot 4.
    auto slot = static_cast<std::size_t>(stage) - 1;
    // Two stages in one slot would run in link order, which nobody chose: stop at start-up.
    if (stages()[slot]) {
        std::fprintf(stderr, "yanchu-server: pipeline stage %zu registered twice\n", slot + 1);
        std::abort();
    }
    stages()[slot] = std::move(fn);
}

PipelineOutcome run_pipeline(PipelineTurn& turn) {
    for (const PipelineStageFn& stage : stages()) {
        if (!stage) continue;
        PipelineOutcome outcome = stage(turn);
        if (outcome.kind != PipelineOutcome::Kind::pass) return outcome;
    }
    return {};
}

} // namespace yanchu
