/*
 * Creates a superadmin operator account with no company value. It first checks the name's length
 * and characters and the password's length. It also checks that no user already holds the name
 * under any letter case.
 */
#include "core/operator_account.hpp"

#include "core/accounts.hpp"
#include "core/text.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

bool name_character(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_' || ch == '.' || ch == '@' || ch == '-';
}

} // namespace

OperatorAdded add_operator(db::Database& db, const std::string& username,
                           const std::string& password) {
    // This is a byte count, which equals the character count because every allowed name character
    // is ASCII.
    if (username.size() < 3 || username.size() > 32)
        return {false, "the operator's name must be 3 to 32 characters"};
    for (char ch : username)
        if (!name_character(ch))
            return {false, "the operator's name may use letters, digits and _ . @ - only"};
    std::size_t length = utf8_length(password);
    if (length < 6 || length > 64) return {false, "the password must be 6 to 64 characters"};
    // Names are unique across the service whatever their case, as the console checks them.
    auto taken = db.query("SELECT 1 FROM users WHERE lower(username) = lower(?)", username);
    if (taken.step()) return {false, "the name " + username + " is taken"};
    // The lookup statement is reset before create_user writes to the same database.
    taken.reset();
    // std::nullopt is passed where a company would go, with Role::superadmin as the role.
    create_user(db, std::nullopt, username, password, Role::superadmin, username);
    return {true, "operator " + username + " added; sign in at /admin/login"};
}

} // namespace yanchu
