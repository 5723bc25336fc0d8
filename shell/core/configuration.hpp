#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace yanchu {

struct AppSettings {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier; // application identity for notifications and single instance
};

struct PackageInfo {
    std::string_view name;
    std::string_view version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

struct LogicalSize {
    int width = 0;
    int height = 0;
};

struct WindowDefinition {
    std::string_view label;
    bool create_at_start = true;
    std::string_view route; // front-end route loaded from the shell scheme, e.g. "/admin"
    std::string_view title;
    LogicalSize size;
    LogicalSize min_size;
    std::optional<LogicalSize> max_size;
    bool centred = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focused = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
};

struct DevelopmentSettings {
    std::string_view dev_url;       // where development builds load the front end from
    std::string_view frontend_dist; // what release builds embed, relative to the shell
};

// What the main window's pages may ask of the shell's built-in facilities. The shell acts on
// "notification:default" (desktop notifications) and "opener:default" (links handed to the
// system, limited to `opener_schemes`); see permissions.hpp.
struct Permission {
    std::string_view identifier;
    std::span<const std::string_view> windows;
    std::span<const std::string_view> grants;
};

struct Configuration {
    AppSettings app;
    PackageInfo package;
    std::span<const WindowDefinition> windows;
    DevelopmentSettings development;
    std::span<const Permission> permissions;
    // Schemes the URL opener may hand to the system's default handlers.
    std::span<const std::string_view> opener_schemes;
};

// The shell's private scheme and host on which the asset table is served.
inline constexpr std::string_view kShellScheme = "yanchu";
inline constexpr std::string_view kShellHost = "localhost";

} // namespace yanchu
