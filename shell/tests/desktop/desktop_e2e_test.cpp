// End to end on the desktop: the shell with its compiled-in front end (the test-probe build
// started with --front-end: the released assembly plus the probe that scripts the page) talks
// to the reference service, an agent signs in, and a visitor queues and writes. What the
// desktop shows is read where the desktop reads it: the tray item's tooltip on the bus and
// the notification server's Notify calls.
#include "desktop_shell_fixture.hpp"

#include <csignal>
#include <libsoup/soup.h>

namespace yanchu::testing {
namespace {

// The reference service on a free loopback port with a fresh database and the demo data.
class Service {
  public:
    // The constructor returns only once the service has printed its listening line or closed its
    // output, or the 60000 wait has run out. If base() is still empty, the test stops at its first
    // assertion.
    Service() {
        g_autofree char* data = g_dir_make_tmp("yanchu-desktop-e2e-XXXXXX", nullptr);
        // Copied before g_autofree frees the buffer; argv and the destructor's rm both use data_.
        data_ = data;
        // Only stdout is piped, because that is where the listening line is read from.
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
        // The test signs in and starts its chat faster than people would.
        const char* argv[] = {YANCHU_SERVER_BINARY, "--port", "0", "--data-dir", data_.c_str(),
                              "--demo", "--web-root", YANCHU_WEB_DIST, "--unlimited-address",
                              "127.0.0.1", nullptr};
        GError* error = nullptr;
        // On failure process_ stays null, no reading starts and base_ stays empty.
        process_ = g_subprocess_launcher_spawnv(launcher, argv, &error);
        g_object_unref(launcher);
        if (!process_) {
            ADD_FAILURE() << "cannot start the service: " << error->message;
            g_error_free(error);
            return;
        }
        output_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        read_next_line();
        wait_until([&] { return !base_.empty() || output_closed_; }, 60000);
    }

    // The service is stopped and waited for before its data directory is removed, so nothing is
    // still writing there during the rm.
    ~Service() {
        if (process_) {
            g_subprocess_send_signal(process_, SIGTERM);
            g_subprocess_wait(process_, nullptr, nullptr);
            g_object_unref(process_);
        }
        if (output_) g_object_unref(output_);
        const std::string command = "rm -rf '" + data_ + "'";
        (void)!system(command.c_str());
    }

    // "http://127.0.0.1:PORT" once the service listens, else empty.
    const std::string& base() const { return base_; }

  private:
    void read_next_line() {
        g_data_input_stream_read_line_async(
            output_, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<Service*>(data);
                g_autofree char* line = g_data_input_stream_read_line_finish(
                    G_DATA_INPUT_STREAM(source), result, nullptr, nullptr);
                if (!line) {
                    self->output_closed_ = true;
                    return;
                }
                constexpr std::string_view kListening = "listening on ";
                if (std::string_view(line).starts_with(kListening))
                    self->base_ = std::string(line + kListening.size());
                else
                    self->read_next_line();
            },
            this);
    }

    std::string data_;
    GSubprocess* process_ = nullptr;
    GDataInputStream* output_ = nullptr;
    std::string base_;
    bool output_closed_ = false;
};

// A request that never got a reply leaves status 0 and a null body. A reply that is not JSON
// parses to a discarded value instead of throwing.
struct Answer {
    guint status = 0;
    json body;
};

// JSON calls to the service, as a caller outside the desktop makes them.
class Client {
  public:
    // One session carries both the JSON calls and the visitor's WebSocket.
    explicit Client(std::string base) : base_(std::move(base)), session_(soup_session_new()) {}
    ~Client() { g_object_unref(session_); }

    Answer call(const char* method, const std::string& path, const json& body = nullptr,
                const std::string& token = {}) {
        g_autoptr(SoupMessage) message = soup_message_new(method, (base_ + "/api" + path).c_str());
        if (!body.is_null()) {
            const std::string text = body.dump();
            g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
            soup_message_set_request_body_from_bytes(message, "application/json", bytes);
        }
        if (!token.empty())
            soup_message_headers_append(soup_message_get_request_headers(message),
                                        "Authorization", ("Bearer " + token).c_str());
        GError* error = nullptr;
        g_autoptr(GBytes) reply = soup_session_send_and_read(session_, message, nullptr, &error);
        // Only transport failures are reported here; HTTP error statuses come back as an ordinary
        // Answer with that status.
        if (!reply) {
            ADD_FAILURE() << method << " " << path << ": " << error->message;
            g_error_free(error);
            return {};
        }
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
        return {soup_message_get_status(message),
                json::parse(std::string_view(data, size), nullptr, false)};
    }

    SoupSession* session() const { return session_; }

