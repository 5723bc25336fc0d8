// The "TF-IDF+LR" intent classifier, written here rather than taken from a library:
//
// Features: every character n-gram of length 1 to 3 of the normalised sentence (see
// normalise_question: no spaces or punctuation, lower case, half-width), so Chinese needs no
// word segmenter. A feature's weight is (1 + ln tf) × idf with the smoothed
// idf = ln((1 + n) / (1 + df)) + 1, and each sentence's vector is scaled to length 1. The
// vocabulary keeps at most kMaxFeatures n-grams, the most frequent first.
//
// Model: multinomial logistic regression (softmax over the intents, one weight row and bias per
// intent), trained by stochastic gradient descent on the cross-entropy: each epoch visits every
// sample once in a seeded shuffled order; the step size falls as 1 / (1 + epoch / 4) from
// kLearningRate, and a small L2 penalty keeps rare n-grams from dominating.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yanchu::intents {

inline constexpr std::size_t kMaxFeatures = 60000;
inline constexpr double kLearningRate = 2.0;
inline constexpr double kL2 = 1e-5;

// Sentences with their intents, in step.
struct LabelledTexts {
    std::vector<std::string> texts;
    std::vector<std::string> labels;
    void add(std::string text, std::string label) {
        texts.push_back(std::move(text));
        labels.push_back(std::move(label));
    }
    std::size_t size() const { return texts.size(); }
};

struct TrainingOptions {
    int epochs = 5;
    unsigned seed = 20240601;
};

using SparseVector = std::vector<std::pair<std::uint32_t, float>>;

class TextClassifier {
  public:
    // Throws std::invalid_argument when fewer than two distinct labels are given.
    static TextClassifier train(const LabelledTexts& samples, const TrainingOptions& options);

    const std::vector<std::string>& labels() const { return labels_; }
    std::size_t feature_count() const { return idf_.size(); }

    // One probability per label, summing to 1.
    std::vector<double> probabilities(std::string_view text) const;

    nlohmann::json to_json() const;
    // Throws std::invalid_argument when the record is not a model.
    static TextClassifier from_json(const nlohmann::json& record);

  private:
    SparseVector features(std::string_view text) const;

    std::vector<std::string> labels_;
    std::unordered_map<std::u32string, std::uint32_t> vocabulary_;
    std::vector<float> idf_;
    std::vector<float> weights_; // labels × (features + 1), the bias last in each row
};

} // namespace yanchu::intents
