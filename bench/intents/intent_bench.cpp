// Samples are the industry templates' sentences, varied with polite openings and endings so
// that 1,000 or 10,000 of them are mostly distinct, over the templates' 32 intents.
#include "intents/classifier.hpp"
#include "intents/evaluation.hpp"
#include "intents/templates.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace yanchu::intents;
using Clock = std::chrono::steady_clock;

namespace {

using Corpus = LabelledTexts;

// Cycles through every template sentence in order, n % base.size(), and wraps each in one of 10
// openings and one of 10 endings drawn from a generator seeded with `seed`. One sentence thus has
// up to 100 variants, and equal seeds give equal corpora.
Corpus make_corpus(std::size_t size, unsigned seed) {
    static const char* openings[] = {"", "你好，", "请问", "麻烦问下，", "客服，", "我想问一下",
                                     "在吗？", "您好，", "打扰一下，", "急！"};
    static const char* endings[] = {"", "？", "，谢谢", "，麻烦尽快", "啊", "呢", "，在线等",
                                    "，多谢了", "。", "，急"};
    std::vector<std::pair<std::string, std::string>> base;
    for (const IndustryTemplate& t : industry_templates())
        for (const TemplateIntent& i : t.intents)
            for (const std::string& s : i.samples)
                base.emplace_back(s, i.name);
    std::mt19937 random(seed);
    Corpus c;
    for (std::size_t n = 0; n < size; ++n) {
        const auto& [text, label] = base[n % base.size()];
        c.add(std::string(openings[random() % 10]) + text + endings[random() % 10], label);
    }
    return c;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main() {
    TrainingOptions options; // 5 epochs, as the page sends by default
    // Training and evaluation are each timed at both sizes on the same seed-11 corpus.
    for (std::size_t size : {1000u, 10000u}) {
        Corpus c = make_corpus(size, 11);
        auto start = Clock::now();
        TextClassifier model = TextClassifier::train(c, options);
        double train_ms = ms_since(start);
        start = Clock::now();
        // Evaluation runs with no hints and the same options as training; its reported method name
        // is printed alongside.
        nlohmann::json report = evaluate_classifier(c, {}, options);
        double evaluate_ms = ms_since(start);
        // No accuracy here: variants of one sentence land on both sides of the split.
        std::printf("%5zu samples, %zu intents: training %.0f ms (%zu features), evaluation %.0f ms"
                    " (%s)\n",
                    size, model.labels().size(), train_ms, model.feature_count(), evaluate_ms,
                    report["method"].get<std::string>().c_str());
    }

    // The model is trained on 10,000 seed-11 samples. The 5,000 queries come from seed 99, so
    // their openings and endings are drawn differently.
    Corpus c = make_corpus(10000, 11);
    TextClassifier model = TextClassifier::train(c, options);
    Corpus queries = make_corpus(5000, 99);
    std::vector<double> us;
    // Times each probabilities call alone in microseconds. An empty result ends the program with
    // status 1.
    for (const std::string& q : queries.texts) {
        auto start = Clock::now();
        std::vector<double> p = model.probabilities(q);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (p.empty()) return 1;
    }
    std::sort(us.begin(), us.end());
    // With 5,000 sorted times these read indices 2,500 and 4,950.
    std::printf("recognition (model of 10,000 samples, 5,000 sentences): p50 %.1f us, p99 %.1f us\n",
                us[us.size() / 2], us[us.size() * 99 / 100]);

    // The templates' own sentences, with names and keywords as hints, as a training task does.
    for (bool every_industry : {false, true}) {
        LabelledTexts samples, hints;
        for (const IndustryTemplate& t : industry_templates()) {
            // Without every_industry, the loop stops at the first template reached once samples is
            // non-empty. Only the templates up to and including the first one with samples
            // contribute.
            if (!every_industry && samples.size() > 0) break;
            for (const TemplateIntent& i : t.intents) {
                for (const std::string& s : i.samples)
                    samples.add(s, i.name);
                // Each intent's own name and each of its keywords become hints labelled with that
                // intent.
                hints.add(i.name, i.name);
                for (const std::string& k : i.keywords)
                    hints.add(k, i.name);
            }
        }
        // The intents, accuracy and tested fields are read with get, which throws if a field is
        // missing or of another type.
        nlohmann::json report = evaluate_classifier(samples, hints, options);
        std::printf("templates (%zu samples, %d intents): held-out accuracy %.3f on %d sentences\n",
                    samples.size(), report["intents"].get<int>(), report["accuracy"].get<double>(),
                    report["tested"].get<int>());
    }
    return 0;
}
