// The platform's built-in industry templates, written into every database by the templates
// area's schema (they are part of the product, not demo data).
#pragma once

#include <vector>

namespace yanchu {

struct BuiltinEntry {
    const char* question;
    const char* answer;
    const char* category;
};

struct BuiltinTemplate {
    const char* key;
    const char* name;
    const char* industry;
    const char* description;
    std::vector<BuiltinEntry> entries;
};

const std::vector<BuiltinTemplate>& builtin_templates();

} // namespace yanchu
