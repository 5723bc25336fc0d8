// Training as a task in the real service: a template trains to a live model whose held-out
// accuracy clears a floor, the task fails with a reason without samples or with one intent,
// a second training while one runs is refused, BERT+CRF is refused, knowledge entries extend
// the samples, and the model survives a restart.
#include "service_fixture.hpp"

#include <thread>

namespace yanchu::test {
namespace {

class IntentTraining : public ServiceTest {
  protected:
    // The admin token, fetched again after restart().
    std::string admin;
    void SetUp() override {
        ServiceTest::SetUp();
        admin = token_for("admin");
    }

    nlohmann::json train(int epochs = 5) {
        // Training is accepted with 202. The body carries task_id and an initial status.
        auto r = http().post_json("/api/intents/train", {{"backend", "sklearn"}, {"epochs", epochs}},
                                  admin);
        EXPECT_EQ(r.status, 202) << r.body;
        return r.json();
    }

    // The task once it has ended (done, failed or canceled), polled as the page does.
    nlohmann::json finished(const nlohmann::json& started) {
        // Polls every 100 ms, up to 200 times (about 20 seconds). It returns as soon as the status
        // is neither pending nor running, and returns null after recording a failure on timeout.
        std::string path = "/api/tasks/" + std::to_string(started["task_id"].get<std::int64_t>());
        for (int i = 0; i < 200; ++i) {
            auto task = http().get(path, admin).json();
            std::string status = task["status"];
            if (status != "pending" && status != "running") return task;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "the task did not end";
        return nullptr;
    }

    nlohmann::json recognize(const std::string& text) {
        return http().post_json("/api/intents/recognize", {{"text", text}}, admin).json();
    }
};

TEST_F(IntentTraining, ATemplateTrainsToALiveModelWithAReport) {
    // Applying the template creates its categories and samples. Per-intent rows are then eight,
    // one template's intents.
    ASSERT_EQ(http().post_json("/api/intents/templates/apply", {{"industry", "电商零售"}}, admin).status,
              200);
    nlohmann::json started = train();
    EXPECT_EQ(started["status"], "pending");
    nlohmann::json task = finished(started);
    ASSERT_EQ(task["status"], "done") << task.dump();
    nlohmann::json report = task["result"];
    // Measured 0.625 on this template's 16 held-out sentences.
    EXPECT_GE(report["accuracy"].get<double>(), 0.35) << report.dump(1);
    EXPECT_EQ(report["method"], "stratified_holdout");
    EXPECT_EQ(report["per_intent"].size(), 8u);
    // The evaluate endpoint reports the same accuracy as the finished task's result.
    EXPECT_EQ(http().get("/api/intents/evaluate", admin).json()["accuracy"], report["accuracy"]);

    auto r = recognize("我的包裹到哪里了");
    EXPECT_EQ(r["backend"], "sklearn");
    EXPECT_EQ(r["label"], "查询物流") << r.dump();
    EXPECT_EQ(http().get("/api/intents/categories", admin).json()["backend"], "sklearn");

    restart();
    admin = token_for("admin");
    auto again = recognize("我的包裹到哪里了");
    EXPECT_EQ(again["backend"], "sklearn");
    EXPECT_EQ(again["label"], "查询物流");
    // After the restart the stored model gives the same label and exactly the same confidence.
    EXPECT_DOUBLE_EQ(again["confidence"].get<double>(), r["confidence"].get<double>());
}

TEST_F(IntentTraining, FailsWithAReasonWithoutSamplesOrWithOneIntent) {
    // Training with no samples fails with a reason. A single category with one sample fails for
    // needing two intents, and recognition stays on the keyword backend.
    nlohmann::json empty = finished(train());
    EXPECT_EQ(empty["status"], "failed");
    EXPECT_NE(empty["error"].get<std::string>().find("没有标注样本"), std::string::npos) << empty;

    auto c = http().post_json("/api/intents/categories", {{"name", "退款"}}, admin).json();
    http().post_json("/api/intents/samples", {{"intent_id", c["id"]}, {"text", "我要退款"}}, admin);
    nlohmann::json one = finished(train());
    EXPECT_EQ(one["status"], "failed");
    EXPECT_NE(one["error"].get<std::string>().find("至少需要两个意图"), std::string::npos) << one;
    EXPECT_EQ(recognize("我要退款")["backend"], "keyword");
}

TEST_F(IntentTraining, RefusesASecondTrainingAndAKindThatIsNotInstalled) {
    http().post_json("/api/intents/templates/apply", {{"industry", "银行金融"}}, admin);
    // The first training uses 30 epochs. The second request, sent straight away while it runs, is
    // refused with 409, and the first still ends done.
    nlohmann::json started = train(30);
    auto second = http().post_json("/api/intents/train", {{"backend", "sklearn"}, {"epochs", 5}}, admin);
    EXPECT_EQ(second.status, 409) << second.body;
    EXPECT_FALSE(second.detail().empty());
    EXPECT_EQ(finished(started)["status"], "done");

    // The page offers the kinds the categories answer lists; BERT+CRF is not among them.
    auto trainable = http().get("/api/intents/categories", admin).json()["trainable"];
    EXPECT_EQ(trainable, nlohmann::json::array({"sklearn"})) << trainable;
    // bert_crf is refused with 422 and a detail naming both kinds. Zero epochs are refused too.
    auto bert = http().post_json("/api/intents/train", {{"backend", "bert_crf"}, {"epochs", 5}}, admin);
    EXPECT_EQ(bert.status, 422);
    EXPECT_NE(bert.detail().find("BERT+CRF"), std::string::npos) << bert.body;
    EXPECT_NE(bert.detail().find("TF-IDF+LR"), std::string::npos) << bert.body;
    auto epochs = http().post_json("/api/intents/train", {{"backend", "sklearn"}, {"epochs", 0}}, admin);
    EXPECT_EQ(epochs.status, 422);
}

TEST_F(IntentTraining, KnowledgeEntriesOfAnIntentsCategoryExtendItsSamples) {
    http().post_json("/api/intents/templates/apply", {{"industry", "电商零售"}}, admin);
    std::int64_t tenant = tenant_id("砚川演示公司");
    // The first row's category matches an intent name, and its question holds two lines; the other
    // row's category matches none. Each line becomes a sample, so 2 are extended, and that intent
    // counts its ten template samples plus these two, 12.
    db().execute("INSERT INTO knowledge(tenant_id, question, answer, category) VALUES"
                 " (?, '包裹丢了怎么办\n快递一直不动', '联系快递', '查询物流'),"
                 " (?, '不相关的问题', '答', '默认')",
                 tenant, tenant);
    nlohmann::json task = finished(train());
    ASSERT_EQ(task["status"], "done") << task;
    auto report = task["result"];
    EXPECT_EQ(report["extended_from_knowledge"], 2);
    nlohmann::json categories = http().get("/api/intents/categories", admin).json();
    for (const auto& c : categories["items"])
        if (c["name"] == "查询物流") EXPECT_EQ(c["sample_count"], 12);
}

} // namespace
} // namespace yanchu::test
