// nginx from deploy/nginx.conf in front of instances on loopback, as a deployment of several
// instances runs it, for as long as this object lives. Its files go to `run_dir`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace yanchu::test {

class NginxFront {
  public:
    // Throws when nginx is not installed or does not start.
    NginxFront(std::filesystem::path run_dir, const std::vector<int>& instance_ports);
    ~NginxFront();
    NginxFront(const NginxFront&) = delete;
    NginxFront& operator=(const NginxFront&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    static bool installed();

  private:
    std::string command() const;
    std::filesystem::path run_dir_;
    int port_ = 0;
};

} // namespace yanchu::test
