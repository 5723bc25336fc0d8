// The platform operator's account, made from the command line (yanchu-server --add-operator).
// A service installed without the demo data has no account at all, and nobody could sign in
// to the platform console to create companies otherwise.
#pragma once

#include <string>

namespace yanchu {
namespace db {
class Database;
}

struct OperatorAdded {
    bool ok = false;
    std::string message; // what to tell whoever ran the command
};

// The name and password follow the rules of a company administrator's account (and the name
// is not taken in any case), then the operator is created.
OperatorAdded add_operator(db::Database& db, const std::string& username,
                           const std::string& password);

} // namespace yanchu
