/*
 * Picks an intent for a sentence: with a readable live model its highest probability decides;
 * otherwise the keyword path scores the sentence against every intent's name, keywords and samples
 * and keeps the best phrasing score. Either way the label is set only when the confidence reaches
 * the backend's threshold, and intent_match_json reports the confidence even when no label was
 * set.
 */
#include "intents/recognize.hpp"

#include "core/text_match.hpp"
#include "db/database.hpp"
#include "intents/model_store.hpp"

#include <cmath>
#include <cstdio>
#include <map>

namespace yanchu {

namespace {

struct Candidate {
    std::int64_t id = 0;
    std::string description;
    double score = 0;
};

// Keeps the highest score over all phrases of a candidate.
void consider(Candidate& c, const std::u32string& text, const std::string& phrase) {
    double s = phrasing_score(text, normalise_question(phrase));
    if (s > c.score) c.score = s;
}

IntentMatch by_keywords(db::Database& db, std::int64_t tenant_id, const std::u32string& text) {
    IntentMatch match;
    match.backend = "keyword";
    std::map<std::string, Candidate> intents;
    auto st = db.query("SELECT id, name, description, keywords FROM intent_categories"
                       " WHERE tenant_id = ? ORDER BY id",
                       tenant_id);
    while (st.step()) {
        // Candidates are keyed by name, so rows sharing a name merge into one, with the last row's
        // id and description.
        Candidate& c = intents[st.text(1)];
        c.id = st.int64(0);
        c.description = st.text(2);
        consider(c, text, st.text(1));
        nlohmann::json keywords = nlohmann::json::parse(st.text(3), nullptr, false);
        if (keywords.is_array())
            for (auto& k : keywords)
                if (k.is_string()) consider(c, text, k.get<std::string>());
    }
    auto samples = db.query("SELECT c.name, s.text FROM intent_samples s"
                            " JOIN intent_categories c ON c.id = s.intent_id"
                            " WHERE s.tenant_id = ? AND c.tenant_id = ?",
                            tenant_id, tenant_id);
    while (samples.step())
        consider(intents[samples.text(0)], text, samples.text(1));

    auto best = intents.end();
    // Strict >, so on equal scores the name earliest in map order wins.
    for (auto it = intents.begin(); it != intents.end(); ++it)
        if (best == intents.end() || it->second.score > best->second.score) best = it;
    if (best == intents.end()) return match;
    const Candidate& c = best->second;
    // Confidence is reported even below kKeywordThreshold, while the label stays empty.
    match.confidence = c.score;
    if (c.score >= kKeywordThreshold) {
        match.label = best->first;
        match.description = c.description;
        match.intent_id = c.id;
    }
    return match;
}

} // namespace

IntentMatch recognize_intent(db::Database& db, std::int64_t tenant_id, std::string_view text) {
    std::u32string normalised = normalise_question(text);
    auto model = intents::live_model(db, tenant_id);
    if (!model) {
        // A sentence empty after normalisation gives no label and confidence 0 on either backend.
        if (normalised.empty()) return IntentMatch{.backend = "keyword"};
        return by_keywords(db, tenant_id, normalised);
    }
    IntentMatch match;
    match.backend = "sklearn";
    if (normalised.empty()) return match;
    // The raw text is passed because features() normalises it itself.
    std::vector<double> p = model->classifier->probabilities(text);
    std::size_t best = 0;
    for (std::size_t i = 1; i < p.size(); ++i)
        if (p[i] > p[best]) best = i;
    if (p.empty()) return match;
    match.confidence = p[best];
    // Below kModelThreshold the confidence is kept but label, id and description stay empty.
    if (match.confidence < kModelThreshold) return match;
    match.label = model->classifier->labels()[best];
    // The intent may have been renamed or removed since training; the label still answers.
    auto st = db.query("SELECT id, description FROM intent_categories WHERE tenant_id = ?"
                       " AND name = ?",
                       tenant_id, match.label);
    if (st.step()) {
        match.intent_id = st.int64(0);
        match.description = st.text(1);
    }
    return match;
}

std::string current_intent_backend(db::Database& db, std::int64_t tenant_id) {
    return intents::live_model(db, tenant_id) ? "sklearn" : "keyword";
}

nlohmann::json intent_match_json(const IntentMatch& m) {
    nlohmann::json out = {
        {"label", m.label},
        {"confidence", std::round(m.confidence * 10000) / 10000},
        {"backend", m.backend},
        {"intent_id", m.intent_id ? nlohmann::json(*m.intent_id) : nlohmann::json()}};
    if (m.label.empty()) {
        char threshold[16];
        // The threshold shown follows the backend and is printed with two decimals.
        std::snprintf(threshold, sizeof threshold, "%.2f",
                      m.backend == "keyword" ? kKeywordThreshold : kModelThreshold);
        out["description"] = std::string("未识别到明确意图（置信度低于 ") + threshold + "）";
    } else {
        out["description"] = m.description;
    }
    return out;
}

} // namespace yanchu
