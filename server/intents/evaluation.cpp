/*
 * Builds the evaluation report by grouping sample indexes by intent, shuffling each group with the
 * seeded generator and cutting the groups into one hold-out split or k round-robin folds,
 * depending on the smallest group. Each split trains a fresh classifier on its training indexes
 * plus all hints, predicts every test sentence by highest probability and adds to one confusion
 * count shared by all splits. Accuracy, per-intent figures and the confused pairs all come from
 * that count.
 */
#include "intents/evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

namespace yanchu::intents {

namespace {

// Four decimals: 0.666666 becomes 0.6667.
double rounded(double v) { return std::round(v * 10000) / 10000; }

struct Split {
    std::vector<std::size_t> train;
    std::vector<std::size_t> test;
};

} // namespace

nlohmann::json evaluate_classifier(const LabelledTexts& samples, const LabelledTexts& hints,
                                   const TrainingOptions& options) {
    const std::vector<std::string>& texts = samples.texts;
    const std::vector<std::string>& labels = samples.labels;
    std::map<std::string, std::vector<std::size_t>> by_label;
    for (std::size_t i = 0; i < labels.size(); ++i)
        by_label[labels[i]].push_back(i);
    std::mt19937 random(options.seed);
    // Starts at the total so any group is smaller; with no samples it stays 0 and every fold stays
    // empty, so nothing is tested.
    std::size_t smallest = texts.size();
    for (auto& [label, indexes] : by_label) {
        std::shuffle(indexes.begin(), indexes.end(), random);
        smallest = std::min(smallest, indexes.size());
    }

    nlohmann::json report;
    std::vector<Split> splits;
    if (smallest >= static_cast<std::size_t>(kHoldoutMinimum)) {
        Split s;
        for (auto& [label, indexes] : by_label) {
            // A fifth of each group, rounded, at least one: 12 samples hold out 2, 7 hold out 1, 5
            // hold out 1.
            std::size_t held = std::max<std::size_t>(
                1, static_cast<std::size_t>(std::lround(indexes.size() * 0.2)));
            for (std::size_t j = 0; j < indexes.size(); ++j)
                (j < held ? s.test : s.train).push_back(indexes[j]);
        }
        report["method"] = "stratified_holdout";
        report["test_size"] = s.test.size();
        splits.push_back(std::move(s));
    } else {
        // A smallest group of 3 gives 3 folds, 8 gives 5 and 1 gives 2. Sample j of a group is
        // tested in fold j mod k, so a group of one is tested only in fold 0 and is missing from
        // fold 0's training.
        std::size_t k = std::clamp<std::size_t>(smallest, 2, 5);
        splits.resize(k);
        for (auto& [label, indexes] : by_label)
            for (std::size_t j = 0; j < indexes.size(); ++j)
                for (std::size_t f = 0; f < k; ++f)
                    (j % k == f ? splits[f].test : splits[f].train).push_back(indexes[j]);
        report["method"] = "stratified_kfold";
        report["folds"] = k;
    }

    std::map<std::pair<std::string, std::string>, int> confusion; // (actual, predicted)
    std::size_t tested = 0, correct = 0;
    for (const Split& s : splits) {
        LabelledTexts part = hints;
        std::set<std::string> sampled;
        for (std::size_t i : s.train) {
            part.add(texts[i], labels[i]);
            sampled.insert(labels[i]);
        }
        // Only intents with samples count here, not hint-only ones, so train's two-label rule
        // holds whenever a split is trained.
        if (sampled.size() < 2) continue;
        TextClassifier model = TextClassifier::train(part, options);
        for (std::size_t i : s.test) {
            std::vector<double> p = model.probabilities(texts[i]);
            // On a tie the first, alphabetically earliest label wins.
            std::size_t best = static_cast<std::size_t>(
                std::max_element(p.begin(), p.end()) - p.begin());
            const std::string& predicted = model.labels()[best];
            ++confusion[{labels[i], predicted}];
            ++tested;
            if (predicted == labels[i]) ++correct;
        }
    }

    report["samples"] = texts.size();
    report["intents"] = by_label.size();
    report["tested"] = tested;
    if (tested == 0) {
        report["accuracy"] = nullptr;
        report["note"] = "样本太少，无法留出评估：每个意图至少需要 2 条样本";
        report["per_intent"] = nlohmann::json::array();
        report["confused_pairs"] = nlohmann::json::array();
        return report;
    }
    report["accuracy"] = rounded(static_cast<double>(correct) / static_cast<double>(tested));

    nlohmann::json per_intent = nlohmann::json::array();
    // Rows exist only for intents with samples; predicting a hint-only intent still counts as a
    // miss for the actual one. E.g. tp 8, fp 2, fn 4 gives precision 0.8, recall 0.6667, F1
    // 0.7273; support is the number of tested samples of the intent.
    for (auto& [label, indexes] : by_label) {
        int tp = 0, fp = 0, fn = 0;
        for (auto& [pair, n] : confusion) {
            if (pair.first == label && pair.second == label) tp += n;
            else if (pair.second == label) fp += n;
            else if (pair.first == label) fn += n;
        }
        double precision = tp + fp ? static_cast<double>(tp) / (tp + fp) : 0;
        double recall = tp + fn ? static_cast<double>(tp) / (tp + fn) : 0;
        double f1 = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
        per_intent.push_back({{"intent", label},
                              {"precision", rounded(precision)},
                              {"recall", rounded(recall)},
                              {"f1", rounded(f1)},
                              {"support", tp + fn}});
    }
    report["per_intent"] = per_intent;

    std::vector<std::pair<std::pair<std::string, std::string>, int>> mistakes;
    for (auto& [pair, n] : confusion)
        if (pair.first != pair.second) mistakes.emplace_back(pair, n);
    // Stable, so equal counts keep the map's (actual, predicted) order.
    std::stable_sort(mistakes.begin(), mistakes.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    nlohmann::json pairs = nlohmann::json::array();
    for (std::size_t i = 0; i < mistakes.size() && i < static_cast<std::size_t>(kConfusedPairs); ++i)
        pairs.push_back({{"actual", mistakes[i].first.first},
                         {"predicted", mistakes[i].first.second},
                         {"count", mistakes[i].second}});
    report["confused_pairs"] = pairs;
    return report;
}

} // namespace yanchu::intents
