/*
 * train turns labelled sentences into n-gram counts, picks a vocabulary with idf weights, builds
 * unit-length vectors and fits softmax weights by SGD; probabilities repeats the feature step for
 * one sentence and scores it against those weights. Vocabulary index i names the same n-gram as
 * idf_[i] and column i of every weight row, whose last column is the bias. to_json and from_json
 * carry the labels and these three arrays, and from_json rechecks that their sizes agree.
 */
#include "intents/classifier.hpp"

#include "core/text_match.hpp"

#include <algorithm>
#include <cmath>
#include <glib.h>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>

namespace yanchu::intents {

namespace {

constexpr int kMaxGram = 3;

// Raw n-gram counts of a normalised sentence.
std::map<std::u32string, int> gram_counts(const std::u32string& text) {
    // Each start position emits every gram of length 1 to 3 that fits: "abc" yields a, ab, abc, b,
    // bc, c once each, while overlapping repeats add up, so "aaa" gives a:3, aa:2, aaa:1.
    std::map<std::u32string, int> out;
    for (std::size_t i = 0; i < text.size(); ++i)
        for (int n = 1; n <= kMaxGram && i + static_cast<std::size_t>(n) <= text.size(); ++n)
            ++out[text.substr(i, static_cast<std::size_t>(n))];
    return out;
}

// A vector with no entries (no known n-gram) or all zeros is left as it is, so such a sentence is
// scored on the biases alone.
void normalise_length(SparseVector& v) {
    double sum = 0;
    for (auto& [index, value] : v)
        sum += static_cast<double>(value) * value;
    if (sum <= 0) return;
    float scale = static_cast<float>(1.0 / std::sqrt(sum));
    for (auto& [index, value] : v)
        value *= scale;
}

// Subtracting the largest score before exp keeps exp from overflowing without changing the result;
// scores must not be empty because max_element is dereferenced.
void softmax(std::vector<double>& scores) {
    double top = *std::max_element(scores.begin(), scores.end());
    double sum = 0;
    for (double& s : scores) {
        s = std::exp(s - top);
        sum += s;
    }
    for (double& s : scores)
        s /= sum;
}

} // namespace

// Unknown n-grams are dropped and each kept one weighs (1 + ln count) × idf: a count of 1 gives
// idf, a count of 3 about 2.10 × idf, before scaling to length 1.
SparseVector TextClassifier::features(std::string_view text) const {
    SparseVector v;
    for (auto& [gram, count] : gram_counts(normalise_question(text))) {
        auto it = vocabulary_.find(gram);
        if (it == vocabulary_.end()) continue;
        v.emplace_back(it->second, static_cast<float>((1.0 + std::log(count)) * idf_[it->second]));
    }
    normalise_length(v);
    return v;
}

TextClassifier TextClassifier::train(const LabelledTexts& samples, const TrainingOptions& options) {
    const std::vector<std::string>& texts = samples.texts;
    const std::vector<std::string>& labels = samples.labels;
    if (texts.size() != labels.size()) throw std::invalid_argument("每条样本都需要一个意图");
    TextClassifier model;
    std::map<std::string, std::uint32_t> label_index;
    for (const std::string& l : labels)
        label_index.emplace(l, 0);
    if (label_index.size() < 2) throw std::invalid_argument("至少需要两个有样本的意图");
    // label_index is a std::map, so duplicate labels collapse and labels_ comes out sorted, index
    // i being the i-th distinct label.
    for (auto& [name, index] : label_index) {
        index = static_cast<std::uint32_t>(model.labels_.size());
        model.labels_.push_back(name);
    }

    // Vocabulary and document frequencies.
    std::vector<std::map<std::u32string, int>> counts;
    counts.reserve(texts.size());
    std::unordered_map<std::u32string, int> df;
    for (const std::string& t : texts) {
        counts.push_back(gram_counts(normalise_question(t)));
        for (auto& [gram, n] : counts.back())
            ++df[gram];
    }
    std::vector<std::pair<std::u32string, int>> grams(df.begin(), df.end());
    // Highest document frequency first, ties by gram, so the same samples always give the same
    // vocabulary and indexes whatever the hash order of df; since each count map holds a gram
    // once, df counts texts, not occurrences.
    std::sort(grams.begin(), grams.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (grams.size() > kMaxFeatures) grams.resize(kMaxFeatures);
    const double n_docs = static_cast<double>(texts.size());
    for (auto& [gram, freq] : grams) {
        model.vocabulary_.emplace(gram, static_cast<std::uint32_t>(model.idf_.size()));
        // Smoothed idf: with 10 texts, a gram found in 1 gets ln(11/2) + 1 ≈ 2.70 and one found in
        // all 10 gets exactly 1.
        model.idf_.push_back(static_cast<float>(std::log((1 + n_docs) / (1 + freq)) + 1));
    }

    std::vector<SparseVector> xs;
    xs.reserve(texts.size());
    // Mirrors features() using the counts already computed; the two must weigh grams identically
    // or training and prediction see different vectors.
    for (auto& c : counts) {
        SparseVector v;
        for (auto& [gram, count] : c) {
            auto it = model.vocabulary_.find(gram);
            if (it == model.vocabulary_.end()) continue;
            v.emplace_back(it->second,
                           static_cast<float>((1.0 + std::log(count)) * model.idf_[it->second]));
        }
        normalise_length(v);
        xs.push_back(std::move(v));
    }
    std::vector<std::uint32_t> ys;
    for (const std::string& l : labels)
        ys.push_back(label_index.at(l));

    const std::size_t k = model.labels_.size();
    const std::size_t row = model.idf_.size() + 1;
    model.weights_.assign(k * row, 0.0f);
    std::vector<std::size_t> order(xs.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 random(options.seed);
    std::vector<double> scores(k);
    // At least one epoch runs even for zero or negative epochs. The rate is 2.0 in epoch 0, 1.0 in
    // epoch 4 and about 0.67 in epoch 8; decay multiplies each touched weight by 1 − rate × 1e-5.
    for (int epoch = 0; epoch < std::max(1, options.epochs); ++epoch) {
        std::shuffle(order.begin(), order.end(), random);
        const double rate = kLearningRate / (1.0 + epoch / 4.0);
        const float decay = static_cast<float>(1.0 - rate * kL2);
        for (std::size_t i : order) {
            const SparseVector& x = xs[i];
            for (std::size_t c = 0; c < k; ++c) {
                const float* w = &model.weights_[c * row];
                double s = w[row - 1];
                for (auto& [index, value] : x)
                    s += static_cast<double>(w[index]) * value;
                scores[c] = s;
            }
            softmax(scores);
            for (std::size_t c = 0; c < k; ++c) {
                float* w = &model.weights_[c * row];
                // Cross-entropy gradient: predicted probability minus 1 for the true label, minus
                // 0 otherwise; p = 0.7 on the true label at rate 2 gives step −0.6, which raises
                // that row's weights. The bias takes the same step without decay.
                const float step = static_cast<float>(rate * (scores[c] - (ys[i] == c ? 1 : 0)));
                // The penalty is applied only where the sample has features: sparse updates
                // keep an epoch proportional to the samples' lengths, not to the vocabulary.
                for (auto& [index, value] : x)
                    w[index] = w[index] * decay - step * value;
                w[row - 1] -= step;
            }
        }
    }
    return model;
}

std::vector<double> TextClassifier::probabilities(std::string_view text) const {
    const std::size_t k = labels_.size();
    const std::size_t row = idf_.size() + 1;
    SparseVector x = features(text);
    std::vector<double> scores(k);
    for (std::size_t c = 0; c < k; ++c) {
        const float* w = &weights_[c * row];
        double s = w[row - 1];
        for (auto& [index, value] : x)
            s += static_cast<double>(w[index]) * value;
        scores[c] = s;
    }
    // The k > 0 guard keeps softmax off an empty score vector when no labels are loaded.
    if (k > 0) softmax(scores);
    return scores;
}

nlohmann::json TextClassifier::to_json() const {
    std::vector<std::string> grams(idf_.size());
    for (auto& [gram, index] : vocabulary_)
        grams[index] = utf8_of(gram);
    return {{"kind", "tfidf_char_1_3_softmax"},
            {"labels", labels_},
            {"vocabulary", grams},
            {"idf", idf_},
            {"weights", weights_}};
}

TextClassifier TextClassifier::from_json(const nlohmann::json& record) {
    try {
        TextClassifier model;
        model.labels_ = record.at("labels").get<std::vector<std::string>>();
        auto grams = record.at("vocabulary").get<std::vector<std::string>>();
        model.idf_ = record.at("idf").get<std::vector<float>>();
        model.weights_ = record.at("weights").get<std::vector<float>>();
        // Rejects arrays whose sizes disagree: 3 labels with 100 grams need 303 weights. Any JSON
        // access or type error in this block is rethrown as invalid_argument, and each gram is
        // checked as UTF-8 before conversion.
        if (grams.size() != model.idf_.size() ||
            model.weights_.size() != model.labels_.size() * (model.idf_.size() + 1))
            throw std::invalid_argument("模型数据不完整");
        for (std::size_t i = 0; i < grams.size(); ++i) {
            if (!g_utf8_validate(grams[i].data(), static_cast<gssize>(grams[i].size()), nullptr))
                throw std::invalid_argument("模型数据无法读取");
            model.vocabulary_.emplace(utf32_of(grams[i]), static_cast<std::uint32_t>(i));
        }
        return model;
    } catch (const nlohmann::json::exception&) {
        throw std::invalid_argument("模型数据无法读取");
    }
}

} // namespace yanchu::intents
