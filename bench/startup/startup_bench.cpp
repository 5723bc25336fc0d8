// Start-up benchmark: time from exec to the first page's DOMContentLoaded, for the shell and
// for a bare WebKitGTK window loading the same built front end from disk, alternating in one
// run. Needs a display (bench/run provides Xvfb). Prints the medians and their ratio.
//
//   bench_startup <dist folder> [runs per program, default 15]
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Starts the program, returns exec-to-DOMContentLoaded in milliseconds, then ends it.
std::optional<double> time_to_dom_content_loaded(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid;
    const long long started = monotonic_ns();
    const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }

    std::optional<double> elapsed;
    std::string buffer;
    const std::string marker = "dom-content-loaded ";
    const long long deadline = started + 60'000'000'000LL;
    while (!elapsed && monotonic_ns() < deadline) {
        pollfd waiting{out[0], POLLIN, 0};
        if (poll(&waiting, 1, 200) <= 0) continue;
        char chunk[1024];
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, n);
        for (std::size_t end; !elapsed && (end = buffer.find('\n')) != std::string::npos;) {
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (line.starts_with(marker))
                elapsed = (std::stoll(line.substr(marker.size())) - started) / 1e6;
        }
    }
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_startup <dist folder> [runs]\n");
        return 2;
    }
    const std::string dist = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
    const std::vector<std::string> shell = {SHELL_EXECUTABLE, "--probe"};
    const std::vector<std::string> bare = {BARE_EXECUTABLE, dist};

    // One discarded run each warms the page cache and WebKit's own caches.
    time_to_dom_content_loaded(shell);
    time_to_dom_content_loaded(bare);

    std::vector<double> shell_ms, bare_ms;
    for (int i = 0; i < runs; ++i) {
        // Alternate, and swap who goes first, so drift over the run hits both alike.
        const bool shell_first = i % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool is_shell = (turn == 0) == shell_first;
            const auto ms = time_to_dom_content_loaded(is_shell ? shell : bare);
            if (!ms) {
                std::fprintf(stderr, "bench_startup: %s did not reach DOMContentLoaded\n",
                             is_shell ? "the shell" : "the bare window");
                return 1;
            }
            (is_shell ? shell_ms : bare_ms).push_back(*ms);
        }
    }

    const double shell_median = median(shell_ms);
    const double bare_median = median(bare_ms);
    std::printf("start-up to DOMContentLoaded, median of %d runs each\n", runs);
    std::printf("  shell (asset table)      %8.1f ms  (min %.1f, max %.1f)\n", shell_median,
                *std::min_element(shell_ms.begin(), shell_ms.end()),
                *std::max_element(shell_ms.begin(), shell_ms.end()));
    std::printf("  bare WebKitGTK (disk)    %8.1f ms  (min %.1f, max %.1f)\n", bare_median,
                *std::min_element(bare_ms.begin(), bare_ms.end()),
                *std::max_element(bare_ms.begin(), bare_ms.end()));
    std::printf("  ratio shell / bare       %8.3f  (aim: at most 1.1)\n",
                shell_median / bare_median);
    return 0;
}
