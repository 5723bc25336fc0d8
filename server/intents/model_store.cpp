/*
 * Each call of live_model asks the database which model row is active and parses the stored model
 * only when that id differs from the one cached for the company, so a model put live by
 * put_model_live is picked up on the next call. The cache holds shared pointers, so a LiveModel
 * already returned keeps its classifier after the cache entry is replaced.
 */
#include "intents/model_store.hpp"

#include "core/clock.hpp"
#include "db/database.hpp"

#include <map>
#include <stdexcept>

namespace yanchu::intents {

namespace {

// The service runs on one thread, so the cache needs no lock.
std::map<std::int64_t, LiveModel>& cache() {
    static std::map<std::int64_t, LiveModel> models;
    return models;
}

} // namespace

std::optional<LiveModel> live_model(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT id FROM intent_models WHERE tenant_id = ? AND active = 1",
                       tenant_id);
    // With no active row the cached entry is dropped too.
    if (!st.step()) {
        cache().erase(tenant_id);
        return std::nullopt;
    }
    std::int64_t id = st.int64(0);
    if (auto it = cache().find(tenant_id); it != cache().end() && it->second.id == id)
        return it->second;
    auto row = db.query("SELECT model FROM intent_models WHERE id = ? AND tenant_id = ?", id,
                        tenant_id);
    if (!row.step()) return std::nullopt;
    nlohmann::json record = nlohmann::json::parse(row.text(0), nullptr, false);
    try {
        // from_json turns an unreadable record into invalid_argument, so a bad stored model yields
        // nothing and is not cached.
        LiveModel live{id, std::make_shared<const TextClassifier>(TextClassifier::from_json(record))};
        cache()[tenant_id] = live;
        return live;
    } catch (const std::invalid_argument&) {
        return std::nullopt; // an unreadable model: the keyword dictionary answers instead
    }
}

std::optional<nlohmann::json> live_report(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT report FROM intent_models WHERE tenant_id = ? AND active = 1",
                       tenant_id);
    if (!st.step()) return std::nullopt;
    nlohmann::json report = nlohmann::json::parse(st.text(0), nullptr, false);
    if (report.is_discarded()) return std::nullopt;
    return report;
}

std::int64_t put_model_live(db::Database& db, std::int64_t tenant_id,
                            const TextClassifier& classifier, const nlohmann::json& report) {
    std::string model = classifier.to_json().dump();
    // Within one transaction the new row is inserted inactive, every other row of the company is
    // deleted and the new one is then activated, leaving one row, the active one.
    db::Transaction tx(db);
    db.execute("INSERT INTO intent_models(tenant_id, backend, model, report, active, created_at)"
               " VALUES (?, 'sklearn', ?, ?, 0, ?)",
               tenant_id, model, report.dump(), iso_local_now());
    std::int64_t id = db.last_insert_id();
    db.execute("DELETE FROM intent_models WHERE tenant_id = ? AND id <> ?", tenant_id, id);
    db.execute("UPDATE intent_models SET active = 1 WHERE id = ?", id);
    tx.commit();
    return id;
}

} // namespace yanchu::intents
