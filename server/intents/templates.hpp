// Industry templates of intents with example sentences: platform data, the same for every
// company. Applying one adds the intents a company lacks (by name) and the example sentences
// its intents of those names lack.
#pragma once

#include <string>
#include <vector>

namespace yanchu::intents {

struct TemplateIntent {
    std::string name;
    std::string description;
    std::vector<std::string> keywords; // the keyword fallback's dictionary
    std::vector<std::string> samples;
};

struct IndustryTemplate {
    std::string industry;
    std::string description;
    std::vector<TemplateIntent> intents;
};

const std::vector<IndustryTemplate>& industry_templates();
const IndustryTemplate* find_template(const std::string& industry);

} // namespace yanchu::intents