  private:
    std::string base_;
    SoupSession* session_;
};

// A visitor's chat socket: what the chat page sends, and every frame the service sends back.
class VisitorSocket {
  public:
    VisitorSocket(Client& client, const std::string& base, const std::string& session_id) {
        std::string address = "ws" + base.substr(4) + "/api/ws/chat/" + session_id;
        g_autoptr(SoupMessage) message = soup_message_new("GET", address.c_str());
        soup_session_websocket_connect_async(
            client.session(), message, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<VisitorSocket*>(data);
                self->connection_ =
                    soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
                // Set before the null check, so the constructor's wait also ends when the
                // connection fails, leaving open() false.
                self->settled_ = true;
                if (!self->connection_) return;
                // Every text frame is parsed and kept in arrival order; received() searches them
                // later.
                g_signal_connect(self->connection_, "message",
                                 G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes,
                                                gpointer data) {
                                     gsize size = 0;
                                     const auto* text =
                                         static_cast<const char*>(g_bytes_get_data(bytes, &size));
                                     static_cast<VisitorSocket*>(data)->frames_.push_back(
                                         json::parse(std::string_view(text, size), nullptr,
                                                     false));
                                 }),
                                 self);
            },
            this);
        // The constructor blocks up to 10000 until the connect has either succeeded or failed.
        wait_until([&] { return settled_; }, 10000);
    }

    ~VisitorSocket() {
        if (!connection_) return;
        // The handler is disconnected first, so no late frame is pushed into an object being
        // destroyed.
        g_signal_handlers_disconnect_by_data(connection_, this);
        soup_websocket_connection_close(connection_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        g_object_unref(connection_);
    }

    bool open() const { return connection_ != nullptr; }

    // Only valid while open() is true; each frame goes out as one text message holding the JSON
    // dump.
    void send(const json& frame) {
        soup_websocket_connection_send_text(connection_, frame.dump().c_str());
    }

    // True if any frame so far has this "type" and, when status is given, this "status"; a missing
    // field compares as "". For example, {"type":"transfer_result","status":"waiting"} matches
    // received("transfer_result", "waiting").
    bool received(const char* type, const char* status = nullptr) const {
        for (const json& frame : frames_)
            if (frame.value("type", "") == type &&
                (!status || frame.value("status", "") == std::string(status)))
                return true;
        return false;
    }

  private:
    SoupWebsocketConnection* connection_ = nullptr;
    bool settled_ = false;
    std::vector<json> frames_;
};

// The tooltip text the shell is expected to show: count 0 gives the bare name, and 2 gives the
// name followed by " · 2 个排队会话".
std::string waiting_tooltip(std::size_t count) {
    return count == 0 ? "砚川云坐席端" : "砚川云坐席端 · " + std::to_string(count) + " 个排队会话";
}

class DesktopEndToEnd : public DesktopShell {
  protected:
    // The page's location path once the document has loaded, else empty.
    std::string loaded_path() {
        // A 2000 limit keeps one slow probe call short inside the caller's longer wait. A failed
        // call or a non-string result gives an empty path.
        auto state = call_on_bus(
            bus_, kAppName, kProbePath, kProbe, "RunScript",
            g_variant_new("(s)", "return document.readyState === 'complete' ? "
                                 "location.pathname : '';"),
            2000);
        if (!state) return {};
        const char* text = nullptr;
        g_variant_get(state.reply, "(&s)", &text);
        // The first parse only tests, without throwing, that the result is a JSON string; the
        // second extracts it.
        std::string path = json::parse(text, nullptr, false).is_string()
                               ? json::parse(text).get<std::string>()
                               : std::string();
        g_variant_unref(state.reply);
        return path;
    }

    // Signs in on the agent sign-in page as a person would: both fields, then "登 录".
    void sign_in_agent(const std::string& base, const std::string& username,
                       const std::string& password) {
        // The desktop's server setting, then the agent sign-in page reached by its address.
        run_script("localStorage.setItem('ycy_desktop_api', " + json(base).dump() +
                   "); location.assign('/agent/login'); return null;");
        // location.assign returns before navigating, so the test waits for the new page to finish
        // loading.
        ASSERT_TRUE(wait_until([&] { return loaded_path() == "/agent/login"; }, 30000))
            << "the agent sign-in page did not open";
        // The form may render after the document loads, so the script polls for the 账号 field for
        // up to 15 s. Each value is set and then an input event is dispatched with bubbling, so
        // the page's own listeners see the typed text. The username and password go in as JSON
        // string literals, so quotes in them are escaped. The result is 'no form', 'no button' or
        // 'submitted'.
        const json filled = run_script(R"js(
            const deadline = Date.now() + 15000;
            const field = (placeholder) => document.querySelector(`input[placeholder="${placeholder}"]`);
            while (!field('账号') && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
            if (!field('账号')) return 'no form';
            const type = (input, value) => {
              input.focus();
              input.value = value;
              input.dispatchEvent(new Event('input', { bubbles: true }));
            };
            type(field('账号'), )js" + json(username).dump() +
                                       R"js();
            type(field('密码'), )js" + json(password).dump() +
                                       R"js();
            const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '登 录');
            if (!button) return 'no button';
            button.click();
            return 'submitted';
        )js");
        ASSERT_EQ(filled, "submitted");
        // A successful sign-in shows up as the route changing to /agent.
        ASSERT_TRUE(wait_until([&] { return loaded_path() == "/agent"; }, 30000))
            << "the workbench did not open after signing in";
    }
};

