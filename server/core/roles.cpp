/*
 * Converts roles to and from their stored names, and applies the tenant check for callers.
 */
#include "core/roles.hpp"

#include "core/http_error.hpp"

namespace yanchu {

std::string_view role_name(Role role) {
    switch (role) {
    case Role::agent:
        return "agent";
    case Role::admin:
        return "admin";
    case Role::superadmin:
        return "superadmin";
    }
    // Reached only for a value outside the enum, which then reads as "agent".
    return "agent";
}

// Names must match exactly, so "Admin" or "admin " gives none.
std::optional<Role> parse_role(std::string_view name) {
    if (name == "agent") return Role::agent;
    if (name == "admin") return Role::admin;
    if (name == "superadmin") return Role::superadmin;
    return std::nullopt;
}

std::int64_t Caller::tenant() const {
    if (!tenant_id) throw HttpError(403, "平台运营账号不属于任何企业，请使用企业账号操作");
    return *tenant_id;
}

} // namespace yanchu
