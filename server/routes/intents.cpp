// Intent recognition of the administrator's own company: intents and their samples, industry
// templates, training (a task at GET /tasks/{id}), the live model's evaluation, and trying a
// sentence. Recognition itself is intents/recognize.hpp; training intents/training.hpp.
#include "conversations/engine.hpp"
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "intents/model_store.hpp"
#include "intents/recognize.hpp"
#include "intents/templates.hpp"
#include "intents/training.hpp"

#include <set>

namespace yanchu {

namespace {

// The error text in create_category repeats the limit as the literal 30, so changing this constant
// also needs that message changed.
constexpr std::size_t kMaxIntentNameChars = 30;
// The same applies here: create_sample's error message hardcodes 200.
constexpr std::size_t kMaxSampleChars = 200;

// Confirms that the intent exists within the caller's tenant. Sample listing and creation call
// this first, so another company's intent id yields not-found.
void require_intent(db::Database& db, std::int64_t tenant, std::int64_t intent_id) {
    auto st = db.query("SELECT 1 FROM intent_categories WHERE id = ? AND tenant_id = ?",
                       intent_id, tenant);
    if (!st.step()) throw_not_found("意图不存在或已被删除");
}

Response list_categories(Request& req) {
    std::int64_t tenant = req.user().tenant();
    db::Database& db = req.app.db;
    nlohmann::json items = nlohmann::json::array();
    // A correlated subquery counts each intent's samples in the same pass. An intent with no
    // samples gets 0, and both tables are matched on tenant.
    auto st = db.query("SELECT c.id, c.name, c.description, (SELECT COUNT(*) FROM intent_samples s"
                       " WHERE s.intent_id = c.id AND s.tenant_id = c.tenant_id)"
                       " FROM intent_categories c WHERE c.tenant_id = ? ORDER BY c.id",
                       tenant);
    while (st.step())
        items.push_back({{"id", st.int64(0)},
                         {"name", st.text(1)},
                         {"description", st.text(2)},
                         {"sample_count", st.int64(3)}});
    // total is just the item count. backend and trainable come from current_intent_backend and
    // intents::trainable_backends for display.
    return nlohmann::json{{"items", items},
                          {"total", items.size()},
                          {"backend", current_intent_backend(db, tenant)},
                          {"trainable", intents::trainable_backends()}};
}

Response create_category(Request& req) {
    std::int64_t tenant = req.user().tenant();
    JsonBody body = req.json();
    std::string name = trimmed(body.string("name", "意图名称"));
    if (name.empty()) throw_invalid("请填写意图名称");
    if (utf8_length(name) > kMaxIntentNameChars) throw_invalid("意图名称不能超过 30 个字");
    std::string description = trimmed(body.string_or("description", ""));
    // The description is trimmed and limited to 200 characters by a literal, not by a named
    // constant.
    if (utf8_length(description) > 200) throw_invalid("意图说明不能超过 200 个字");
    db::Database& db = req.app.db;
    // ON CONFLICT DO NOTHING makes a duplicate name within the tenant change 0 rows. That count
    // becomes a 409 instead of a database error.
    int added = db.execute("INSERT INTO intent_categories(tenant_id, name, description)"
                           " VALUES (?, ?, ?) ON CONFLICT (tenant_id, name) DO NOTHING",
                           tenant, name, description);
    if (added == 0) throw HttpError(409, "意图「" + name + "」已存在");
    // The new id is read only after added confirmed that a row was inserted.
    std::int64_t id = db.last_insert_id();
    return Response::json({{"id", id}, {"name", name}, {"description", description},
                           {"sample_count", 0}},
                          201);
}

Response list_samples(Request& req) {
    std::int64_t tenant = req.user().tenant();
    db::Database& db = req.app.db;
    // intent_id comes from the query string and is parsed strictly. stoll throws on "" or an
    // out-of-range value, and the used check rejects "12abc". A leading space or sign still
    // parses, so "-3" goes on to require_intent and ends as not-found.
    std::string text = req.query_or("intent_id", "");
    std::int64_t intent_id = 0;
    try {
        std::size_t used = 0;
        intent_id = std::stoll(text, &used);
        if (used != text.size()) throw std::invalid_argument("intent_id");
    } catch (const std::exception&) {
        // Every parse failure is mapped to the same invalid-request message.
        throw_invalid("请指定意图 intent_id");
    }
    require_intent(db, tenant, intent_id);
    nlohmann::json items = nlohmann::json::array();
    // Samples are listed newest first by id.
    auto st = db.query("SELECT id, text, source, created_at FROM intent_samples"
                       " WHERE intent_id = ? AND tenant_id = ? ORDER BY id DESC",
                       intent_id, tenant);
    while (st.step())
        items.push_back({{"id", st.int64(0)},
                         {"text", st.text(1)},
                         {"source", st.text(2)},
                         {"created_at", st.text(3)}});
    return nlohmann::json{{"items", items}, {"total", items.size()}};
}

Response create_sample(Request& req) {
    std::int64_t tenant = req.user().tenant();
    JsonBody body = req.json();
    std::int64_t intent_id = body.integer("intent_id", "意图");
    std::string text = trimmed(body.string("text", "样本"));
    if (text.empty()) throw_invalid("请填写样本话术");
    if (utf8_length(text) > kMaxSampleChars) throw_invalid("样本话术不能超过 200 个字");
    db::Database& db = req.app.db;
    require_intent(db, tenant, intent_id);
    // Uniqueness is per intent on the exact trimmed text, so the same sentence may sit under two
    // different intents.
    int added = db.execute("INSERT INTO intent_samples(tenant_id, intent_id, text) VALUES (?, ?, ?)"
                           " ON CONFLICT (intent_id, text) DO NOTHING",
                           tenant, intent_id, text);
    if (added == 0) throw HttpError(409, "该意图下已有这条样本");
    // The response states the source as manual without reading the row back.
    return Response::json({{"id", db.last_insert_id()}, {"text", text}, {"source", "manual"}}, 201);
}

Response delete_sample(Request& req) {
    std::int64_t tenant = req.user().tenant();
    // Deletion is scoped by tenant only. A foreign or missing id deletes 0 rows and is reported as
    // not found.
    int removed = req.app.db.execute("DELETE FROM intent_samples WHERE id = ? AND tenant_id = ?",
                                     req.param_id("id"), tenant);
    if (removed == 0) throw_not_found("样本不存在或已被删除");
    return nlohmann::json{{"ok", true}};
}

// Collects every intent name of the tenant for the membership test in list_templates.
std::set<std::string> intent_names(db::Database& db, std::int64_t tenant) {
    std::set<std::string> names;
    auto st = db.query("SELECT name FROM intent_categories WHERE tenant_id = ?", tenant);
    while (st.step())
        names.insert(st.text(0));
    return names;
}

Response list_templates(Request& req) {
    std::int64_t tenant = req.user().tenant();
    std::set<std::string> present = intent_names(req.app.db, tenant);
    nlohmann::json items = nlohmann::json::array();
    // imported_intents lists the template intents whose names already exist, and imported is true
    // only when all of them do. Matching is by name alone, so a hand-made intent with the same
    // name counts. Example: 5 intents with 3 present gives false and 3 names. A template with no
    // intents reports true, because 0 equals 0.
    for (const intents::IndustryTemplate& t : intents::industry_templates()) {
        std::size_t samples = 0;
        nlohmann::json imported = nlohmann::json::array();
        for (const intents::TemplateIntent& i : t.intents) {
            samples += i.samples.size();
            if (present.contains(i.name)) imported.push_back(i.name);
        }
        items.push_back({{"industry", t.industry},
                         {"description", t.description},
                         {"intent_count", t.intents.size()},
                         {"sample_count", samples},
                         {"imported", imported.size() == t.intents.size()},
                         {"imported_intents", imported}});
    }
    return nlohmann::json{{"items", items}, {"total", items.size()}};
}

Response apply_template(Request& req) {
    std::int64_t tenant = req.user().tenant();
    std::string industry = req.json().string("industry", "行业");
    const intents::IndustryTemplate* t = intents::find_template(industry);
    if (!t) throw_not_found("没有「" + industry + "」行业模板");
    db::Database& db = req.app.db;
    int new_intents = 0, new_samples = 0;
    // commit is reached only after every insert has run, so the counts in the reply describe a
    // committed import.
    db::Transaction tx(db);
    for (const intents::TemplateIntent& i : t->intents) {
        // An existing intent of the same name adds 0 to the count and keeps its own description
        // and keywords. They are not overwritten.
        new_intents += db.execute(
            "INSERT INTO intent_categories(tenant_id, name, description, keywords, industry)"
            " VALUES (?, ?, ?, ?, ?) ON CONFLICT (tenant_id, name) DO NOTHING",
            tenant, i.name, i.description, nlohmann::json(i.keywords).dump(), t->industry);
        // The id is selected again because a conflicting insert creates no row. This lookup works
        // for new and existing intents alike.
        auto st = db.query("SELECT id FROM intent_categories WHERE tenant_id = ? AND name = ?",
                           tenant, i.name);
        st.step();
        std::int64_t intent_id = st.int64(0);
        // Missing samples are added even to intents that already existed, and each duplicate adds
        // 0.
        for (const std::string& s : i.samples)
            new_samples += db.execute(
                "INSERT INTO intent_samples(tenant_id, intent_id, text, source)"
                " VALUES (?, ?, ?, 'template') ON CONFLICT (intent_id, text) DO NOTHING",
                tenant, intent_id, s);
    }
    tx.commit();
    std::string tip = "已导入「" + t->industry + "」：新增 " + std::to_string(new_intents) +
                      " 个意图、" + std::to_string(new_samples) + " 条样本";
    // Example: 4 template intents, 1 already present, 6 new samples. The tip reads "3 intents, 6
    // samples" and notes that 1 existing intent only received the missing samples. When nothing
    // was new, the text is replaced. The train hint is appended in every case.
    if (new_intents == 0 && new_samples == 0) tip = "「" + t->industry + "」模板的意图和样本都已存在，无需重复导入";
    else if (static_cast<std::size_t>(new_intents) < t->intents.size())
        tip += "（已有的 " + std::to_string(t->intents.size() - new_intents) + " 个同名意图只补充了缺少的样本）";
    tip += "。点击「训练模型」即可生效";
    return nlohmann::json{{"tip", tip}, {"added_intents", new_intents}, {"added_samples", new_samples}};
}

Response train(Request& req) {
    std::int64_t tenant = req.user().tenant();
    JsonBody body = req.json();
    // backend defaults to sklearn and epochs to 5. Any further checking is left to start_training,
    // and the handler answers 202 at once with the task still pending.
    std::string backend = body.string_or("backend", "sklearn");
    std::int64_t epochs = body.integer_or("epochs", 5);
    std::int64_t task = intents::start_training(req.app.db, tenant, backend, epochs);
    return Response::json({{"task_id", task}, {"status", "pending"}, {"backend", backend}}, 202);
}

Response evaluate(Request& req) {
    std::int64_t tenant = req.user().tenant();
    // Without a live report, a fixed answer says that the keyword backend is in use and nothing
    // has been trained.
    if (auto report = intents::live_report(req.app.db, tenant)) return *report;
    return nlohmann::json{{"backend", "keyword"},
                          {"trained", false},
                          {"note", "尚未训练模型，当前由内置词典兜底识别；点击「训练模型」后即可查看评估报告"}};
}

Response recognize(Request& req) {
    std::int64_t tenant = req.user().tenant();
    std::string text = req.json().string("text", "测试语句");
    // Emptiness is tested on a trimmed copy. The length check and recognition both get the
    // original text, so surrounding spaces count toward kMaxMessageChars.
    if (trimmed(text).empty()) throw_invalid("请输入要识别的语句");
    if (utf8_length(text) > kMaxMessageChars) throw_invalid("语句过长，请缩短后再试");
    return intent_match_json(recognize_intent(req.app.db, tenant, text));
}

} // namespace

// Unlike the handlers above, this sits outside the anonymous namespace and so has external
// linkage. This file registers no RegisterArea of its own.
void add_intent_routes(Router& router) {
    router.add("GET", "/intents/categories", kTenantAdmin, list_categories);
    router.add("POST", "/intents/categories", kTenantAdmin, create_category);
    router.add("GET", "/intents/samples", kTenantAdmin, list_samples);
    router.add("POST", "/intents/samples", kTenantAdmin, create_sample);
    router.add("DELETE", "/intents/samples/{id}", kTenantAdmin, delete_sample);
    router.add("GET", "/intents/templates", kTenantAdmin, list_templates);
    router.add("POST", "/intents/templates/apply", kTenantAdmin, apply_template);
    router.add("POST", "/intents/train", kTenantAdmin, train);
    router.add("GET", "/intents/evaluate", kTenantAdmin, evaluate);
    router.add("POST", "/intents/recognize", kTenantAdmin, recognize);
}

} // namespace yanchu
