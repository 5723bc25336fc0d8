// Start-up benchmark: time from exec to the first page's DOMContentLoaded, and the memory of
// all of the program's processes once that page has loaded, for the shell and for a bare
// WebKitGTK window loading the same built front end from disk, alternating in one run. Needs a
// display (bench/run provides Xvfb). Prints the medians, their ratios and the aims.
//
//   bench_startup <dist folder> [runs per program, default 15]
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Time after DOMContentLoaded before the memory is read: the first route's chunks load and
// render, and the web process settles, as it would once the page is on the screen.
constexpr long long kSettleNs = 2'500'000'000LL;

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The proportional set size of one process in KiB, from smaps_rollup (0 once it is gone).
long long pss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long long value = 0;
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> value;
            return value;
        }
        rollup.ignore(1 << 16, '\n');
    }
    return 0;
}

// The process and every descendant of it (WebKit's web and network processes), each with
// its command's base name.
std::vector<std::pair<pid_t, std::string>> process_tree(pid_t root) {
    std::map<pid_t, std::pair<pid_t, std::string>> parent_and_name;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid …; the command may hold spaces and parentheses.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        parent_and_name[std::stoi(name)] = {parent, line.substr(open + 1, close - open - 1)};
    }
    std::vector<std::pair<pid_t, std::string>> tree;
    if (const auto found = parent_and_name.find(root); found != parent_and_name.end())
        tree.emplace_back(root, found->second.second);
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent_name] : parent_and_name)
            if (parent_name.first == tree[i].first) tree.emplace_back(pid, parent_name.second);
    return tree;
}

// The kind of a process in the tree, for the breakdown: WebKit names its helpers (the kernel
// keeps the first 15 characters of a command's name).
std::string kind_of(const std::string& command, bool is_root) {
    if (is_root) return "ui";
    if (command.starts_with("WebKitWeb")) return "web";
    if (command.starts_with("WebKitNetwork")) return "network";
    return "other";
}

struct Sample {
    double ms = 0;                         // exec to DOMContentLoaded
    std::map<std::string, double> pss_mib; // per kind of process, and "all"
};

// Starts the program, times exec to DOMContentLoaded, reads the memory of its processes once
// the page has settled, then ends it.
std::optional<Sample> sample(const std::vector<std::string>& argv) {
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

    std::optional<Sample> result;
    std::string buffer;
    const std::string marker = "dom-content-loaded ";
    const long long deadline = started + 60'000'000'000LL;
    while (!result && monotonic_ns() < deadline) {
        pollfd waiting{out[0], POLLIN, 0};
        if (poll(&waiting, 1, 200) <= 0) continue;
        char chunk[1024];
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, n);
        for (std::size_t end; !result && (end = buffer.find('\n')) != std::string::npos;) {
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (line.starts_with(marker))
                result = Sample{(std::stoll(line.substr(marker.size())) - started) / 1e6, {}};
        }
    }
    if (result) {
        // Keep draining the program's output while it settles, so it never blocks on it.
        for (const long long until = monotonic_ns() + kSettleNs; monotonic_ns() < until;) {
            pollfd waiting{out[0], POLLIN, 0};
            char chunk[1024];
            if (poll(&waiting, 1, 100) > 0 && read(out[0], chunk, sizeof chunk) <= 0) break;
        }
        for (const auto& [child, command] : process_tree(pid)) {
            const double mib = pss_kib(child) / 1024.0;
            result->pss_mib[kind_of(command, child == pid)] += mib;
            result->pss_mib["all"] += mib;
        }
    }
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
    std::vector<double> ms;
    std::map<std::string, std::vector<double>> pss_mib;
    void add(const Sample& sample) {
        ms.push_back(sample.ms);
        for (const char* kind : {"all", "ui", "web", "network", "other"}) {
            const auto found = sample.pss_mib.find(kind);
            pss_mib[kind].push_back(found == sample.pss_mib.end() ? 0 : found->second);
        }
    }
};

void print_aim(const char* what, double ratio, double aim) {
    std::printf("  %-24s %8.3f  (aim: at most %.2f, %s)\n", what, ratio, aim,
                ratio <= aim ? "met" : "missed");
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
    sample(shell);
    sample(bare);

    Figures shell_figures, bare_figures;
    for (int i = 0; i < runs; ++i) {
        // Alternate, and swap who goes first, so drift over the run hits both alike.
        const bool shell_first = i % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool is_shell = (turn == 0) == shell_first;
            const auto taken = sample(is_shell ? shell : bare);
            if (!taken) {
                std::fprintf(stderr, "bench_startup: %s did not reach DOMContentLoaded\n",
                             is_shell ? "the shell" : "the bare window");
                return 1;
            }
            (is_shell ? shell_figures : bare_figures).add(*taken);
        }
    }

    const auto& [shell_ms, bare_ms] = std::tie(shell_figures.ms, bare_figures.ms);
    std::printf("start-up to DOMContentLoaded, median of %d runs each\n", runs);
    std::printf("  shell (asset table)      %8.1f ms  (min %.1f, max %.1f)\n", median(shell_ms),
                *std::min_element(shell_ms.begin(), shell_ms.end()),
                *std::max_element(shell_ms.begin(), shell_ms.end()));
    std::printf("  bare WebKitGTK (disk)    %8.1f ms  (min %.1f, max %.1f)\n", median(bare_ms),
                *std::min_element(bare_ms.begin(), bare_ms.end()),
                *std::max_element(bare_ms.begin(), bare_ms.end()));
    print_aim("ratio shell / bare", median(shell_ms) / median(bare_ms), 0.90);

    std::printf("memory (PSS of every process) %.1f s after DOMContentLoaded, median MiB\n",
                kSettleNs / 1e9);
    std::printf("  %-22s %8s %8s %8s %8s\n", "", "all", "ui", "web", "network");
    for (const auto& [name, figures] : {std::pair{"shell (asset table)", &shell_figures},
                                        {"bare WebKitGTK (disk)", &bare_figures}})
        std::printf("  %-22s %8.1f %8.1f %8.1f %8.1f\n", name, median(figures->pss_mib["all"]),
                    median(figures->pss_mib["ui"]), median(figures->pss_mib["web"]),
                    median(figures->pss_mib["network"]));
    print_aim("ratio shell / bare",
              median(shell_figures.pss_mib["all"]) / median(bare_figures.pss_mib["all"]), 0.85);
    return 0;
}
