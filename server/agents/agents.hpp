// The company's agent accounts as its administrator manages them: the list with online state
// and last sign-in, creating within the plan's agent quota, avatars, switching accounts on and
// off, and new passwords. Everything is scoped to the administrator's company; another
// company's agent is "not found".
//
// Rules:
// - Only enabled agents count against the plan's agent quota (there is no way to delete an
//   account, so a disabled one must free its place); enabling an agent checks the quota again.
// - User names are unique across the whole service, since sign-in is by user name alone.
// - Disabling an agent or giving it a new password ends its sessions, closes its agent sockets
//   and hands its conversations back to the queue.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace yanchu {

struct App;

inline constexpr std::size_t kMinPasswordChars = 6;
inline constexpr std::size_t kMaxPasswordChars = 64;
inline constexpr std::size_t kMaxUsernameChars = 32;
inline constexpr std::size_t kMaxNicknameChars = 32;

struct NewAgent {
    std::string username;
    std::string password;
    std::string nickname;
};

// {agents: [...], max_agents}
nlohmann::json agent_list(App& app, std::int64_t tenant_id);

// Refusal texts, or empty when the field is fine.
std::string username_problem(const std::string& username);
std::string password_problem(const std::string& password);
std::string nickname_problem(const std::string& nickname);
std::string avatar_problem(const std::string& avatar);

// Checks what can be checked before the password is hashed (fields, quota, a taken name).
void check_new_agent(App& app, std::int64_t tenant_id, const NewAgent& agent);
// Stores the agent with its already hashed password; checks quota and name again inside the
// transaction, so two simultaneous requests cannot both take the last place.
std::int64_t insert_agent(App& app, std::int64_t tenant_id, const NewAgent& agent,
                          const std::string& password_hash);

// The agent's id when it belongs to the tenant; 404 otherwise.
std::int64_t require_agent(App& app, std::int64_t tenant_id, std::int64_t agent_id);

void set_agent_avatar(App& app, std::int64_t tenant_id, std::int64_t agent_id,
                      const std::string& avatar);
// Flips the account; answers the new state.
bool toggle_agent(App& app, std::int64_t tenant_id, std::int64_t agent_id);
void set_agent_password_hash(App& app, std::int64_t tenant_id, std::int64_t agent_id,
                             const std::string& password_hash);

// A random six-digit password for a reset without one.
std::string random_six_digits();

// Sign-in of any user: remembered as the last sign-in time.
void note_sign_in(App& app, std::int64_t user_id);

} // namespace yanchu
