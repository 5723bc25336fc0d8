// The service as the live-latency benchmarks run it: one instance on its own data dir (SQLite,
// or PostgreSQL while YANCHU_TEST_POSTGRES names a server), or two instances on one PostgreSQL
// database, reached directly or through nginx with deploy/nginx.conf as deployments use it.
// Each owns its processes and data and removes them when it goes.
#pragma once

#include "live_scene.hpp"
#include "nginx_front.hpp"
#include "service_fixture.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace yanchu::bench {

class Deployment {
  public:
    virtual ~Deployment();
    virtual Endpoints endpoints() const = 0;
    // Agents with a session each, made in the shared database.
    std::vector<std::string> agent_tokens(int count) const;

  protected:
    Deployment();
    std::filesystem::path dir_;
};

class OneInstance final : public Deployment {
  public:
    explicit OneInstance(const std::string& binary);
    ~OneInstance() override;
    Endpoints endpoints() const override;

  private:
    std::unique_ptr<test::ServiceProcess> service_;
};

class TwoInstances final : public Deployment {
  public:
    // Through nginx, sockets go to either instance as it balances them; without it visitors
    // reach the first and agents the second, so every frame an agent gets crossed over.
    TwoInstances(const std::string& binary, bool behind_nginx);
    ~TwoInstances() override;
    Endpoints endpoints() const override;

  private:
    std::unique_ptr<test::ServiceProcess> a_, b_;
    std::unique_ptr<test::NginxFront> nginx_;
};

// A PostgreSQL server named in YANCHU_TEST_POSTGRES for as long as this lives: `given` when
// not empty, else a throwaway cluster (scripts/lib/pg-throwaway) started here.
class ThrowawayPostgres {
  public:
    explicit ThrowawayPostgres(const std::string& given);
    ~ThrowawayPostgres();
    ThrowawayPostgres(const ThrowawayPostgres&) = delete;
    ThrowawayPostgres& operator=(const ThrowawayPostgres&) = delete;
    const std::string& url() const { return url_; }

  private:
    std::filesystem::path dir_;
    std::string url_;
};

} // namespace yanchu::bench
