/*
 * Holds the fixed catalogue of the public site's editable pages, checks submitted content against
 * a page's fields, and builds the admin record for each page. site_pages builds the catalogue once
 * and find_site_page looks a page up in it. checked_site_content turns a request body into the
 * object to store. site_page_record joins a catalogue page with its row in the site_pages table.
 * Pointers from find_site_page point into the static catalogue and stay valid for the life of the
 * process.
 */
#include "saas/site_pages.hpp"

#include "core/http_error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

// Cap on each text as counted by utf8_length. It applies both to a plain field and to each part of
// a list or faq row.
constexpr std::size_t kMaxText = 2000;
// Cap on rows in one list or faq field. A 31-row list is refused whole, not cut down.
constexpr std::size_t kMaxRows = 30;

// The type given to each field decides its check in checked_site_content: list and faq take rows,
// and every other type takes a single text.
std::vector<SitePage> build_pages() {
    return {
        {"zh_index",
         "首页",
         "zh",
         {
             {"hero_title", "主标题", "text", "砚川云智能客服"},
             {"hero_subtitle", "副标题", "textarea",
              "符合 GB/T 47746-2026 的 AI 智能客服 SaaS，3 分钟开通"},
             {"hero_cta", "按钮文字", "text", "免费注册"},
             {"features", "产品亮点", "list", ""},
             {"faq", "常见问题", "faq", ""},
         }},
        {"zh_pricing",
         "价格方案",
         "zh",
         {
             {"pricing_title", "标题", "text", "选择适合您的套餐"},
             {"pricing_note", "说明", "textarea", "所有套餐均含 AI 智能应答，可随时升级。"},
             {"faq", "常见问题", "faq", ""},
         }},
        {"zh_about",
         "关于我们",
         "zh",
         {
             {"about_title", "标题", "text", "关于砚川云"},
             {"about_body", "正文", "textarea", ""},
             {"contact_phone", "联系电话", "text", ""},
             {"contact_email", "联系邮箱", "text", ""},
         }},
        {"en_index",
         "Home",
         "en",
         {
             {"hero_title", "Headline", "text", "Yanchuan Cloud AI Customer Service"},
             {"hero_subtitle", "Subheading", "textarea",
              "AI customer service SaaS, ready in 3 minutes"},
             {"hero_cta", "Button text", "text", "Sign up free"},
             {"features", "Highlights", "list", ""},
             {"faq", "FAQ", "faq", ""},
         }},
        {"en_pricing",
         "Pricing",
         "en",
         {
             {"pricing_title", "Headline", "text", "Choose your plan"},
             {"pricing_note", "Note", "textarea", ""},
             {"faq", "FAQ", "faq", ""},
         }},
    };
}

// Throws a 422 through throw_invalid for a non-string or an over-long value. part is placed after
// the quoted label in the message: it is empty for a plain field and a suffix for a row's part, so
// the message says which field failed.
std::string checked_text(const SiteField& field, const nlohmann::json& value, const char* part) {
    if (!value.is_string())
        throw_invalid(std::string("「") + field.label + "」" + part + "应为文字");
    std::string text = value.get<std::string>();
    if (utf8_length(text) > kMaxText)
        throw_invalid(std::string("「") + field.label + "」" + part + "最多 " +
                      std::to_string(kMaxText) + " 个字");
    return text;
}

// Rebuilds each row from the named parts only. Unknown keys in a row are dropped, and a missing or
// null part is stored as an empty string. Example: a faq row {"q":"Hi","x":1} comes out as
// {"q":"Hi","a":""}.
nlohmann::json checked_rows(const SiteField& field, const nlohmann::json& value,
                            std::initializer_list<const char*> parts) {
    if (!value.is_array()) throw_invalid(std::string("「") + field.label + "」应为列表");
    if (value.size() > kMaxRows)
        throw_invalid(std::string("「") + field.label + "」最多 " + std::to_string(kMaxRows) +
                      " 项");
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& row : value) {
        if (!row.is_object()) throw_invalid(std::string("「") + field.label + "」的每一项应为对象");
        nlohmann::json kept = nlohmann::json::object();
        for (const char* part : parts)
            kept[part] = row.contains(part) && !row[part].is_null()
                             ? checked_text(field, row[part], "的内容")
                             : "";
        rows.push_back(std::move(kept));
    }
    return rows;
}

} // namespace

// Built on the first call and kept for the whole process, which is what keeps the pointers handed
// out by find_site_page valid.
const std::vector<SitePage>& site_pages() {
    static const std::vector<SitePage> pages = build_pages();
    return pages;
}

// Linear scan over the catalogue. Returns nullptr for an unknown key, so callers must check the
// result.
const SitePage* find_site_page(const std::string& page_key) {
    for (const SitePage& p : site_pages())
        if (page_key == p.page_key) return &p;
    return nullptr;
}

// Every key of the body must name a field of this page, or the whole body is refused. A null value
// is skipped, so that field is left out of what is stored and the site keeps its own text there.
// The result holds only checked values.
nlohmann::json checked_site_content(const SitePage& page, const nlohmann::json& content) {
    if (!content.is_object()) throw_invalid("content 应为对象");
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : content.items()) {
        const SiteField* field = nullptr;
        for (const SiteField& f : page.fields)
            if (key == f.key) field = &f;
        if (!field) throw_invalid("页面「" + std::string(page.title) + "」没有字段 " + key);
        if (value.is_null()) continue;
        std::string type = field->type;
        if (type == "list")
            out[key] = checked_rows(*field, value, {"icon", "title", "desc"});
        else if (type == "faq")
            out[key] = checked_rows(*field, value, {"q", "a"});
        else
            out[key] = checked_text(*field, value, "");
    }
    return out;
}

// customized becomes true as soon as a row exists, even when its content is not a JSON object.
// Such content is parsed without exceptions and shown as an empty object. Without a row, the
// record has no content key at all.
nlohmann::json site_page_record(db::Database& db, const SitePage& page) {
    nlohmann::json fields = nlohmann::json::array();
    for (const SiteField& f : page.fields)
        fields.push_back(
            {{"key", f.key}, {"label", f.label}, {"type", f.type}, {"default", f.default_text}});
    nlohmann::json record = {{"page_key", page.page_key},
                             {"title", page.title},
                             {"lang", page.lang},
                             {"customized", false},
                             {"fields", std::move(fields)}};
    auto st = db.query("SELECT content FROM site_pages WHERE page_key = ?", page.page_key);
    if (st.step()) {
        auto content = nlohmann::json::parse(st.text(0), nullptr, false);
        record["customized"] = true;
        record["content"] = content.is_object() ? content : nlohmann::json::object();
    }
    return record;
}

} // namespace yanchu
