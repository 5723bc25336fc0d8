/*
 * Runs a real nginx in front of the given loopback instances, built from the repository's
 * deploy/nginx.conf. Its placeholders are filled with one upstream line per instance port, a fresh
 * loopback listening port and the run directory. The constructor writes the filled config into
 * run_dir, starts nginx through the shell and polls until the listening port accepts connections.
 * The destructor sends `-s stop` using the same command(), so both calls reach the same config,
 * prefix and error log.
 */
#include "nginx_front.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace yanchu::test {

namespace fs = std::filesystem;

namespace {

const char* kNginx = "/usr/sbin/nginx";

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Binding to port 0 makes the kernel pick a port. getsockname reads that choice, and the socket is
// then closed so nginx can bind the port.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    socklen_t size = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    close(fd);
    return ntohs(addr.sin_port);
}

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Each search resumes after the inserted text, so a replacement that contains `from` is not
// scanned again. Replacing "@X@" by "a@X@" in "@X@@X@" gives "a@X@a@X@".
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

} // namespace

bool NginxFront::installed() {
    return fs::exists(kNginx);
}

NginxFront::NginxFront(fs::path run_dir, const std::vector<int>& instance_ports)
    : run_dir_(std::move(run_dir)) {
    if (!installed()) throw std::runtime_error("nginx is not installed (apt install nginx-light)");
    fs::create_directories(run_dir_);
    std::ifstream in(fs::path(YANCHU_SOURCE_DIR) / "deploy" / "nginx.conf");
    std::stringstream text;
    text << in.rdbuf();
    std::string upstreams;
    // In nginx terms, two failed attempts within 5 s take an instance out of rotation for 5 s.
    for (int instance : instance_ports)
        upstreams += "        server 127.0.0.1:" + std::to_string(instance) +
                     " max_fails=2 fail_timeout=5s;\n";
    port_ = free_port();
    // The match includes the newline, so the placeholder's line is replaced whole.
    std::string conf = replaced(text.str(), "@UPSTREAMS@\n", upstreams);
    conf = replaced(conf, "@RUN_DIR@", run_dir_.string());
    conf = replaced(conf, "@LISTEN@", "127.0.0.1:" + std::to_string(port_));
    std::ofstream(run_dir_ / "nginx.conf") << conf;
    if (std::system(command().c_str()) != 0) throw std::runtime_error("nginx did not start");
    // Waits up to 100 × 50 ms = 5 s. If the port still refuses after that, the loop ends without
    // throwing.
    for (int i = 0; i < 100 && !accepts(port_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

NginxFront::~NginxFront() {
    std::system((command() + " -s stop").c_str());
}

std::string NginxFront::command() const {
    return std::string(kNginx) + " -c " + quoted(run_dir_ / "nginx.conf") + " -p " +
           quoted(run_dir_) + " -e " + quoted(run_dir_ / "error.log");
}

} // namespace yanchu::test
