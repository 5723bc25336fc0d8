// The name a console page shows for a request field. A refusal that names a field names it as
// the person who filled the form reads it ("字段 QPS 上限 格式不正确", not "qps_limit"); one
// table for every area, so a new form gets readable errors by adding its labels here.
#pragma once

#include <string>
#include <string_view>

namespace yanchu {

// The page's label of `field`, or the field name itself when no page shows it.
std::string field_label(std::string_view field);

// Refuses the request (422) with "字段 <label> 格式不正确", the label being `label` when given,
// else the page label of `field`. JsonBody's accessors and parsing of its own both use it.
[[noreturn]] void throw_malformed_field(std::string_view field, const char* label = nullptr);

} // namespace yanchu
