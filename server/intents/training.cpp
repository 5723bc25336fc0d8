/*
 * Trains a company's intent classifier as a background job and fills in its samples from the
 * knowledge base beforehand. start_training checks the request and, inside one transaction,
 * creates the task and queues a job of kTrainKind. train_intents runs that job: it first adds
 * knowledge phrasings as samples, then loads samples and hints and refuses to train with fewer
 * than two labelled intents. The costly evaluation and training run off-thread, and only the
 * completion step writes to the database, putting the model live and finishing the task. The two
 * steps share one Outcome.
 */
#include "intents/training.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/jobs.hpp"
#include "db/database.hpp"
#include "intents/evaluation.hpp"
#include "intents/model_store.hpp"
#include "intents/recognize.hpp"

#include <chrono>
#include <memory>
#include <set>
#include <sstream>

namespace yanchu::intents {

namespace {

constexpr std::size_t kMaxKnowledgeSampleBytes = 600;

struct TrainingData {
    LabelledTexts samples;
    // Texts labelled with their intent's name, so an intent's own name and keywords count as short
    // sentences of it.
    LabelledTexts hints; // names and keywords of the intents that have samples
};

// Both tenant conditions keep a sample out when its category belongs to another company, even if
// tenant_id on the sample row matches.
TrainingData load_training_data(db::Database& db, std::int64_t tenant_id) {
    TrainingData data;
    auto st = db.query("SELECT c.name, s.text FROM intent_samples s"
                       " JOIN intent_categories c ON c.id = s.intent_id"
                       " WHERE s.tenant_id = ? AND c.tenant_id = ? ORDER BY s.id",
                       tenant_id, tenant_id);
    while (st.step())
        data.samples.add(st.text(1), st.text(0));
    // Only intents that already have samples get hints, so an intent with only a name and keywords
    // never becomes a class of its own.
    std::set<std::string> sampled(data.samples.labels.begin(), data.samples.labels.end());
    auto intents = db.query("SELECT name, keywords FROM intent_categories WHERE tenant_id = ?"
                            " ORDER BY id",
                            tenant_id);
    while (intents.step()) {
        std::string name = intents.text(0);
        if (!sampled.contains(name)) continue;
        data.hints.add(name, name);
        // The parse does not throw, so a keywords value that is not valid JSON, or is not an
        // array, adds only the name. Array items that are not strings are skipped.
        nlohmann::json keywords = nlohmann::json::parse(intents.text(1), nullptr, false);
        if (keywords.is_array())
            for (auto& k : keywords)
                if (k.is_string()) data.hints.add(k.get<std::string>(), name);
    }
    return data;
}

// What the training ends with, made on the worker thread.
struct Outcome {
    // Stays null when training throws, which the completion step reads as failure.
    std::unique_ptr<TextClassifier> model;
    nlohmann::json report;
    std::string error;
};

void train_intents(App& app, const Job& job) {
    db::Database& db = app.db;
    const std::int64_t tenant = job.payload.at("tenant_id").get<std::int64_t>();
    const std::int64_t task = job.payload.at("task_id").get<std::int64_t>();
    const int epochs = job.payload.value("epochs", 5);
    task_running(db, task);

    // Committed before the samples are loaded, so the added knowledge samples are part of this
    // training and stay even if the task then fails.
    int extended = 0;
    {
        db::Transaction tx(db);
        extended = extend_samples_from_knowledge(db, tenant);
        tx.commit();
    }
    auto data = std::make_shared<TrainingData>(load_training_data(db, tenant));
    if (data->samples.size() == 0)
        return task_failed(db, task, "没有标注样本：请先为意图添加样本，或导入行业模板");
    std::set<std::string> intents(data->samples.labels.begin(), data->samples.labels.end());
    // The set cannot be empty here because samples were checked above, so dereferencing begin() is
    // always valid.
    if (intents.size() < 2)
        return task_failed(db, task, "只有意图「" + *intents.begin() +
                                         "」有样本：至少需要两个意图各有样本才能训练");

    auto outcome = std::make_shared<Outcome>();
    App* service = &app;
    // The first lambda runs on a worker thread and never touches the database. The second gets the
    // database from the service and does all the writes. Shared pointers keep data and outcome
    // alive across both.
    run_off_thread(
        [data, outcome, epochs, extended] {
            try {
                auto started = std::chrono::steady_clock::now();
                TrainingOptions options;
                options.epochs = epochs;
                // Evaluation runs before the final model and gets hints apart from samples, so
                // hints can be trained on without becoming test sentences.
                outcome->report = evaluate_classifier(data->samples, data->hints, options);
                // The final model learns from hints plus every sample, with hints first.
                LabelledTexts all = data->hints;
                for (std::size_t i = 0; i < data->samples.size(); ++i)
                    all.add(data->samples.texts[i], data->samples.labels[i]);
                outcome->model =
                    std::make_unique<TextClassifier>(TextClassifier::train(all, options));
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - started)
                              .count();
                outcome->report["backend"] = "sklearn";
                outcome->report["epochs"] = epochs;
                outcome->report["features"] = outcome->model->feature_count();
                outcome->report["extended_from_knowledge"] = extended;
                outcome->report["threshold"] = kModelThreshold;
                outcome->report["duration_ms"] = ms;
            } catch (const std::exception& e) {
                outcome->error = std::string("训练出错：") + e.what();
            }
        },
        [service, outcome, tenant, task] {
            db::Database& db = service->db;
            if (!outcome->model) return task_failed(db, task, outcome->error);
            // Stamped in the completion step, which is where the model goes live.
            outcome->report["trained_at"] = iso_local_now();
            put_model_live(db, tenant, *outcome->model, outcome->report);
            task_done(db, task, outcome->report);
        });
}

const RegisterJobKind train_kind{kTrainKind, train_intents, 1};

// Splits on '\n' and trims spaces, tabs and '\r', so "  退款 \r\n怎么退款" gives "退款" and "怎么退款". Blank
// lines are dropped. A line over 600 bytes is skipped whole, not cut.
std::vector<std::string> phrasings_of(const std::string& question) {
    std::vector<std::string> out;
    std::istringstream lines(question);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t from = line.find_first_not_of(" \t\r");
        if (from == std::string::npos) continue;
        line = line.substr(from, line.find_last_not_of(" \t\r") - from + 1);
        if (line.size() <= kMaxKnowledgeSampleBytes) out.push_back(line);
    }
    return out;
}

} // namespace

