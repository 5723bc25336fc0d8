/*
 * Starts and drives processes for the shell's window tests. XServer launches Xvfb on a display
 * number that Xvfb picks, and keeps one Xlib connection to it for fake key presses and for
 * counting new windows; top_levels reads geometry, title, PID and minimum size of each child of
 * the root. Program spawns a command in its own process group with stdout and stderr on
 * nonblocking pipes, and its wait methods poll those pipes, splitting standard output into lines
 * and accumulating standard error. shell_environment gives the child a private home and the
 * display.
 */
#include "x_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace yanchu::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers borrow the strings' storage, so the strings must stay alive until the spawn call;
// the trailing null ends the argv or envp list.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const auto& s : strings)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

std::optional<std::string> text_property(Display* display, Window window, const char* name) {
    Atom property = XInternAtom(display, name, False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // Reads up to 4096 32-bit units of any type without deleting the property; a missing property
    // returns no data and yields nullopt.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::optional<std::string> text;
    // Only 8-bit UTF8_STRING or STRING values count; any other type gives nullopt after the data
    // is freed.
    if ((type == utf8 || type == XA_STRING) && format == 8)
        text = std::string(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

std::optional<long> pid_property(Display* display, Window window) {
    Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success ||
        !data || count == 0)
        return std::nullopt;
    // Xlib returns format-32 items as longs, so the value is read as unsigned long whatever the
    // server's word size.
    const long pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
    return pid;
}

} // namespace

XServer::XServer() {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    // With -displayfd, Xvfb writes the display number it chose, ending in a newline, to this
    // inherited descriptor.
    const std::string fd = std::to_string(pipe_fds[1]);
    const std::vector<std::string> argv = {"Xvfb",         "-displayfd", fd,    "-screen", "0",
                                           "1920x1080x24", "-nolisten",  "tcp", "-noreset"};
    auto args = c_strings(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that, if Xvfb dies, the read sees end of file instead of
    // waiting out the deadline.
    close(pipe_fds[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(pipe_fds[0]);
        return;
    }
    std::string number;
    pollfd waiting{pipe_fds[0], POLLIN, 0};
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Collects characters until a newline, end of file or 20 s; "99\n" gives ":99". Nothing read
    // leaves name_ empty and display_ unopened.
    while (Clock::now() < deadline && poll(&waiting, 1, 200) >= 0) {
        char c;
        if ((waiting.revents & (POLLIN | POLLHUP)) == 0) continue;
        if (read(pipe_fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    close(pipe_fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
}

XServer::~XServer() {
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

void XServer::watch_for_new_windows() {
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    // Discards events already queued, so new_windows counts only what happens from here on.
    XSync(display_, True);
}

int XServer::new_windows() {
    XSync(display_, False);
    int created = 0;
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        // A window that is created and then mapped counts twice.
        if (event.type == CreateNotify || event.type == MapNotify) ++created;
    }
    return created;
}

void XServer::press_ctrl(unsigned long window, const char* key) {
    // Focus is set first because the fake keys go to the focused window.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key));
    // Control down, key down, key up, control up: this order makes a Ctrl+key chord.
    XTestFakeKeyEvent(display_, control, True, 0);
    XTestFakeKeyEvent(display_, code, True, 0);
    XTestFakeKeyEvent(display_, code, False, 0);
    XTestFakeKeyEvent(display_, control, False, 0);
    XSync(display_, False);
}

std::vector<TopLevel> top_levels(Display* display) {
    XSync(display, False);
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned int count = 0;
    std::vector<TopLevel> out;
    // Only direct children of the root are inspected; deeper windows are not listed.
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return out;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        TopLevel top;
        top.id = children[i];
        // _NET_WM_NAME is preferred, WM_NAME is the fallback and an empty title the last resort;
        // both lookups run because value_or's argument is always evaluated.
        top.title = text_property(display, children[i], "_NET_WM_NAME")
                        .value_or(text_property(display, children[i], "WM_NAME").value_or(""));
        top.x = attributes.x;
        top.y = attributes.y;
        top.width = attributes.width;
        top.height = attributes.height;
        top.viewable = attributes.map_state == IsViewable;
        top.pid = pid_property(display, children[i]);
        XSizeHints hints{};
        long supplied = 0;
        // The minimum size keeps TopLevel's defaults unless the hints include PMinSize.
        if (XGetWMNormalHints(display, children[i], &hints, &supplied) &&
            (hints.flags & PMinSize)) {
            top.min_width = hints.min_width;
            top.min_height = hints.min_height;
        }
        out.push_back(top);
    }
    if (children) XFree(children);
    return out;
}

Program::Program(const std::vector<std::string>& argv,
                 const std::vector<std::string>& environment) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own, so terminating it also ends a wrapper's children.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child lead a new group whose id equals its pid, which is why terminate
    // signals -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
    auto args = c_strings(argv);
    auto env = c_strings(environment);
    // posix_spawnp searches the calling process's PATH for argv[0], not the PATH in the given
    // environment.
    if (posix_spawnp(&pid_, argv[0].c_str(), &actions, &attributes, args.data(), env.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_ = out_pipe[0];
    err_ = err_pipe[0];
    // Nonblocking ends let read_available drain each pipe until read fails with EAGAIN instead of
    // blocking.
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
}

Program::~Program() {
    terminate();
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

void Program::terminate() {
    // Does nothing once an exit is recorded; otherwise sends SIGTERM to the whole group, and
    // SIGKILL if it is still running after 5 s, then waits another 5 s.
    if (pid_ <= 0 || status_) return;
    kill(-pid_, SIGTERM);
    if (!wait_for_exit(std::chrono::seconds(5))) {
        kill(-pid_, SIGKILL);
        wait_for_exit(std::chrono::seconds(5));
    }
}

void Program::read_available(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // Waits for either pipe to become readable, then drains both; a trailing partial line stays in
    // pending_ until its newline arrives.
    if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out_, buffer, sizeof buffer)) > 0) {
        pending_.append(buffer, n);
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            lines_.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
    }
    while ((n = read(err_, buffer, sizeof buffer)) > 0)
        errors_.append(buffer, n);
}

std::optional<std::string> Program::wait_for_line(const std::string& prefix,
                                                  std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Each call scans from the first line, so a line returned by an earlier call can match again.
    std::size_t seen = 0;
    for (;;) {
        for (; seen < lines_.size(); ++seen)
            if (lines_[seen].starts_with(prefix)) return lines_[seen].substr(prefix.size());
        if (Clock::now() >= deadline) return std::nullopt;
        read_available(std::chrono::milliseconds(100));
    }
}

std::optional<int> Program::wait_for_exit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            read_available(std::chrono::milliseconds(0));
            // A death by signal maps to 128 plus the signal number, so SIGTERM (15) gives 143.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        read_available(std::chrono::milliseconds(50));
    }
}

std::string Program::error_output() {
    read_available(std::chrono::milliseconds(0));
    return errors_;
}

std::vector<std::string> shell_environment(const XServer& server, const std::string& home) {
    std::vector<std::string> environment = {
        "DISPLAY=" + server.name(),
        "HOME=" + home,
        "XDG_DATA_HOME=" + home + "/data",
        "XDG_CACHE_HOME=" + home + "/cache",
        "XDG_CONFIG_HOME=" + home + "/config",
        "XDG_RUNTIME_DIR=" + home + "/runtime",
        "WEBKIT_DISABLE_COMPOSITING_MODE=1",
        "NO_AT_BRIDGE=1",
    };
    // The runtime folder is created owner-only (0700).
    std::filesystem::create_directories(home + "/runtime");
    std::filesystem::permissions(home + "/runtime", std::filesystem::perms::owner_all);
    for (const char* keep : {"PATH", "LANG", "LC_ALL"})
        if (const char* value = std::getenv(keep))
            environment.push_back(std::string(keep) + "=" + value);
    return environment;
}

std::string make_temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "yanchu-shell-XXXXXX").string();
    // mkdtemp replaces the six X characters in place; on failure an empty string is returned,
    // which SetUp checks.
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

} // namespace yanchu::testing
