#pragma once

#include "configuration.hpp"

#include <span>
#include <string>
#include <string_view>

// The configuration's permission set and opener schemes, read where the shell decides what a
// window's pages may use. The compiled-in configuration is the one place they are written.
namespace yanchu {

inline constexpr std::string_view kNotificationGrant = "notification:default";
inline constexpr std::string_view kOpenerGrant = "opener:default";

// Whether a permission of the set names the window and carries the grant (exact match).
bool is_granted(std::span<const Permission> permissions, std::string_view window_label,
                std::string_view grant);

// The schemes the URL opener may hand to the system for the window's pages: the
// configuration's opener schemes when the window is granted the opener, none otherwise.
std::span<const std::string_view> opener_schemes_for(const Configuration& configuration,
                                                     std::string_view window_label);

// The schemes as link interception compares them with URL.protocol: "http: https:".
std::string protocol_list(std::span<const std::string_view> schemes);

} // namespace yanchu
