#pragma once

#include "generated_context.hpp"
#include "result.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace yanchu {

// The context is built on a thread of its own with exactly this much stack.
inline constexpr std::size_t kContextWorkerStackSize = 8 * 1024 * 1024;
inline constexpr const char* kContextWorkerName = "generated-ctx";

using ContextFactory = std::function<Result<GeneratedContext>()>;

struct ContextOutcome {
    enum class Status { Built, WorkerNotStarted, CreationFailed };
    Status status = Status::CreationFailed;
    std::optional<GeneratedContext> context;
    std::string reason;
};

// Runs `factory` on the context worker and blocks until it has finished. A factory that
// throws counts as a failed creation.
ContextOutcome build_context_on_worker(const ContextFactory& factory);

} // namespace yanchu
