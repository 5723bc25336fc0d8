// The public site's editable texts. Each page of the site (a language prefix and the slug of
// its file: zh_index is /index.html, en_pricing is /en/pricing.html) offers fixed fields; the
// site fills every element with a `data-cms` attribute from the stored content under that key
// and keeps its own text where a field is empty or never stored. Each field also carries the
// site's built-in text as `default`.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace yanchu {

namespace db {
class Database;
}

struct SiteField {
    const char* key;
    const char* label;
    const char* type; // text, textarea, list (cards: icon, title, desc), faq (q, a)
    const char* default_text;
};

struct SitePage {
    const char* page_key;
    const char* title;
    const char* lang;
    std::vector<SiteField> fields;
};

const std::vector<SitePage>& site_pages();
const SitePage* find_site_page(const std::string& page_key);

// The content as stored, checked against the page's fields: unknown keys, wrong types and
// over-long texts are refused with a 422 naming the field. Rows of lists keep only their known
// texts.
nlohmann::json checked_site_content(const SitePage& page, const nlohmann::json& content);

// The list record: page_key, title, lang, customized, fields and, when stored, content.
nlohmann::json site_page_record(db::Database& db, const SitePage& page);

} // namespace yanchu
