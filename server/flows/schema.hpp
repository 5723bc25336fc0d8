#pragma once

namespace yanchu::flows {

extern const char* const kFlowsSchemaV1;

} // namespace yanchu::flows
