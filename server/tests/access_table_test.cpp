// The one test every access table instantiates (see access_table.hpp).
#include "access_table.hpp"

#include <cstring>
#include <map>

namespace yanchu::test {
namespace {

// Kept in a function-local static so that define(), called while other test files initialise their
// namespace-scope constants, finds the map already built whatever order those files are
// initialised in.
std::map<std::string, EndpointAccess::Record>& records() {
    static std::map<std::string, EndpointAccess::Record> defined;
    return defined;
}

} // namespace

bool EndpointAccess::define(const char* name, Record make) {
    // emplace keeps the first maker registered under a name: a second define() with the same name
    // leaves the first in place and answers false.
    return records().emplace(name, make).second;
}

std::string EndpointAccess::path_with_records(const char* row_path) {
    std::string path = row_path;
    // After a replacement the search resumes at `open`, which now holds the id's digits and no
    // brace, so it moves on to the next name; a name used twice in one path has its record made
    // twice.
    for (auto open = path.find('{'); open != std::string::npos; open = path.find('{', open)) {
        auto close = path.find('}', open);
        // With no closing brace the name runs to the end of the path, so it matches no registered
        // name and the row fails.
        std::string name = path.substr(open, close == std::string::npos ? close : close - open + 1);
        auto found = records().find(name);
        if (found == records().end()) {
            ADD_FAILURE() << "no record is defined for " << name;
            return path;
        }
        path.replace(open, name.size(), std::to_string(found->second(*this)));
    }
    return path;
}

TEST_P(EndpointAccess, AnswersAsTheTableSays) {
    const AccessRow& row = GetParam();
    std::string path = path_with_records(row.path);
    std::string token = *row.user ? token_for(row.user) : "";
    HttpResult r;
    if (std::strcmp(row.body, kUploadedFile) == 0)
        r = http().post_multipart(path, "file", "a.txt", "hello", "text/plain", token);
    else
        r = http().request(row.method, path, row.body, *row.body ? "application/json" : "", token);
    EXPECT_EQ(r.status, row.status) << r.body;
    if (r.status < 400) return;
    // A page a browser opens refuses with a page saying why; everything else with a detail.
    if (r.header("content-type").starts_with("text/html"))
        EXPECT_NE(r.body.find("<h1>"), std::string::npos) << r.body;
    else
        EXPECT_FALSE(r.detail().empty()) << r.body;
}

} // namespace yanchu::test
