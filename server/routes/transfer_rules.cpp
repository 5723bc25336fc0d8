// Transfer-to-human rules of the administrator's own company: the list, add, edit, switch,
// delete, a trial of a sentence, and the log of recent hand-overs. How rules are judged is in
// transfer/rules.hpp; the rules themselves run in the visitor-message pipeline.
#include "conversations/engine.hpp"
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "transfer/rules.hpp"
#include "transfer/transfer_log.hpp"

#include <cmath>

namespace yanchu {

namespace {

// The error texts in rule_fields and list_logs spell out 50, 30, 100, 100000 and 200 as literals,
// so changing a limit here means changing its message too.
constexpr std::size_t kMaxNameChars = 50;
constexpr std::size_t kMaxKeywordChars = 30;
constexpr std::size_t kMaxKeywords = 100;
constexpr std::int64_t kMaxPriority = 100000;
constexpr int kDefaultLogLimit = 50;
constexpr int kMaxLogLimit = 200;

// enabled is optional so that an update can tell an absent value from false. Create turns absent
// into true, and update keeps the stored value.
struct RuleFields {
    std::string name;
    std::string rule_type;
    std::vector<std::string> keywords;
    double threshold = 0.5;
    std::int64_t priority = 100;
    std::optional<bool> enabled;
};

// Parses and checks one rule body. The name is required and trimmed to 1 to 50 UTF-8 characters,
// and the rule type must pass valid_rule_type. The threshold defaults to 0.5 and must be finite
// within 0 to 1, which rejects NaN and infinity. The priority defaults to 100 and must lie within
// 0 to 100000.
RuleFields rule_fields(const JsonBody& body) {
    RuleFields f;
    f.name = trimmed(body.string("name", "规则名称"));
    if (f.name.empty()) throw_invalid("请填写规则名称");
    if (utf8_length(f.name) > kMaxNameChars) throw_invalid("规则名称不能超过 50 个字");
    f.rule_type = body.string("rule_type", "触发类型");
    if (!valid_rule_type(f.rule_type))
        throw_invalid("触发类型只能是 explicit_request、negative_emotion 或 emergency_safety");
    f.threshold = body.number_or("threshold", 0.5);
    if (!std::isfinite(f.threshold) || f.threshold < 0 || f.threshold > 1)
        throw_invalid("触发阈值必须在 0 到 1 之间");
    f.priority = body.integer_or("priority", 100);
    if (f.priority < 0 || f.priority > kMaxPriority)
        throw_invalid("优先级必须是 0 到 100000 之间的整数");
    // Each keyword is trimmed, and blank ones are dropped before the count is checked. For
    // example, 101 entries with one blank among them pass as 100. A keyword over 30 characters is
    // named in the error by its first 30 characters plus an ellipsis.
    if (body.has("keywords")) {
        const nlohmann::json& list = body.raw()["keywords"];
        if (!list.is_array()) throw_invalid("关键词必须是文本列表");
        for (const auto& k : list) {
            if (!k.is_string()) throw_invalid("关键词必须是文本列表");
            std::string word = trimmed(k.get<std::string>());
            if (word.empty()) continue;
            if (utf8_length(word) > kMaxKeywordChars)
                throw_invalid("关键词「" + cut_chars(word, kMaxKeywordChars) + "…」超过 30 个字");
            f.keywords.push_back(word);
        }
        if (f.keywords.size() > kMaxKeywords) throw_invalid("关键词最多 100 个");
    }
    // negative_emotion is the only type allowed without keywords. Since an absent keywords key
    // yields an empty list, the other types effectively require it.
    if (f.rule_type != "negative_emotion" && f.keywords.empty())
        throw_invalid("「" + rule_type_label(f.rule_type) + "」规则请至少填写一个关键词");
    if (body.has("enabled")) f.enabled = body.boolean("enabled", "启用状态");
    return f;
}

// Confirms the rule belongs to the tenant: another company's rule gets the same not found as a
// missing one. The id is returned unchanged, and the built-in flag comes out through the
// reference.
std::int64_t owned_rule(db::Database& db, std::int64_t tenant, std::int64_t id, bool& builtin) {
    auto st = db.query("SELECT builtin FROM transfer_rules WHERE id = ? AND tenant_id = ?", id,
                       tenant);
    if (!st.step()) throw_not_found("规则不存在或已被删除");
    builtin = st.int64(0) != 0;
    return id;
}

Response list_rules(Request& req) {
    std::int64_t tenant = req.user().tenant();
    nlohmann::json items = nlohmann::json::array();
    for (const TransferRule& r : load_transfer_rules(req.app.db, tenant))
        items.push_back(rule_json(r));
    return nlohmann::json{{"items", items}, {"total", items.size()}};
}

// Keywords are stored as JSON array text, and enabled defaults to true.
Response create_rule(Request& req) {
    std::int64_t tenant = req.user().tenant();
    RuleFields f = rule_fields(req.json());
    db::Database& db = req.app.db;
    db.execute("INSERT INTO transfer_rules(tenant_id, name, rule_type, keywords, threshold,"
               " priority, enabled) VALUES (?, ?, ?, ?, ?, ?, ?)",
               tenant, f.name, f.rule_type, nlohmann::json(f.keywords).dump(), f.threshold,
               f.priority, f.enabled.value_or(true));
    std::int64_t id = db.last_insert_id();
    // Reloads the tenant's rules and picks out the new id, so the 201 reply has the same shape as
    // a list item.
    for (const TransferRule& r : load_transfer_rules(db, tenant))
        if (r.id == id) return Response::json(rule_json(r), 201);
    throw_not_found();
}

Response update_rule(Request& req) {
    std::int64_t tenant = req.user().tenant();
    db::Database& db = req.app.db;
    bool builtin = false;
    // Ownership is checked before the body is parsed, so a foreign or missing id reports not found
    // even when the body is invalid. Built-in rules can be edited here.
    std::int64_t id = owned_rule(db, tenant, req.param_id("id"), builtin);
    RuleFields f = rule_fields(req.json());
    // Unlike enabled, keywords has no keep-as-is case: a body without keywords stores an empty
    // list.
    db.execute("UPDATE transfer_rules SET name = ?, rule_type = ?, keywords = ?, threshold = ?,"
               " priority = ?, enabled = COALESCE(?, enabled) WHERE id = ? AND tenant_id = ?",
               f.name, f.rule_type, nlohmann::json(f.keywords).dump(), f.threshold, f.priority,
               f.enabled, id, tenant);
    for (const TransferRule& r : load_transfer_rules(db, tenant))
        if (r.id == id) return rule_json(r);
    throw_not_found();
}

Response delete_rule(Request& req) {
    std::int64_t tenant = req.user().tenant();
    db::Database& db = req.app.db;
    bool builtin = false;
    std::int64_t id = owned_rule(db, tenant, req.param_id("id"), builtin);
    // Built-in rules are refused with 409 and can only be switched off through an update.
    if (builtin) throw HttpError(409, "内置规则不能删除，可以停用");
    db.execute("DELETE FROM transfer_rules WHERE id = ? AND tenant_id = ?", id, tenant);
    return nlohmann::json{{"ok", true}};
}

Response test_rules(Request& req) {
    std::int64_t tenant = req.user().tenant();
    std::string text = req.json().string("text", "测试话术");
    // Blankness is judged on the trimmed text, but the length limit counts the text as sent,
    // against the same limit as visitor messages.
    if (trimmed(text).empty()) throw_invalid("请输入要测试的客户话术");
    if (utf8_length(text) > kMaxMessageChars) throw_invalid("测试话术过长，请分段测试");
    // Evaluates the tenant's rules as load_transfer_rules returns them, exactly as that pipeline
    // would judge the sentence.
    TransferDecision d = evaluate_transfer_rules(load_transfer_rules(req.app.db, tenant), text);
    nlohmann::json out = {{"triggered", d.triggered},
                          {"keywords_hit", d.keywords_hit},
                          {"score", d.score},
                          {"detail", d.detail}};
    if (d.rule) {
        out["rule_id"] = d.rule->id;
        out["rule_name"] = d.rule->name;
        out["rule_type"] = d.rule->rule_type;
        out["rule_type_label"] = rule_type_label(d.rule->rule_type);
    } else {
        out["rule_type_label"] = "";
    }
    return out;
}

Response list_logs(Request& req) {
    std::int64_t tenant = req.user().tenant();
    int limit = kDefaultLogLimit;
    // Without a limit parameter, or with an empty one, the default of 50 applies.
    if (auto text = req.query("limit"); text && !text->empty()) {
        try {
            std::size_t used = 0;
            limit = std::stoi(*text, &used);
            // The used check rejects trailing text, for example "20abc". An out-of-range number
            // from stoi is caught here and gets the same message.
            if (used != text->size()) throw std::invalid_argument("limit");
        } catch (const std::exception&) {
            throw_invalid("limit 必须是 1 到 200 之间的整数");
        }
        if (limit < 1 || limit > kMaxLogLimit) throw_invalid("limit 必须是 1 到 200 之间的整数");
    }
    return recent_transfer_logs(req.app.db, tenant, limit);
}

} // namespace

// Outside the anonymous namespace and with no RegisterArea in this file, so these routes exist
// only where a caller invokes this function.
void add_transfer_rule_routes(Router& router) {
    router.add("GET", "/transfer-rules", kTenantAdmin, list_rules);
    router.add("POST", "/transfer-rules", kTenantAdmin, create_rule);
    router.add("PUT", "/transfer-rules/{id}", kTenantAdmin, update_rule);
    router.add("DELETE", "/transfer-rules/{id}", kTenantAdmin, delete_rule);
    router.add("POST", "/transfer-rules/test", kTenantAdmin, test_rules);
    router.add("GET", "/transfer-rules/logs", kTenantAdmin, list_logs);
}

} // namespace yanchu
