// Plans, invoices, notices, the platform's usage view and the site's texts against the real
// service.
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

// Runs against the fixture's seeded companies: the first, signed into as admin, and a second whose
// admin is admin_b.
class Billing : public ServiceTest {
  protected:
    std::string admin() { return token_for("admin"); }
    std::string super() { return token_for("super"); }
    // Sends body serialized as JSON with PUT, which plan and site-page updates use.
    HttpResult put_json(const std::string& path, const nlohmann::json& body,
                        const std::string& token) {
        return http().request("PUT", path, body.dump(), "application/json", token);
    }
    // Writes a payment order straight into the table for the named company and returns its number.
    // amount defaults to 9900, and created_at is left empty.
    std::string add_order(const std::string& company, const std::string& no,
                          const std::string& status, std::int64_t amount = 9900) {
        db().execute("INSERT INTO payment_orders(order_no, tenant_id, plan_code, plan_name, months,"
                     " amount, channel, provider, status, created_at)"
                     " VALUES(?, ?, 'pro', '专业版', 1, ?, 'mock', 'demo', ?, '')",
                     no, tenant_id(company), amount, status);
        return no;
    }
    // A company-title invoice request for the order. The tax number is lowercase on purpose, so
    // the stored form can be checked.
    nlohmann::json invoice(const std::string& order_no) {
        return {{"order_no", order_no},
                {"title_type", "company"},
                {"title_name", "砚川演示公司"},
                {"tax_no", "91310000ma1fl5xx3k"},
                {"remark", ""}};
    }
};

// An invoice needs a paid order with a non-zero amount that belongs to the caller's company. Each
// order can back one open invoice.
TEST_F(Billing, InvoiceOnlyForAPaidOrderOnce) {
    add_order("砚川演示公司", "YCPAID1", "paid");
    add_order("砚川演示公司", "YCOPEN1", "unpaid");
    add_order("砚川演示公司", "YCFREE1", "paid", 0);
    add_order("乙方测试公司", "YCBPAID", "paid");

    // An unpaid order and a zero-amount paid order both get 409. The other company's paid order
    // gets 404, the same answer as a number that does not exist.
    EXPECT_EQ(http().post_json("/api/billing/invoices", invoice("YCOPEN1"), admin()).status, 409);
    EXPECT_EQ(http().post_json("/api/billing/invoices", invoice("YCFREE1"), admin()).status, 409);
    EXPECT_EQ(http().post_json("/api/billing/invoices", invoice("YCBPAID"), admin()).status, 404)
        << "another company's order";
    // A company title with an empty tax number is refused with 422 and a detail naming the
    // taxpayer number field.
    auto no_tax = invoice("YCPAID1");
    no_tax["tax_no"] = "";
    auto r = http().post_json("/api/billing/invoices", no_tax, admin());
    EXPECT_EQ(r.status, 422);
    EXPECT_NE(r.detail().find("纳税人识别号"), std::string::npos) << r.body;

    // Success gives 201 with the tax number uppercased, the amount copied from the order (9900)
    // and status pending. A second request for the same order gets 409.
    r = http().post_json("/api/billing/invoices", invoice("YCPAID1"), admin());
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json()["tax_no"], "91310000MA1FL5XX3K");
    EXPECT_EQ(r.json()["amount"], 9900);
    EXPECT_EQ(r.json()["status"], "pending");
    r = http().post_json("/api/billing/invoices", invoice("YCPAID1"), admin());
    EXPECT_EQ(r.status, 409) << r.body;

    // A personal title needs no tax number and keeps none.
    add_order("砚川演示公司", "YCPAID2", "paid");
    // With a personal title, the tax number the page still sends is stored as "".
    auto personal = invoice("YCPAID2");
    personal["title_type"] = "personal";
    personal["tax_no"] = "kept by the page";
    r = http().post_json("/api/billing/invoices", personal, admin());
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json()["tax_no"], "");

    // Each company's list holds only its own invoices: two for this admin, none for admin_b.
    auto mine = http().get("/api/billing/invoices", admin()).json()["items"];
    EXPECT_EQ(mine.size(), 2u);
    EXPECT_TRUE(http().get("/api/billing/invoices", token_for("admin_b")).json()["items"].empty());
}