std::vector<std::string> trainable_backends() {
    return {"sklearn"};
}

std::int64_t start_training(db::Database& db, std::int64_t tenant_id, const std::string& backend,
                            std::int64_t epochs) {
    if (backend == "bert_crf")
        throw HttpError(422, "本服务器未安装 BERT+CRF 模型（没有可用的预训练权重），"
                             "请选择「TF-IDF+LR（轻量）」训练");
    if (backend != "sklearn")
        throw HttpError(422, "不支持的模型类型「" + backend + "」，请选择「TF-IDF+LR（轻量）」");
    // The message's 1 and 30 match kMinEpochs and kMaxEpochs.
    if (epochs < kMinEpochs || epochs > kMaxEpochs)
        throw HttpError(422, "训练轮数 epochs 必须在 1 到 30 之间");
    // Checking for an open task and creating the new one in the same transaction stops two
    // requests from both passing the 409 check.
    db::Transaction tx(db);
    if (open_task(db, tenant_id, kTrainKind))
        throw HttpError(409, "当前已有训练任务在进行中，请等它完成后再训练");
    std::int64_t task = create_task(db, tenant_id, kTrainKind);
    enqueue_job(db, kTrainKind, {{"tenant_id", tenant_id}, {"task_id", task}, {"epochs", epochs}});
    tx.commit();
    return task;
}

int extend_samples_from_knowledge(db::Database& db, std::int64_t tenant_id) {
    std::vector<std::pair<std::int64_t, std::string>> intents;
    {
        auto st = db.query("SELECT id, name FROM intent_categories WHERE tenant_id = ?", tenant_id);
        while (st.step())
            intents.emplace_back(st.int64(0), st.text(1));
    }
    int added = 0;
    for (auto& [intent_id, name] : intents) {
        auto st = db.query("SELECT id, question FROM knowledge WHERE tenant_id = ? AND active = 1"
                           " AND category = ? ORDER BY id",
                           tenant_id, name);
        // A duplicate (intent_id, text) hits ON CONFLICT DO NOTHING and changes no row, so added
        // counts only new samples.
        while (st.step())
            for (const std::string& phrasing : phrasings_of(st.text(1)))
                added += db.execute("INSERT INTO intent_samples(tenant_id, intent_id, text, source,"
                                    " knowledge_id) VALUES (?, ?, ?, 'knowledge', ?)"
                                    " ON CONFLICT (intent_id, text) DO NOTHING",
                                    tenant_id, intent_id, phrasing, st.int64(0));
    }
    return added;
}

} // namespace yanchu::intents