TEST_F(DesktopEndToEnd, AgentSeesAQueuedVisitorAndTheirMessageInTrayAndNotifications) {
    Service service;
    ASSERT_FALSE(service.base().empty()) << "the service did not start";
    Client client(service.base());

    // The service is this test's own, so its demo agent is too (the service has no route that
    // makes agents yet).
    start_watcher();
    // The watcher runs before the shell starts, so start_shell also waits for the tray item to
    // register.
    start_shell({"--front-end"});
    sign_in_agent(service.base(), "agent1", "agent123");
    // The token the page stored after signing in is reused for the service's agent API, so the
    // client sees the same sessions as the signed-in agent.
    const json stored_token = run_script("return localStorage.getItem('ycy_token');");
    ASSERT_TRUE(stored_token.is_string()) << "signed in without a token";
    const std::string agent_token = stored_token.get<std::string>();

    // Counts the sessions whose status is "waiting"; a failed call or a non-array body counts 0.
    const auto waiting = [&] {
        const Answer list = client.call("GET", "/agent/sessions", nullptr, agent_token);
        std::size_t count = 0;
        for (const json& record : list.body.is_array() ? list.body : json::array())
            if (record.value("status", "") == "waiting") ++count;
        return count;
    };
    // The demo data may already hold queued sessions, so every expected tooltip is measured from
    // this count. With 2 before, for example, the tooltip must end at 3 once the visitor is
    // queued.
    const std::size_t queued_before = waiting();
    EXPECT_TRUE(wait_until([&] { return tooltip() == waiting_tooltip(queued_before); }, 15000))
        << "tooltip: " << tooltip();

    // A visitor on the demo company's web chat asks for a human and, while queued, writes.
    const Answer chat = client.call("POST", "/chat/session",
                                    {{"source", service.base() + "/chat?channel=demo-web"},
                                     {"customer_phone", ""},
                                     {"lang", "zh"},
                                     {"client_id", "desk-e2e-" + std::to_string(getpid())},
                                     {"session_id", ""}});
    // session_id falls back to "" if the reply lacks it, and the socket below is built from it.
    ASSERT_EQ(chat.status, 200u) << chat.body.dump();
    const std::string session_id = chat.body.value("session_id", "");
    VisitorSocket visitor(client, service.base(), session_id);
    ASSERT_TRUE(visitor.open());
    // A transfer frame asks for a human. The reply must be a transfer_result with status "waiting"
    // before the queue notification is expected.
    visitor.send({{"type", "transfer"}});
    ASSERT_TRUE(wait_until([&] { return visitor.received("transfer_result", "waiting"); }, 15000));

    using Notification = NotificationServerFake::Notification;
    // True if any Notify call the fake server has received so far has exactly this summary and
    // body.
    const auto notified = [&](const std::string& summary, const std::string& body) {
        for (const Notification& n : notifications_->received())
            if (n.summary == summary && n.body == body) return true;
        return false;
    };
    EXPECT_TRUE(wait_until([&] { return notified("新会话排队", "客户进入排队，请及时接入"); },
                           20000));
    EXPECT_TRUE(wait_until([&] { return tooltip() == waiting_tooltip(queued_before + 1); }, 20000))
        << "tooltip: " << tooltip();

    // Markup in the customer's words arrives escaped (the test server reads markup).
    const std::string text = "发票什么时候开？<b>急</b> & 谢谢";
    visitor.send({{"type", "message"}, {"content", text}, {"client_msg_id", "desk-e2e-1"}});
    // The message notification's body starts with the customer name, so the name is looked up from
    // the agent's session list.
    std::string name;
    for (const json& record : client.call("GET", "/agent/sessions", nullptr, agent_token).body)
        if (record.value("session_id", "") == session_id)
            name = record.value("customer_name", "");
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(wait_until(
        [&] {
            // The expected body is the name, a full-width colon and the text with <, > and &
            // escaped, so "<b>" becomes "&lt;b&gt;" and "&" becomes "&amp;".
            return notified("新消息", name + "：发票什么时候开？&lt;b&gt;急&lt;/b&gt; &amp; 谢谢");
        },
        20000))
        << "notifications: " << [&] {
               std::string all;
               for (const Notification& n : notifications_->received())
                   all += n.summary + " / " + n.body + "\n";
               return all;
           }();
    // Every notification, not only the two above, must carry image data.
    for (const Notification& n : notifications_->received())
        EXPECT_TRUE(n.image.has_value()) << n.summary << " came without the icon's pixels";

    // One picture of the workbench inside the shell, for a person to look at.
    auto shot = call_on_bus(bus_, kAppName, kProbePath, kProbe, "Snapshot",
                            g_variant_new("(s)", YANCHU_E2E_SCREENSHOT));
    ASSERT_TRUE(shot) << shot.error;
    g_variant_unref(shot.reply);
    EXPECT_GT(read_file(YANCHU_E2E_SCREENSHOT).size(), 10000u);
}

} // namespace
} // namespace yanchu::testing
