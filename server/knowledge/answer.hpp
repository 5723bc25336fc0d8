// How a bot answers from knowledge, whichever stage asks: the best active entry in `scope`
// answers (its hit counted); else the settings' fallback answer is sent and the question is
// recorded as a miss. It always decides.
#pragma once

#include "conversations/pipeline.hpp"
#include "core/search.hpp"

namespace yanchu {

PipelineOutcome answer_from_knowledge(PipelineTurn& turn, const KnowledgeScope& scope);

} // namespace yanchu