// pending may move to issued or to cancelled, and neither of those may move again.
TEST_F(Billing, InvoiceStatusChangesOnlyFromPending) {
    add_order("砚川演示公司", "YCPAID1", "paid");
    add_order("砚川演示公司", "YCPAID2", "paid");
    auto a = http().post_json("/api/billing/invoices", invoice("YCPAID1"), admin()).json()["id"];
    auto b = http().post_json("/api/billing/invoices", invoice("YCPAID2"), admin()).json()["id"];
    std::string path_a = "/api/billing/invoices/" + std::to_string(a.get<int>()) + "/status";
    std::string path_b = "/api/billing/invoices/" + std::to_string(b.get<int>()) + "/status";

    // Asking for pending gets 422. pending→issued is 200, then issued→cancelled is 409.
    // pending→cancelled is 200, then cancelled→issued is 409. An unknown id is 404.
    EXPECT_EQ(put_json(path_a, {{"status", "pending"}}, super()).status, 422);
    ASSERT_EQ(put_json(path_a, {{"status", "issued"}}, super()).status, 200);
    EXPECT_EQ(put_json(path_a, {{"status", "cancelled"}}, super()).status, 409);
    ASSERT_EQ(put_json(path_b, {{"status", "cancelled"}}, super()).status, 200);
    EXPECT_EQ(put_json(path_b, {{"status", "issued"}}, super()).status, 409);
    EXPECT_EQ(put_json("/api/billing/invoices/9999/status", {{"status", "issued"}}, super()).status,
              404);

    // In the operator's list across companies, the later invoice b (cancelled) comes first. Each
    // row carries the company name.
    auto all = http().get("/api/billing/invoices/all", super()).json()["items"];
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["status"], "cancelled");
    EXPECT_EQ(all[0]["company_name"], "砚川演示公司");
    EXPECT_EQ(all[1]["status"], "issued");

    // A cancelled request frees its order for a new one; an issued one does not.
    EXPECT_EQ(http().post_json("/api/billing/invoices", invoice("YCPAID2"), admin()).status, 201);
    // YCPAID1's invoice was issued, so a new request for that order is still refused.
    EXPECT_EQ(http().post_json("/api/billing/invoices", invoice("YCPAID1"), admin()).status, 409);
}

// A notice written for the first company counts as one unread in its usage. The other company's
// admin gets 404 marking it read, and after the owner marks it, the unread count drops to 0.
TEST_F(Billing, NoticesAreTheCompanysOwn) {
    std::int64_t a = tenant_id("砚川演示公司");
    db().execute(
        "INSERT INTO billing_notices(tenant_id, kind, notice_key, title, content,"
        " created_at) VALUES(?, 'system', 'k1', '欢迎', '欢迎使用', '2026-12-01T09:00:00')",
        a);
    std::int64_t id = db().last_insert_id();
    EXPECT_EQ(http().get("/api/billing/usage", admin()).json()["unread_notices"], 1);
    auto path = "/api/billing/notices/" + std::to_string(id) + "/read";
    EXPECT_EQ(http().request("POST", path, "", "", token_for("admin_b")).status, 404);
    ASSERT_EQ(http().request("POST", path, "", "", admin()).status, 200);
    auto items = http().get("/api/billing/notices", admin()).json()["items"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0]["read"]);
    EXPECT_EQ(http().get("/api/billing/usage", admin()).json()["unread_notices"], 0);
}

// The second company gets three knowledge entries and a kb_limit of 2, which puts it over its
// knowledge quota.
TEST_F(Billing, PlatformOverListReadsTheCompanyFigures) {
    std::int64_t b = tenant_id("乙方测试公司");
    // Company B has its demo knowledge? Give it a limit its entries pass.
    for (int i = 0; i < 3; ++i)
        db().execute("INSERT INTO knowledge(tenant_id, question, answer) VALUES(?, ?, 'a')", b,
                     "超额问题" + std::to_string(i));
    db().execute("UPDATE tenants SET kb_limit = 2 WHERE id = ?", b);

    auto platform = http().get("/api/billing/platform", super());
    ASSERT_EQ(platform.status, 200) << platform.body;
    auto usage_b = http().get("/api/billing/usage", token_for("admin_b")).json();
    EXPECT_TRUE(usage_b["over"]["kb"]);
    bool listed = false;
    nlohmann::json answer = platform.json();
    for (const auto& row : answer["items"]) {
        if (row["id"] != b) continue;
        listed = true;
        // The platform row must agree with the company's own usage view: flagged over, with the
        // same sessions and max_sessions figures.
        EXPECT_TRUE(row["over"]);
        EXPECT_EQ(row["sessions"], usage_b["usage"]["sessions"]);
        EXPECT_EQ(row["max_sessions"], usage_b["usage"]["max_sessions"]);
    }
    EXPECT_TRUE(listed) << "a company over a quota is listed even when quiet";
    EXPECT_GE(answer["total_companies"].get<int>(), 2);
}

