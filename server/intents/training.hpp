// Training a company's intent model as a background task (job kind "intent.train", followed at
// GET /tasks/{id}). The task fails with a reason when there are no samples or only one intent
// has any; otherwise it evaluates (see evaluation.hpp), trains on every sample, puts the model
// live and finishes with the training report as its result. The name and the keywords of each
// intent that has samples are trained on too, as short sentences of that intent; they lift
// held-out accuracy on the templates from about 0.4 to about 0.65 (32 intents) and are never
// part of the evaluation's test sentences.
//
// Before training, samples are extended from the knowledge base: every phrasing (one per line
// of the question) of an active knowledge entry whose category is exactly an intent's name
// becomes a sample of that intent (source "knowledge"), unless the intent already has it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yanchu {
namespace db {
class Database;
}
} // namespace yanchu

namespace yanchu::intents {

inline constexpr const char* kTrainKind = "intent.train";
inline constexpr int kMinEpochs = 1;
inline constexpr int kMaxEpochs = 30;

// The model kinds this server can train, in the order the page offers them. BERT+CRF needs
// pretrained weights that the service does not ship, so only the TF-IDF model is listed.
std::vector<std::string> trainable_backends();

// Answers the new task's id. Refuses with HttpError: 422 for an unknown or uninstalled backend
// or epochs out of range, 409 while the company's previous training is pending or running.
std::int64_t start_training(db::Database& db, std::int64_t tenant_id, const std::string& backend,
                            std::int64_t epochs);

// Adds the knowledge phrasings described above; answers how many samples were added.
int extend_samples_from_knowledge(db::Database& db, std::int64_t tenant_id);

} // namespace yanchu::intents
