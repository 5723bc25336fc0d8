// POST /login: the one sign-in for agents, administrators and the platform operator;
// POST /logout ends the caller's session and closes the sockets it opened.
//
// Sign-in limits: at most kSignInsPerAddress attempts per minute from one address, and an
// account name locks for the address that keeps guessing wrong (see core/rate_limit.hpp).
#include "core/auth.hpp"

#include "agents/agents.hpp"
#include "core/accounts.hpp"
#include "core/app.hpp"
#include "core/audit.hpp"
#include "core/http_error.hpp"
#include "core/jobs.hpp"
#include "core/rate_limit.hpp"
#include "core/router.hpp"
#include "core/sign_in_locks.hpp"
#include "core/sign_out.hpp"
#include "db/areas.hpp"

#include <functional>
#include <memory>

namespace yanchu {

namespace {

constexpr std::size_t kSignInsPerAddress = 30;

std::string lock_detail(long seconds) {
    return "密码错误次数过多，账号已临时锁定，请 " + std::to_string(seconds) + " 秒后再试";
}

// The sign-in's decision, recording its outcome in the audit trail either way.
std::function<Response()> audited_sign_in(App& app, SignInAttempt attempt,
                                          std::function<Response()> decide) {
    return [&app, attempt = std::move(attempt), decide = std::move(decide)]() -> Response {
        try {
            Response answer = decide();
            record_sign_in(app.db, attempt, 200, "登录成功");
            return answer;
        } catch (const HttpError& refused) {
            record_sign_in(app.db, attempt, refused.status(), "登录失败：" + refused.detail());
            throw;
        }
    };
}

Response login(Request& req) {
    JsonBody body = req.json();
    std::string username = body.string("username", "账号");
    std::string password = body.string("password", "密码");
    if (username.empty() || password.empty()) throw_invalid("请输入账号和密码");
    limit_address(req, "sign-in", kSignInsPerAddress, std::chrono::minutes(1), "登录尝试过于频繁");
    // A locked name is refused before its password is looked at, right or wrong.
    const std::string address = req.remote_address();
    if (long wait = sign_in_locked_for(req.app, username, address); wait > 0)
        throw HttpError(429, lock_detail(wait), wait);

    auto st = req.app.db.query("SELECT u.id, u.password_hash, u.role, u.nickname, u.enabled,"
                               " t.status, u.tenant_id FROM users u"
                               " LEFT JOIN tenants t ON t.id = u.tenant_id WHERE u.username = ?",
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
    SignInAttempt attempt{.username = username, .address = address};
    if (account->exists) {
        attempt.user_id = account->id;
        attempt.tenant_id = st.optional_int64(6);
        attempt.role = account->role;
    }

    // Argon2id takes a noticeable moment: verify on the sign-in lane's own threads, so other
    // requests go on and no other background work delays it.
    // An unknown user costs the same work and gets the same answer as a wrong password.
    auto verify = [account, password] {
        if (account->exists)
            account->password_ok = verify_password(account->hash, password);
        else
            verify_dummy_password(password);
    };
    auto answer = audited_sign_in(
        req.app, attempt, [account, username, address, &app = req.app]() -> Response {
            if (!account->password_ok) {
                if (long lock = sign_in_failed(app, username, address); lock > 0)
                    throw HttpError(429, lock_detail(lock), lock);
                int left = sign_in_tries_left(app, username, address);
                if (left <= 2)
                    throw HttpError(400, "账号或密码错误，再错 " + std::to_string(left) +
                                             " 次账号将被临时锁定");
                throw HttpError(400, "账号或密码错误");
            }
            sign_in_succeeded(app, username, address);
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
            note_sign_in(app, account->id);
            return nlohmann::json{
                {"token", token},
                {"role", account->role},
                {"nickname", account->nickname.empty() ? username : account->nickname}};
        });
    return Response::waiting([verify, answer](Response::Reply reply) {
        run_off_thread(
            verify, [reply, answer] { reply(answer); }, WorkLane::sign_in);
    });
}

// Public, so a stale token still signs out cleanly; a valid one is ended with its sockets.
Response logout(Request& req) {
    if (auto auth = req.header("Authorization")) end_session(req.app, bearer_token(*auth));
    return nlohmann::json{{"ok", true}};
}

void add_routes(Router& router) {
    router.add_public("POST", "/login", login);
    router.add_public("POST", "/logout", logout);
}

const RegisterArea auth_area{{.name = "auth", .order = 1, .routes = add_routes}};

} // namespace

} // namespace yanchu
