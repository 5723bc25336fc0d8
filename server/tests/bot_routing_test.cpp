// Which bot a visitor's message goes to, as one table over a migrated database.
#include "bots/bots.hpp"
#include "bots/routing.hpp"
#include "core/accounts.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"
#include "service_fixture.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace yanchu {
namespace {

// The company's bots, in creation order (ids 1.. as named below):
//   refund   web only, keywords 退款 / 退货
//   invoice  every channel, keyword 开发票, default (set first)
//   refund2  web, keyword 退款流程 (longer than refund's 退款)
//   mp       wechat_mp only, keyword 退款, default (set after invoice)
//   off      inactive, every channel, keyword 投诉, default (set last)
//   gone     deleted, every channel, keyword 物流
//   same     web, keyword 退货 (same length as refund's 退货, higher id)
struct RouteCase {
    const char* name;
    const char* channel;
    const char* text;
    const char* expected; // bot name, or "" for the global pipeline
};

class BotRouting : public ::testing::TestWithParam<RouteCase> {
  protected:
    static void SetUpTestSuite() {
        dir_ = test::make_empty_data_dir("routing");
        db_ = std::make_unique<db::Database>(test::database_location(dir_));
        migrate(*db_);
        tenant_ = create_tenant(*db_, "甲公司", "pro");
        auto add = [](const char* name, std::vector<std::string> channels,
                      std::vector<std::string> keywords, bool is_default, bool active = true) {
            BotFields f{name, "", std::move(channels), std::move(keywords), is_default, active};
            std::int64_t id = create_bot(*db_, tenant_, f);
            (*names_)[id] = name;
            return id;
        };
        names_ = new std::map<std::int64_t, std::string>();
        add("refund", {"web"}, {"退款", "退货"}, false);
        add("invoice", {}, {"开发票"}, true);
        add("refund2", {"web"}, {"退款流程"}, false);
        add("mp", {"wechat_mp"}, {"退款"}, true);
        add("off", {}, {"投诉"}, true, false);
        std::int64_t gone = add("gone", {}, {"物流"}, false);
        delete_bot(*db_, tenant_, gone);
        add("same", {"web"}, {"退货"}, false);
        // Another company's bot never answers here.
        std::int64_t other = create_tenant(*db_, "乙公司", "pro");
        create_bot(*db_, other, BotFields{"other", "", {}, {"你好"}, true, true});
    }
    static void TearDownTestSuite() {
        db_.reset();
        test::drop_test_database(dir_);
        delete names_;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    static inline std::filesystem::path dir_;
    static inline std::unique_ptr<db::Database> db_;
    static inline std::int64_t tenant_ = 0;
    static inline std::map<std::int64_t, std::string>* names_ = nullptr;
};

TEST_P(BotRouting, RoutesAsTheGuideSays) {
    const RouteCase& c = GetParam();
    auto bot = route_to_bot(*db_, tenant_, bot_channel_of(c.channel), c.text);
    EXPECT_EQ(bot ? names_->at(*bot) : std::string(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BotRouting,
    ::testing::Values(
        RouteCase{"keyword_on_its_channel", "web", "我想退款", "refund"},
        RouteCase{"longest_keyword_wins", "web", "退款流程是什么", "refund2"},
        RouteCase{"equal_length_lowest_id", "web", "要退货", "refund"},
        RouteCase{"normalised_keyword", "web", "退 款！", "refund"},
        RouteCase{"keyword_of_another_channel", "wechat", "我想退款", "mp"},
        RouteCase{"all_channel_bot_keyword", "douyin", "怎么开发票", "invoice"},
        RouteCase{"no_keyword_default_set_last", "wechat", "你好", "mp"},
        RouteCase{"no_keyword_default_of_all_channels", "web", "你好", "invoice"},
        RouteCase{"inactive_bot_takes_no_part", "web", "我要投诉", "invoice"},
        RouteCase{"deleted_bot_takes_no_part", "miniapp", "物流到哪了", "invoice"},
        RouteCase{"empty_message_default", "web", "？？", "invoice"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BotRoutingWithoutBots, GoesToTheGlobalPipeline) {
    auto dir = test::make_temp_dir("routing-empty");
    {
        db::Database db((dir / "yanchu.db").string());
        migrate(db);
        std::int64_t tenant = create_tenant(db, "甲公司", "pro");
        EXPECT_FALSE(route_to_bot(db, tenant, "web", "退款"));
        // A bot for other channels only, without a default for this one.
        create_bot(db, tenant, BotFields{"mp", "", {"wechat_mp"}, {"退款"}, true, true});
        EXPECT_FALSE(route_to_bot(db, tenant, "web", "退款"));
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
} // namespace yanchu
