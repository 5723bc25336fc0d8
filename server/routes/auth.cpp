// POST /login: the one sign-in for agents, administrators and the platform operator.
#include "core/auth.hpp"

#include "core/accounts.hpp"
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"

#include <memory>

namespace yanchu {

namespace {

Response login(Request& req) {
    JsonBody body = req.json();
    std::string username = body.string("username", "账号");
    std::string password = body.string("password", "密码");
    if (username.empty() || password.empty()) throw_invalid("请输入账号和密码");

    auto st = req.app.db.query("SELECT u.id, u.password_hash, u.role, u.nickname, u.enabled,"
                               " t.status FROM users u LEFT JOIN tenants t ON t.id = u.tenant_id"
                               " WHERE u.username = ?",
                               username);
    struct Account {
        bool exists = false;
        std::int64_t id = 0;
        std::string hash, role, nickname;
        bool enabled = false;
        std::optional<std::string> tenant_status;
        bool password_ok = false;
    };
    auto account = std::make_shared<Account>();
    if (st.step()) {
        account->exists = true;
        account->id = st.int64(0);
        account->hash = st.text(1);
        account->role = st.text(2);
        account->nickname = st.text(3);
        account->enabled = st.int64(4) != 0;
        account->tenant_status = st.optional_text(5);
    }

    // Argon2id takes a noticeable moment: verify on a worker thread so other requests go on.
    // An unknown user costs the same work and gets the same answer as a wrong password.
    return Response::after(
        [account, password] {
            if (account->exists)
                account->password_ok = verify_password(account->hash, password);
            else
                verify_dummy_password(password);
        },
        [account, username, &app = req.app]() -> Response {
            if (!account->password_ok) throw HttpError(400, "账号或密码错误");
            // Only someone who knows the password learns that the account or company is stopped.
            if (!account->enabled) throw HttpError(403, "该账号已被停用，请联系管理员");
            if (account->tenant_status) {
                if (*account->tenant_status == "pending")
                    throw HttpError(403, "企业注册正在审核中，审核通过后即可登录");
                if (*account->tenant_status != "enabled")
                    throw HttpError(403, "所在企业已停用，请联系平台运营");
            }
            std::string token =
                issue_session(app.db, account->id, app.options.session_hours * 3600);
            return nlohmann::json{
                {"token", token},
                {"role", account->role},
                {"nickname", account->nickname.empty() ? username : account->nickname}};
        });
}

void add_routes(Router& router) {
    router.add_public("POST", "/login", login);
}

const RegisterArea auth_area{{.name = "auth", .order = 1, .routes = add_routes}};

} // namespace

} // namespace yanchu
