// Trained intent models of a company. A new model goes live in one transaction (stored, then
// marked as the company's active one while the previous is dropped), so recognition reads the
// previous model until that commit and the new one afterwards, also after a restart. The
// parsed model is kept in memory per company and re-read when the active id changes.
#pragma once

#include "intents/classifier.hpp"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace yanchu {
namespace db {
class Database;
}
} // namespace yanchu

namespace yanchu::intents {

struct LiveModel {
    std::int64_t id = 0;
    std::shared_ptr<const TextClassifier> classifier;
};

std::optional<LiveModel> live_model(db::Database& db, std::int64_t tenant_id);
// The training report of the live model.
std::optional<nlohmann::json> live_report(db::Database& db, std::int64_t tenant_id);
std::int64_t put_model_live(db::Database& db, std::int64_t tenant_id,
                            const TextClassifier& classifier, const nlohmann::json& report);

} // namespace yanchu::intents
