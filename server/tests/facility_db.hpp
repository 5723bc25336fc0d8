// An in-process service core for tests of the shared facilities: a fresh, migrated database
// without demo data and an App around it, with the clock pinned to a known time. Nothing runs
// the main loop unless a test does.
#pragma once

#include "core/app.hpp"
#include "core/clock.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"
#include "service_fixture.hpp"

#include <filesystem>
#include <memory>
#include <sodium.h>
#include <string>

namespace yanchu::test {

class FacilityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        dir_ = make_empty_data_dir("facility");
        db_ = std::make_unique<db::Database>(database_location(dir_));
        migrate(*db_);
        app_.reset(new App{Options{}, *db_, {}});
        set_clock("2026-03-02T08:00:00");
    }
    void TearDown() override {
        set_test_clock(std::nullopt);
        app_.reset();
        db_.reset();
        drop_test_database(dir_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    App& app() { return *app_; }
    db::Database& db() { return *db_; }

    void set_clock(const std::string& local_time) {
        auto t = parse_iso_local(local_time);
        ASSERT_TRUE(t) << local_time;
        set_test_clock(*t);
    }
    void advance(std::time_t seconds) { set_test_clock(now_unix() + seconds); }

  private:
    std::filesystem::path dir_;
    std::unique_ptr<db::Database> db_;
    std::unique_ptr<App> app_;
};

} // namespace yanchu::test
