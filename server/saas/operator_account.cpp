#include "saas/operator_account.hpp"

#include "core/accounts.hpp"
#include "core/http_error.hpp"
#include "db/database.hpp"
#include "saas/companies.hpp"

namespace yanchu {

OperatorAdded add_operator(db::Database& db, const std::string& username,
                           const std::string& password) {
    try {
        // The console refuses a name that differs from a taken one in case only; so does this.
        auto taken = db.query("SELECT 1 FROM users WHERE lower(username) = lower(?)", username);
        if (taken.step()) return {false, "账号「" + username + "」已被使用"};
        taken.reset();
        std::string name = checked_username(db, username);
        check_password(password);
        create_user(db, std::nullopt, name, password, Role::superadmin, name);
        return {true, "已添加平台运营账号 " + name + "，请在 /admin/login 登录"};
    } catch (const HttpError& refused) {
        return {false, refused.detail()};
    }
}

} // namespace yanchu
