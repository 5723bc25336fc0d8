/*
 * Runs a one-thread HTTP responder on the loopback interface: the constructor binds a
 * kernel-chosen port and starts serve, which polls the listener and hands each accepted connection
 * to answer, one at a time. answer reads until the blank line that ends the headers, logs method,
 * path and Origin under the mutex, then writes a CORS response, and serve closes the connection.
 * The destructor sets stopping_, which serve notices within one 100 ms poll, and joins the thread
 * before closing the listener.
 */
#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace yanchu::testing {
namespace {

// Returns the value of the first line whose name matches without regard to case and is followed
// directly by a colon, with leading spaces dropped; for "origin: x" and name "Origin" it yields
// "x". An absent header gives an empty string.
std::string header(const std::string& request, const std::string& name) {
    std::istringstream lines(request);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > name.size() + 1 &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 && line[name.size()] == ':')
            return line.substr(line.find_first_not_of(' ', name.size() + 1));
    }
    return {};
}

} // namespace

LoopbackServer::LoopbackServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, and getsockname below reads back which one.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // On any failure port_ stays 0 and no thread starts, which callers see through port().
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
}

std::vector<std::string> LoopbackServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The timeout bounds how long a stop request waits: a timeout or an interrupted poll just
        // rechecks stopping_.
        if (poll(&waiting, 1, 100) <= 0) continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
        close(connection);
    }
}

void LoopbackServer::answer(int connection) {
    std::string request;
    char buffer[4096];
    // Only the header block is read and any body is ignored; two silent seconds or a closed socket
    // drop the connection unanswered.
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd waiting{connection, POLLIN, 0};
        if (poll(&waiting, 1, 2000) <= 0) return;
        const ssize_t n = read(connection, buffer, sizeof buffer);
        if (n <= 0) return;
        request.append(buffer, n);
    }
    std::istringstream first_line(request);
    std::string method, path;
    first_line >> method >> path;
    const std::string origin = header(request, "Origin");
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(method + " " + path + " origin=" + origin);
    }

    const std::string cors =
        "Access-Control-Allow-Origin: " + (origin.empty() ? "*" : origin) +
        "\r\nAccess-Control-Allow-Headers: Authorization, Content-Type"
        "\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n";
    std::string response;
    if (method == "OPTIONS") {
        response =
            "HTTP/1.1 204 No Content\r\n" + cors + "Content-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
        const std::string body = R"({"answer":"from the backend"})";
        response =
            "HTTP/1.1 200 OK\r\n" + cors +
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
    }
    for (std::size_t sent = 0; sent < response.size();) {
        const ssize_t n = write(connection, response.data() + sent, response.size() - sent);
        if (n <= 0) return;
        sent += n;
    }
}

} // namespace yanchu::testing
