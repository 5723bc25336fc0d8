// Roles of signed-in users and the caller context every protected handler receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yanchu {

enum class Role { agent, admin, superadmin };

std::string_view role_name(Role role);
std::optional<Role> parse_role(std::string_view name);

using Roles = std::vector<Role>;

// Convenience lists for route registration.
inline const Roles kStaff{Role::agent, Role::admin, Role::superadmin};
inline const Roles kAdmins{Role::admin, Role::superadmin};
inline const Roles kTenantAdmin{Role::admin};
inline const Roles kOperator{Role::superadmin};

struct Caller {
    std::int64_t user_id = 0;
    Role role = Role::agent;
    std::optional<std::int64_t> tenant_id; // empty for the platform operator
    std::string username;
    std::string nickname;
    // The platform operator behind an impersonation session, when this is one.
    std::optional<std::int64_t> impersonator_id;

    bool is_operator() const { return role == Role::superadmin; }
    // The caller's tenant, for handlers whose data always belongs to one tenant. The operator
    // has none and is refused with 403.
    std::int64_t tenant() const;
};

} // namespace yanchu
