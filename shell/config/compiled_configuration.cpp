/*
 * Holds the shell's configuration as compile-time constants and returns one shared instance of it.
 * The window list, the permission with its grants and the opener schemes are static arrays that
 * the Configuration only views through spans. Being namespace-scope constants, they outlive every
 * reference that callers get.
 */
#include "compiled_configuration.hpp"

#include <array>

namespace yanchu {
namespace {

using namespace std::string_view_literals;

constexpr std::array kWindows = {
    WindowDefinition{
        .label = "main",
        .create_at_start = true,
        .route = "/admin",
        .title = "砚川云管理端",
        .size = {1440, 900},
        .min_size = {1200, 760},
        .max_size = std::nullopt,
        .centred = true,
    },
};

constexpr std::array kMainWindowOnly = {"main"sv};

// The built-in facilities' default operations, the notification facility's and the URL
// opener's. The shell's own native commands need no entry.
constexpr std::array kMainWindowGrants = {
    "app:default"sv,       "event:default"sv,        "path:default"sv,   "window:default"sv,
    "webview:default"sv,   "menu:default"sv,         "tray:default"sv,   "image:default"sv,
    "resources:default"sv, "notification:default"sv, "opener:default"sv,
};

constexpr std::array kPermissions = {
    Permission{"main-window", kMainWindowOnly, kMainWindowGrants},
};

constexpr std::array kOpenerSchemes = {"http"sv, "https"sv, "mailto"sv, "tel"sv};

// The app settings and the package info both use these, so they report the same name and version.
constexpr std::string_view kProductName = "砚川云管理端";
constexpr std::string_view kVersion = "0.10.29";

const Configuration kConfiguration{
    .app = {kProductName, kVersion, "com.yanchucloud.admin.desktop"},
    .package = {kProductName, kVersion, "yanchucloud", "砚川云智能客服 - PC 坐席端",
                "yanchu-desktop"},
    .windows = kWindows,
    .development = {"http://localhost:5174/", "../dist"},
    .permissions = kPermissions,
    .opener_schemes = kOpenerSchemes,
};

} // namespace

// Returns a reference to a static object, so it stays valid for the program's life and every
// caller sees the same instance.
const Configuration& compiled_configuration() {
    return kConfiguration;
}

} // namespace yanchu
