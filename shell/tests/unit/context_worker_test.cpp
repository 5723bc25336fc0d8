/*
 * Runs generated-context creation through build_context_on_worker and checks what the worker
 * thread looks like from inside: a thread other than the caller, with the expected name and
 * exactly 8 MiB of stack. A failing Result and an escaping exception both come back as
 * CreationFailed carrying their message. The fatal-error helpers are checked as well: a context
 * failure exits with status 101 on a single line, and the other errors use some failing status
 * other than 0 and 101.
 */
#include "core/context_worker.hpp"
#include "core/fatal.hpp"

#include <array>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdexcept>

namespace yanchu {
namespace {

// The same 16 zero bytes serve as a 2 by 2 icon, which assembles, and as a 32 by 32 one, which
// must be rejected.
constexpr std::array<std::uint8_t, 16> kTinyIcon{};
const Configuration kConfiguration = [] {
    // Static, so the window list outlives the lambda that stores it in the configuration.
    static constexpr std::array kWindows = {WindowDefinition{.label = "main", .route = "/admin"}};
    Configuration configuration{};
    configuration.windows = kWindows;
    return configuration;
}();

Result<GeneratedContext> tiny_context() {
    return assemble_context(kConfiguration, WindowIcon{2, 2, kTinyIcon}, AssetTableData{});
}

TEST(ContextWorker, BuildsOnAThreadWithExactlyEightMebibytesOfStack) {
    std::size_t stack_size = 0;
    // 16 bytes, the most a thread name can take on Linux including its terminating NUL.
    char name[16] = {};
    bool on_main_thread = true;
    const pthread_t caller = pthread_self();

    // The lambda fills the locals by reference; they are read only after build_context_on_worker
    // has returned.
    const auto outcome = build_context_on_worker([&]() -> Result<GeneratedContext> {
        pthread_attr_t attributes;
        // pthread_getattr_np is a GNU extension that reports the attributes of a running thread,
        // including its real stack size.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        pthread_getname_np(pthread_self(), name, sizeof name);
        on_main_thread = pthread_equal(caller, pthread_self());
        return tiny_context();
    });

    ASSERT_EQ(outcome.status, ContextOutcome::Status::Built) << outcome.reason;
    ASSERT_TRUE(outcome.context.has_value());
    EXPECT_EQ(outcome.context->window("main")->route, "/admin");
    // 8 MiB is 8 * 1024 * 1024 = 8388608 bytes.
    EXPECT_EQ(stack_size, 8u * 1024 * 1024);
    EXPECT_STREQ(name, kContextWorkerName);
    EXPECT_FALSE(on_main_thread);
}

TEST(ContextWorker, ReportsAFailedCreationWithItsReason) {
    const auto failed =
        build_context_on_worker([] { return Result<GeneratedContext>(fail("no assets")); });
    EXPECT_EQ(failed.status, ContextOutcome::Status::CreationFailed);
    EXPECT_EQ(failed.reason, "no assets");
    EXPECT_FALSE(failed.context.has_value());

    const auto thrown = build_context_on_worker(
        []() -> Result<GeneratedContext> { throw std::runtime_error("table corrupt"); });
    EXPECT_EQ(thrown.status, ContextOutcome::Status::CreationFailed);
    EXPECT_EQ(thrown.reason, "table corrupt");
}

TEST(GeneratedContext, RejectsAnIconOfTheWrongSize) {
    const auto context =
        assemble_context(kConfiguration, WindowIcon{32, 32, kTinyIcon}, AssetTableData{});
    EXPECT_FALSE(context.ok());
}

TEST(FatalErrors, ContextFailureIsOneLineAndStatus101) {
    const auto error = context_creation_failed("bad\nicon");
    EXPECT_EQ(error.status, 101);
    const auto line = fatal_line(error);
    // The first newline must be the last character, so the newline inside "bad\nicon" cannot
    // survive as a line break.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_NE(line.find("generated context failed during its creation"), std::string::npos);
}

TEST(FatalErrors, OtherFatalErrorsUseAFailureStatusOtherThan101) {
    // Each of the three kinds must fail without sharing 101, which marks a context failure.
    for (const auto& error :
         {worker_not_started("EAGAIN"), running_failed("x"), setup_failed("y")}) {
        EXPECT_NE(error.status, 0);
        EXPECT_NE(error.status, 101);
    }
    EXPECT_TRUE(worker_not_started("EAGAIN").message.starts_with(
        "unable to create thread with 8MiB stack"));
}

} // namespace
} // namespace yanchu
