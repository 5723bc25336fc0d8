// How well the classifier does on sentences it was not trained on.
//
// When every intent has at least kHoldoutMinimum samples: a stratified hold-out, a fifth of
// each intent's samples (at least one) kept out of training. Otherwise stratified k-fold with
// k = the smallest intent's sample count, between 2 and 5: each fold is tested once on a model
// trained on the others (a fold whose training part has fewer than two intents is skipped).
// The split is shuffled with a fixed seed, so the same samples give the same report.
//
// `hints` (intent names and keywords) always join the training part and are never tested.
//
// The report: method, accuracy, per-intent precision, recall, F1 and support, and the most
// confused pairs (actual intent, predicted intent, count), largest first.
#pragma once

#include "intents/classifier.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace yanchu::intents {

inline constexpr int kHoldoutMinimum = 5;
inline constexpr int kConfusedPairs = 5;

nlohmann::json evaluate_classifier(const LabelledTexts& samples, const LabelledTexts& hints,
                                   const TrainingOptions& options);

} // namespace yanchu::intents
