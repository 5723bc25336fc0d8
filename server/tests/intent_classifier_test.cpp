// The intent classifier and its evaluation, without the service: held-out accuracy on the
// seeded industry templates, recognition of unseen sentences as a table, the evaluation's
// split rules, and a model read back from its stored form.
#include "intents/classifier.hpp"
#include "intents/evaluation.hpp"
#include "intents/templates.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <set>

namespace yanchu::intents {
namespace {

// The templates' samples, and their intents' names and keywords as hints (as training does).
struct Corpus {
    // One entry per template sample, labelled with its intent's name.
    LabelledTexts samples;
    // Each intent's name and each of its keywords, labelled with that intent. They are kept apart
    // from samples so evaluation can use them as hints.
    LabelledTexts hints;
    LabelledTexts all() const {
        // Hints come first, then the samples in order. This combined set is what the recognition
        // model trains on.
        LabelledTexts out = hints;
        for (std::size_t i = 0; i < samples.size(); ++i)
            out.add(samples.texts[i], samples.labels[i]);
        return out;
    }
};

Corpus corpus_of(const std::vector<const IndustryTemplate*>& templates) {
    Corpus c;
    for (const IndustryTemplate* t : templates)
        for (const TemplateIntent& i : t->intents) {
            for (const std::string& s : i.samples)
                c.samples.add(s, i.name);
            c.hints.add(i.name, i.name);
            for (const std::string& k : i.keywords)
                c.hints.add(k, i.name);
        }
    return c;
}

Corpus all_templates() {
    std::vector<const IndustryTemplate*> all;
    for (const IndustryTemplate& t : industry_templates())
        all.push_back(&t);
    return corpus_of(all);
}

// At least four industries, each with at least eight intents. Every intent needs at least ten
// distinct samples and some keywords, and no intent name may appear in two templates.
TEST(IntentTemplates, EveryIndustryHasEightIntentsOfTenDistinctSamples) {
    ASSERT_GE(industry_templates().size(), 4u);
    std::set<std::string> names;
    for (const IndustryTemplate& t : industry_templates()) {
        EXPECT_GE(t.intents.size(), 8u) << t.industry;
        for (const TemplateIntent& i : t.intents) {
            EXPECT_TRUE(names.insert(i.name).second) << "two templates share " << i.name;
            std::set<std::string> distinct(i.samples.begin(), i.samples.end());
            EXPECT_GE(distinct.size(), 10u) << i.name;
            EXPECT_FALSE(i.keywords.empty()) << i.name;
        }
    }
}

// Measured 0.625 (one template, 16 held out) and 0.656 (all four, 64 held out) with 5 epochs;
// the floor only catches a classifier that stopped learning.
TEST(IntentEvaluation, HeldOutAccuracyOnTheTemplatesIsWellAboveChance) {
    // Default training options, five epochs as the measurement above used.
    TrainingOptions options;
    Corpus first = corpus_of({&industry_templates()[0]});
    nlohmann::json one = evaluate_classifier(first.samples, first.hints, options);
    EXPECT_EQ(one["method"], "stratified_holdout");
    EXPECT_EQ(one["test_size"], 16); // two of each intent's ten
    EXPECT_GE(one["accuracy"].get<double>(), 0.35) << one.dump(1);

    Corpus all = all_templates();
    nlohmann::json report = evaluate_classifier(all.samples, all.hints, options);
    EXPECT_GE(report["accuracy"].get<double>(), 0.4) << report.dump(1);
    // With two held-out sentences per intent, 32 rows means the seeded set has exactly four
    // templates of eight intents.
    EXPECT_EQ(report["per_intent"].size(), 32u);
    for (const auto& row : report["per_intent"]) {
        EXPECT_EQ(row["support"], 2) << row.dump();
        EXPECT_GE(row["f1"].get<double>(), 0.0);
        EXPECT_LE(row["f1"].get<double>(), 1.0);
    }
    ASSERT_TRUE(report["confused_pairs"].is_array());
    // Confused pairs only ever name a wrong prediction.
    for (const auto& pair : report["confused_pairs"])
        EXPECT_NE(pair["actual"], pair["predicted"]);
}

TEST(IntentEvaluation, FewSamplesUseStratifiedKFold) {
    // Three samples per intent switch the report to stratified k-fold with three folds, and each
    // of the six samples is tested exactly once.
    LabelledTexts c{{"退款", "我要退款", "退钱", "快递到哪了", "物流信息", "查快递"},
                    {"退款", "退款", "退款", "物流", "物流", "物流"}};
    nlohmann::json report = evaluate_classifier(c, {}, TrainingOptions{});
    EXPECT_EQ(report["method"], "stratified_kfold");
    EXPECT_EQ(report["folds"], 3);
    EXPECT_EQ(report["tested"], 6); // every sample tested once
}

TEST(IntentEvaluation, OneSampleEachGivesNoAccuracyButANote) {
    // With one sample per intent, accuracy is null and a note explains why.
    LabelledTexts c{{"退款", "快递到哪了"}, {"退款", "物流"}};
    nlohmann::json report = evaluate_classifier(c, {}, TrainingOptions{});
    EXPECT_TRUE(report["accuracy"].is_null());
    EXPECT_FALSE(report["note"].get<std::string>().empty());
}

struct Sentence {
    const char* text;
    const char* intent;
    // Gtest prints the parameter through this function, so a failing case shows its sentence.
    friend void PrintTo(const Sentence& s, std::ostream* os) { *os << s.text; }
};

class IntentRecognition : public ::testing::TestWithParam<Sentence> {
  protected:
    static const TextClassifier& model() {
        // Trained once per process in a function-local static and shared by every parameter. The
        // empty braces are default options.
        static const TextClassifier m = TextClassifier::train(all_templates().all(), {});
        return m;
    }
};

TEST_P(IntentRecognition, NamesTheIntentOfAnUnseenSentence) {
    const Sentence& s = GetParam();
    std::vector<double> p = model().probabilities(s.text);
    // Probabilities follow the order of labels(), so the index of the largest one names the
    // predicted intent.
    std::size_t best = static_cast<std::size_t>(std::max_element(p.begin(), p.end()) - p.begin());
    EXPECT_EQ(model().labels()[best], s.intent) << "p=" << p[best];
}

INSTANTIATE_TEST_SUITE_P(
    Templates, IntentRecognition,
    ::testing::Values(Sentence{"我的包裹到哪里了", "查询物流"},
                      Sentence{"这个我不要了，怎么退款", "退货退款"},
                      Sentence{"有没有优惠券可以领", "优惠活动"},
                      Sentence{"帮我开一张发票", "发票开具"},
                      Sentence{"信用卡额度太低了想提额", "信用卡申请"},
                      Sentence{"我的银行卡丢了", "挂失冻结"},
                      Sentence{"房贷怎么申请", "贷款咨询"},
                      Sentence{"周六网点开门吗", "网点营业"},
                      Sentence{"想报名你们的课程，学费多少", "报名缴费"},
                      Sentence{"直播课的回放在哪", "网课登录"},
                      Sentence{"孩子明天请假", "请假补课"},
                      Sentence{"寄到广州运费多少", "运费查询"},
                      Sentence{"包裹破损了", "快递丢失破损"},
                      Sentence{"快递放驿站了吗，取件码是多少", "签收问题"}));

TEST(IntentClassifier, ProbabilitiesSumToOneAndSurviveTheStoredForm) {
    TextClassifier model = TextClassifier::train(all_templates().all(), TrainingOptions{});
    // The model is round-tripped through to_json, a dumped string and from_json. Every text,
    // including an empty one and an emoji, must yield 32 probabilities summing to one, and the
    // copy must agree within 1e-6.
    TextClassifier copy = TextClassifier::from_json(nlohmann::json::parse(model.to_json().dump()));
    for (const char* text : {"我想退货", "", "完全无关的句子 xyz", "😀"}) {
        std::vector<double> a = model.probabilities(text);
        std::vector<double> b = copy.probabilities(text);
        ASSERT_EQ(a.size(), 32u);
        EXPECT_NEAR(std::accumulate(a.begin(), a.end(), 0.0), 1.0, 1e-9);
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-6) << text;
    }
}

TEST(IntentClassifier, RefusesOneIntentAndAnUnreadableModel) {
    // Training with one distinct label throws invalid_argument, even with two sentences. So does a
    // model JSON holding only labels, or one whose single weight cannot cover two labels over one
    // word.
    EXPECT_THROW(TextClassifier::train(LabelledTexts{{"a", "b"}, {"x", "x"}}, TrainingOptions{}),
                 std::invalid_argument);
    EXPECT_THROW(TextClassifier::from_json({{"labels", {"x"}}}), std::invalid_argument);
    EXPECT_THROW(TextClassifier::from_json(
                     {{"labels", {"x", "y"}}, {"vocabulary", {"a"}}, {"idf", {1.0}}, {"weights", {1.0}}}),
                 std::invalid_argument);
}

TEST(IntentClassifier, MoreEpochsFitTheTrainingSetBetter) {
    LabelledTexts all = all_templates().samples;
    // Accuracy on the training samples alone, without hints. Ten epochs must be no worse than one
    // and reach at least 0.95.
    auto fit = [&](int epochs) {
        TrainingOptions o;
        o.epochs = epochs;
        TextClassifier m = TextClassifier::train(all, o);
        int right = 0;
        for (std::size_t i = 0; i < all.texts.size(); ++i) {
            std::vector<double> p = m.probabilities(all.texts[i]);
            std::size_t best =
                static_cast<std::size_t>(std::max_element(p.begin(), p.end()) - p.begin());
            right += m.labels()[best] == all.labels[i];
        }
        return static_cast<double>(right) / static_cast<double>(all.texts.size());
    };
    double one = fit(1);
    double ten = fit(10);
    EXPECT_GE(ten, one);
    EXPECT_GE(ten, 0.95);
}

} // namespace
} // namespace yanchu::intents
