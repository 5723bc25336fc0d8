#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Xlib stays out of this header: its macros (None, Status, ...) collide with GoogleTest.
struct _XDisplay;

namespace yanchu::testing {

// A private X server (Xvfb) for one test, so tests never see each other's windows.
class XServer {
  public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool ok() const { return display_ != nullptr; }
    const std::string& name() const { return name_; }
    _XDisplay* display() const { return display_; }

    // Starts counting windows that get created or mapped on this server.
    void watch_for_new_windows();
    // Windows created or mapped since the watch started.
    int new_windows();

    // Gives `window` the keyboard focus and presses Ctrl with the key named `key` ("q", "w").
    void press_ctrl(unsigned long window, const char* key);

  private:
    pid_t pid_ = -1;
    std::string name_;
    _XDisplay* display_ = nullptr;
};

struct TopLevel {
    unsigned long id = 0;
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    std::optional<long> pid;
    int min_width = 0, min_height = 0;
};

// Direct children of the root window (without a window manager, the application windows).
std::vector<TopLevel> top_levels(_XDisplay* display);

// A started program with its output collected line by line.
class Program {
  public:
    Program(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for a stdout line starting with `prefix`; the rest of that line.
    std::optional<std::string> wait_for_line(const std::string& prefix,
                                             std::chrono::milliseconds timeout);
    // Waits for the exit; the status, or nothing on time-out.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    const std::vector<std::string>& lines() const { return lines_; }
    std::string error_output();
    void terminate();

  private:
    void read_available(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    std::string errors_;
    std::optional<int> status_;
};

// The environment of a launched shell: this X server and a private data and runtime folder.
std::vector<std::string> shell_environment(const XServer& server, const std::string& home);
std::string make_temp_folder();

} // namespace yanchu::testing