// Trims feature names (" b " becomes "b"). A duplicate code gets 409, and a code with capitals or
// punctuation gets 422. max_agents 0 is refused for a plan, unlike a company's own limit of 0 in
// the quota table.
TEST_F(Billing, PlansCreatedEditedAndWithdrawn) {
    nlohmann::json plan = {{"code", "team"},         {"name", "团队版"}, {"price_monthly", 9990},
                           {"price_yearly", 0},      {"max_agents", 5},  {"max_channels", 2},
                           {"max_sessions", 0},      {"kb_limit", 500},  {"features", {"a", " b "}},
                           {"featuresText", "a, b"}, {"active", true}};
    auto r = http().post_json("/api/plans", plan, super());
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json()["features"], nlohmann::json({"a", "b"}));
    EXPECT_EQ(http().post_json("/api/plans", plan, super()).status, 409);
    auto bad = plan;
    bad["code"] = "Team!";
    EXPECT_EQ(http().post_json("/api/plans", bad, super()).status, 422);
    bad = plan;
    bad["code"] = "team2";
    bad["max_agents"] = 0;
    EXPECT_EQ(http().post_json("/api/plans", bad, super()).status, 422);

    // A company on the plan follows its new limits at once.
    std::int64_t b = tenant_id("乙方测试公司");
    // The second company is moved onto the new plan. The update then raises max_agents to 8 and
    // withdraws the plan, and the company's usage reports 8 straight away.
    db().execute("UPDATE tenants SET plan = 'team' WHERE id = ?", b);
    plan["max_agents"] = 8;
    plan["active"] = false;
    ASSERT_EQ(put_json("/api/plans/team", plan, super()).status, 200);
    EXPECT_EQ(http().get("/api/billing/usage", token_for("admin_b")).json()["usage"]["max_agents"],
              8);

    // The public list leaves out inactive plans. The operator with include_inactive sees exactly
    // one more. An admin sending the same flag gets only the public list.
    auto on_sale = http().get("/api/plans").json()["items"];
    for (const auto& p : on_sale)
        EXPECT_NE(p["code"], "team") << "withdrawn plans are not offered";
    auto all = http().get("/api/plans?include_inactive=true", super()).json()["items"];
    EXPECT_EQ(all.size(), on_sale.size() + 1);
    EXPECT_EQ(http().get("/api/plans?include_inactive=true", admin()).json()["items"].size(),
              on_sale.size())
        << "only the operator sees withdrawn plans";
    EXPECT_EQ(put_json("/api/plans/nope", plan, super()).status, 404);
}

// Pages start uncustomized. A save validates the content against the page's known fields, and a
// reset drops the saved content.
TEST_F(Billing, SitePagesSavedAndReset) {
    auto pages = http().get("/api/admin/site-pages", super());
    ASSERT_EQ(pages.status, 200) << pages.body;
    ASSERT_FALSE(pages.json()["items"].empty());
    EXPECT_FALSE(pages.json()["items"][0]["customized"]);

    // The faq item carries an extra key, which is dropped on save, leaving only q and a.
    nlohmann::json content = {
        {"hero_title", "新的标题"},
        {"faq", {{{"q", "多少钱"}, {"a", "免费起步"}, {"extra", "dropped"}}}}};
    auto r = put_json("/api/admin/site-pages/zh_index", {{"title", "首页"}, {"content", content}},
                      super());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.json()["customized"]);
    EXPECT_EQ(r.json()["content"]["faq"][0], nlohmann::json({{"q", "多少钱"}, {"a", "免费起步"}}));
    auto site = http().get("/api/site-content/zh_index").json();
    EXPECT_EQ(site["content"]["hero_title"], "新的标题");
    // The list the editor reopens pages from holds what was saved.
    const nlohmann::json listed = http().get("/api/admin/site-pages", super()).json()["items"];
    for (const auto& page : listed)
        if (page["page_key"] == "zh_index") EXPECT_EQ(page["content"], r.json()["content"]) << page;

    // An unknown content field gets 422, faq sent as something other than a list gets 422, and an
    // unknown page key gets 404.
    EXPECT_EQ(put_json("/api/admin/site-pages/zh_index",
                       {{"title", "首页"}, {"content", {{"no_such_field", "x"}}}}, super())
                  .status,
              422);
    EXPECT_EQ(put_json("/api/admin/site-pages/zh_index",
                       {{"title", "首页"}, {"content", {{"faq", "not a list"}}}}, super())
                  .status,
              422);
    EXPECT_EQ(
        put_json("/api/admin/site-pages/nope", {{"content", nlohmann::json::object()}}, super())
            .status,
        404);

    // After a reset the page reports customized false, and the public endpoint returns empty
    // content for it.
    r = http().request("POST", "/api/admin/site-pages/zh_index/reset", "", "", super());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.json()["customized"]);
    EXPECT_TRUE(http().get("/api/site-content/zh_index").json()["content"].empty());
}

} // namespace
} // namespace yanchu::test
