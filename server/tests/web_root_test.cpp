// Serving a built front end with --web-root: files, the route fallback, and no way out of it.
#include "service_fixture.hpp"

#include <fstream>

namespace yanchu::test {
namespace {

namespace fs = std::filesystem;

// Each test starts its own service process on a fresh data directory. --web-root points at a
// temporary front end holding an index, a hashed asset, a widget script and an image.
class WebRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = make_temp_dir("web");
        data_ = make_temp_dir("webdata");
        write(root_ / "index.html", "<!doctype html><div id=app></div>");
        fs::create_directories(root_ / "assets");
        write(root_ / "assets" / "index-abc.js", "console.log(1)");
        write(root_ / "widget.js", "window.__YCY_LOADED__ = true");
        write(root_ / "kefu-qr.jpg", "\xFF\xD8\xFFjpeg");
        // This file sits beside the data directory, outside the web root; NeverLeavesTheRoot tries
        // to reach it through an encoded "..".
        write(data_.parent_path() / (data_.filename().string() + "-secret.txt"), "secret");
        service_ = std::make_unique<ServiceProcess>(
            data_, std::vector<std::string>{"--web-root", root_.string()});
        service_->start();
        http_ = std::make_unique<HttpClient>(service_->base_url());
    }
    // The client is reset before the service process. The root, the outside file and the data
    // directory are then deleted.
    void TearDown() override {
        http_.reset();
        service_.reset();
        fs::remove_all(root_);
        fs::remove(data_.parent_path() / (data_.filename().string() + "-secret.txt"));
        fs::remove_all(data_);
    }
    static void write(const fs::path& p, const std::string& text) {
        // Binary mode writes the bytes unchanged; the stream is a temporary, so it is flushed and
        // closed at the end of the statement.
        std::ofstream(p, std::ios::binary) << text;
    }

    fs::path root_, data_;
    std::unique_ptr<ServiceProcess> service_;
    std::unique_ptr<HttpClient> http_;
};

TEST_F(WebRoot, ServesFilesWithTheirTypes) {
    struct Case {
        const char* path;
        const char* type;
        const char* starts;
    };
    // Each case gives a path, the exact content-type header expected, and a prefix the body must
    // start with. "/" is answered with index.html.
    for (const Case& c : {Case{"/", "text/html; charset=utf-8", "<!doctype"},
                          Case{"/assets/index-abc.js", "text/javascript; charset=utf-8", "console"},
                          Case{"/widget.js", "text/javascript; charset=utf-8", "window"},
                          Case{"/kefu-qr.jpg", "image/jpeg", "\xFF\xD8"}}) {
        auto r = http_->get(c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.header("content-type"), c.type) << c.path;
        EXPECT_TRUE(r.body.starts_with(c.starts)) << c.path;
    }
}

TEST_F(WebRoot, RoutesFallBackToTheDocumentButMissingFilesDoNot) {
    // Routes without a file, including one with a query, get index.html with 200. The missing
    // asset, the icon and the unknown /api route get a 404 with a non-empty detail instead.
    for (const char* route : {"/admin/login", "/agent", "/chat", "/admin/bots?x=1"}) {
        auto r = http_->get(route);
        EXPECT_EQ(r.status, 200) << route;
        EXPECT_TRUE(r.body.starts_with("<!doctype")) << route;
    }
    for (const char* missing : {"/assets/gone.js", "/favicon.ico", "/api/unknown"}) {
        auto r = http_->get(missing);
        EXPECT_EQ(r.status, 404) << missing;
        EXPECT_FALSE(r.detail().empty()) << missing;
    }
}

TEST_F(WebRoot, OnlyTheChatPageMayBeFramedByOtherSites) {
    // Every page except /chat carries both framing denials. /chat, with or without a query,
    // carries neither header.
    for (const char* page : {"/", "/admin", "/admin/login", "/agent", "/agent/login"}) {
        auto r = http_->get(page);
        EXPECT_EQ(r.header("x-frame-options"), "DENY") << page;
        EXPECT_EQ(r.header("content-security-policy"), "frame-ancestors 'none'") << page;
    }
    for (const char* page : {"/chat", "/chat?channel=demo-web"}) {
        auto r = http_->get(page);
        EXPECT_EQ(r.status, 200) << page;
        EXPECT_EQ(r.header("x-frame-options"), "") << page;
        EXPECT_EQ(r.header("content-security-policy"), "") << page;
    }
}

TEST_F(WebRoot, NeverLeavesTheRoot) {
    // An encoded ".." aimed one level above the root, at the outside file written in SetUp.
    std::string secret = "/..%2F" + data_.filename().string() + "-secret.txt";
    for (const std::string& path : {std::string("/%2e%2e/%2e%2e/etc/passwd"), secret,
                                    std::string("/assets/..%2F..%2Fetc%2Fpasswd"),
                                    std::string("/.hidden"), std::string("/assets/%00.js")}) {
        auto r = http_->get(path);
        // Any of 404, 400 or the index fallback passes. What must never appear is the outside
        // file's text or "root:".
        EXPECT_TRUE(r.status == 404 || r.status == 400 || r.body.starts_with("<!doctype"))
            << path << " " << r.status;
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << path;
        EXPECT_EQ(r.body.find("root:"), std::string::npos) << path;
    }
}

} // namespace
} // namespace yanchu::test
