// Who may call what, as tables: each area lists its rows (endpoint × caller → status) and
// instantiates the one parameterised test, defined in access_table_test.cpp:
//
//   INSTANTIATE_TEST_SUITE_P(Intents, EndpointAccess,
//                            ::testing::Values(TENANT_ADMIN_ROWS("GET", "/api/intents", "", 200)));
//
// A caller "" sends no token. Every refusal must carry a `detail`.
#pragma once

#include "service_fixture.hpp"

namespace yanchu::test {

struct AccessRow {
    const char* method;
    const char* path;
    const char* body;
    const char* user;
    int status;
    friend void PrintTo(const AccessRow& r, std::ostream* os) {
        *os << r.method << " " << r.path << " as " << (*r.user ? r.user : "nobody");
    }
};

class EndpointAccess : public ServiceTest, public ::testing::WithParamInterface<AccessRow> {};

// A company's own configuration: its administrator only; agents and the operator are refused.
#define TENANT_ADMIN_ROWS(method, path, body, ok)                                                  \
    AccessRow{method, path, body, "", 401}, AccessRow{method, path, body, "agent1", 403},          \
        AccessRow{method, path, body, "super", 403}, AccessRow {                                   \
        method, path, body, "admin", ok                                                            \
    }

} // namespace yanchu::test
