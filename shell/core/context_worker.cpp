/*
 * Runs the context factory on its own named thread with a fixed stack size and waits for it to
 * end. The job record lives on the caller's stack and only the worker writes to it. Joining before
 * the outcome is read orders the two. The outcome tells a thread that never started apart from a
 * factory that failed or threw.
 */
#include "context_worker.hpp"

#include <cstring>
#include <exception>
#include <pthread.h>

namespace yanchu {
namespace {

struct WorkerJob {
    const ContextFactory* factory;
    ContextOutcome outcome;
};

void* run_worker(void* argument) {
    auto* job = static_cast<WorkerJob*>(argument);
    pthread_setname_np(pthread_self(), kContextWorkerName);
    try {
        auto built = (*job->factory)();
        if (built) {
            job->outcome.status = ContextOutcome::Status::Built;
            job->outcome.context = std::move(built).value();
        } else {
            job->outcome.status = ContextOutcome::Status::CreationFailed;
            job->outcome.reason = built.reason();
        }
    } catch (const std::exception& error) {
        job->outcome.status = ContextOutcome::Status::CreationFailed;
        job->outcome.reason = error.what();
    } catch (...) {
        // Exceptions of any type are caught, so none leaves the thread function.
        job->outcome.status = ContextOutcome::Status::CreationFailed;
        job->outcome.reason = "unknown exception";
    }
    return nullptr;
}

ContextOutcome not_started(int error) {
    ContextOutcome outcome;
    outcome.status = ContextOutcome::Status::WorkerNotStarted;
    outcome.reason = std::strerror(error);
    return outcome;
}

} // namespace

ContextOutcome build_context_on_worker(const ContextFactory& factory) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes)) return not_started(error);
    // Destroys the attributes on every return path after a successful init.
    struct AttributesGuard {
        pthread_attr_t* attributes;
        ~AttributesGuard() { pthread_attr_destroy(attributes); }
    } guard{&attributes};

    if (int error = pthread_attr_setstacksize(&attributes, kContextWorkerStackSize))
        return not_started(error);

    WorkerJob job{&factory, {}};
    pthread_t worker;
    if (int error = pthread_create(&worker, &attributes, &run_worker, &job))
        return not_started(error);
    // Blocks until the worker ends; the job must stay alive until then because the worker writes
    // into it.
    pthread_join(worker, nullptr);
    return std::move(job.outcome);
}

} // namespace yanchu
