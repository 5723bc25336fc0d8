// The public site's texts (/admin/site-pages, the platform operator's only) and the public read
// of one page's stored content (GET /site-content/{page_key}) for the site itself.
#include "saas/site_pages.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"

namespace yanchu {

namespace {

// Looks the key up with find_site_page and throws not found when it is unknown, so the save, reset
// and public read only ever act on pages that find_site_page knows. The reference returned points
// into that lookup's own storage.
const SitePage& page_or_404(const std::string& key) {
    const SitePage* page = find_site_page(key);
    if (!page) throw_not_found("页面不存在");
    return *page;
}

// Lists every entry of site_pages() in that order, each as the record site_page_record builds from
// the database.
Response list_pages(Request& req) {
    nlohmann::json items = nlohmann::json::array();
    for (const SitePage& page : site_pages())
        items.push_back(site_page_record(req.app.db, page));
    return nlohmann::json{{"items", std::move(items)}};
}

Response save_page(Request& req) {
    const SitePage& page = page_or_404(req.param("page_key"));
    JsonBody body = req.json();
    if (!body.has("content")) throw_invalid("缺少必填字段：content");
    // The body must carry a content key, and checked_site_content checks its value against this
    // page before anything is written.
    nlohmann::json content = checked_site_content(page, body.raw()["content"]);
    // The first save inserts the row with the page's key and title. Later saves replace only
    // content and updated_at, so the stored title stays as first written.
    req.app.db.execute("INSERT INTO site_pages(page_key, title, content, updated_at)"
                       " VALUES(?, ?, ?, ?) ON CONFLICT(page_key) DO UPDATE SET"
                       " content = excluded.content, updated_at = excluded.updated_at",
                       page.page_key, page.title, content.dump(), iso_local_now());
    // The reply is read back from the database, so it shows what was actually stored.
    return site_page_record(req.app.db, page);
}

Response reset_page(Request& req) {
    const SitePage& page = page_or_404(req.param("page_key"));
    // Deleting the stored row is the whole reset. The reply is then built from the database with
    // no row left for this page.
    req.app.db.execute("DELETE FROM site_pages WHERE page_key = ?", page.page_key);
    return site_page_record(req.app.db, page);
}

Response public_content(Request& req) {
    const SitePage& page = page_or_404(req.param("page_key"));
    nlohmann::json record = site_page_record(req.app.db, page);
    return nlohmann::json{{"page_key", page.page_key},
                          {"lang", page.lang},
                          {"content", record.value("content", nlohmann::json::object())}};
}

void add_routes(Router& router) {
    // The three admin routes require kOperator, while the public read needs no sign-in.
    router.add("GET", "/admin/site-pages", kOperator, list_pages);
    router.add("PUT", "/admin/site-pages/{page_key}", kOperator, save_page);
    router.add("POST", "/admin/site-pages/{page_key}/reset", kOperator, reset_page);
    router.add_public("GET", "/site-content/{page_key}", public_content);
}

const RegisterArea site_routes{{.name = "site-pages", .order = 60, .routes = add_routes}};

} // namespace

} // namespace yanchu
