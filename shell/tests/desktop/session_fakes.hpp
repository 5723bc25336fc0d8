#pragma once

// Stand-ins for the desktop's services on a private session bus: a StatusNotifierWatcher
// (the panel's side of the tray) and a notification server. Both run on the test's main
// context and record what the shell sends them.

#include <functional>
#include <gio/gio.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace yanchu::testing {

// Spins the default main context until `done` holds or `timeout_ms` has passed.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// A method call on the session bus that keeps the test's own services answering meanwhile.
struct CallResult {
    GVariant* reply = nullptr; // owned; null on error
    std::string error;
    explicit operator bool() const { return reply != nullptr; }
};
CallResult call_on_bus(GDBusConnection* bus, const std::string& destination, const char* path,
                       const char* interface, const char* method, GVariant* parameters,
                       int timeout_ms = 20000);

class StatusNotifierWatcherFake {
  public:
    explicit StatusNotifierWatcherFake(GDBusConnection* bus);
    ~StatusNotifierWatcherFake();

    // Whether the bus has given us the watcher's name.
    bool owns_name() const { return owns_name_; }

    struct Item {
        std::string sender;
        std::string service;
    };
    const std::vector<Item>& items() const { return items_; }

    // Bus name and object path of the last registered item, as a host would resolve them.
    std::string item_bus_name() const;
    std::string item_path() const;

  private:
    static void on_call(GDBusConnection*, const char* sender, const char*, const char*,
                        const char* method, GVariant* parameters, GDBusMethodInvocation* call,
                        gpointer self);
    static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*,
                            const char* property, GError**, gpointer self);

    GDBusConnection* bus_;
    GDBusNodeInfo* info_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
    bool owns_name_ = false;
    std::vector<Item> items_;
};

class NotificationServerFake {
  public:
    explicit NotificationServerFake(GDBusConnection* bus);
    ~NotificationServerFake();

    bool owns_name() const { return owns_name_; }

    struct Notification {
        std::string app_name;
        std::string app_icon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;
        std::map<std::string, std::string> hints; // each value printed as GVariant text,
                                                  // except image-data (below)
        int expire_timeout = 0;
        struct Image {
            int width = 0, height = 0, rowstride = 0;
            bool has_alpha = false;
            int bits_per_sample = 0, channels = 0;
            std::size_t bytes = 0;
            bool opaque_somewhere = false; // some pixel has a non-zero alpha
        };
        std::optional<Image> image; // the image-data hint, when it is there and well-typed
    };
    const std::vector<Notification>& received() const { return received_; }

    // Whether the server says it reads markup in bodies (GetCapabilities "body-markup").
    void set_reads_markup(bool reads) { reads_markup_ = reads; }

  private:
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* call, gpointer self);

    GDBusConnection* bus_;
    GDBusNodeInfo* info_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
    bool owns_name_ = false;
    bool reads_markup_ = true;
    std::vector<Notification> received_;
};

// A started copy of the shell's test-probe build (the test page, or with "--front-end" the
// real front end) with its own temporary home, on the test's bus and display.
class ShellProcess {
  public:
    enum class Display { Shared, None };

    explicit ShellProcess(const std::string& home, Display display = Display::Shared,
                          const std::vector<std::string>& arguments = {});
    ~ShellProcess();
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    bool running() const { return process_ && !exited_; }
    // The exit status once the process has ended within `timeout_ms`.
    std::optional<int> wait_for_exit(int timeout_ms);

  private:
    GSubprocess* process_ = nullptr;
    bool exited_ = false;
};

// A web server on 127.0.0.1 for pages from another origin: each path answers with the HTML
// given for it (or a plain page), and every requested path is recorded.
class LocalWebServer {
  public:
    explicit LocalWebServer(std::map<std::string, std::string> pages);
    ~LocalWebServer();

    std::string url(const std::string& path) const;
    const std::vector<std::string>& requested() const { return requested_; }

  private:
    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                gpointer self);

    GSocketService* service_ = nullptr;
    guint16 port_ = 0;
    std::map<std::string, std::string> pages_;
    std::vector<std::string> requested_;
};

} // namespace yanchu::testing
