// Who may call what, as tables: each area lists its rows (endpoint × caller → status) and
// instantiates the one parameterised test, defined in access_table_test.cpp:
//
//   INSTANTIATE_TEST_SUITE_P(Intents, EndpointAccess,
//                            ::testing::Values(TENANT_ADMIN_ROWS("GET", "/api/intents", "", 200)));
//
// A caller "" sends no token. Every refusal must carry a `detail` (a page opened in a browser:
// a page saying why).
//
// A path may name a record the row needs, in braces: "/api/tickets/{ticket_a}". The area
// defines how that record is made, once, beside its table; it is made after the service has
// started, for each row that names it, and its id takes the name's place:
//
//   const bool kTicketA = EndpointAccess::define("{ticket_a}", [](EndpointAccess& t) { ... });
//
// The body kUploadedFile sends a small text file as a multipart upload instead of JSON.
#pragma once

#include "service_fixture.hpp"

#include <cstdint>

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

inline constexpr const char kUploadedFile[] = "<file>";

class EndpointAccess : public ServiceTest, public ::testing::WithParamInterface<AccessRow> {
  public:
    using Record = std::int64_t (*)(EndpointAccess&);
    // Registers how the record named `name` (braces included) is made; returns true so it can
    // initialise a namespace-scope constant.
    static bool define(const char* name, Record make);

    // What a record's maker may use to arrange its data.
    using ServiceTest::db;
    using ServiceTest::http;
    using ServiceTest::tenant_id;
    using ServiceTest::token_for;

  protected:
    // The row's path with every named record made and replaced by its id.
    std::string path_with_records(const char* path);
};

// A company's own configuration: its administrator only; agents and the operator are refused.
#define TENANT_ADMIN_ROWS(method, path, body, ok)                                                  \
    AccessRow{method, path, body, "", 401}, AccessRow{method, path, body, "agent1", 403},          \
        AccessRow{method, path, body, "super", 403}, AccessRow {                                   \
        method, path, body, "admin", ok                                                            \
    }

// The same, with the second company's administrator too: `other` is what admin_b gets (404 for
// a record of the demo company, 200 where each company sees its own).
#define TWO_COMPANY_ADMIN_ROWS(method, path, body, ok, other)                                      \
    TENANT_ADMIN_ROWS(method, path, body, ok), AccessRow {                                         \
        method, path, body, "admin_b", other                                                       \
    }

} // namespace yanchu::test
