/*
 * Checks the configuration compiled into the shell: the single main window with its route, title,
 * sizes and flags, the application and package identity, and a permission list naming only that
 * window. Then window_address turns the main window into its start address, from the shell's own
 * scheme for the asset table and from the development server otherwise.
 */
#include "config/compiled_configuration.hpp"
#include "core/window_address.hpp"

#include <gtest/gtest.h>

namespace yanchu {
namespace {

TEST(CompiledConfiguration, HasTheOneMainWindow) {
    const auto& configuration = compiled_configuration();
    ASSERT_EQ(configuration.windows.size(), 1u);
    const auto& main = configuration.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_TRUE(main.create_at_start);
    EXPECT_EQ(main.route, "/admin");
    // The expected title is UTF-8 text and is compared byte for byte.
    EXPECT_EQ(main.title, "砚川云管理端");
    EXPECT_EQ(main.size.width, 1440);
    EXPECT_EQ(main.size.height, 900);
    EXPECT_EQ(main.min_size.width, 1200);
    EXPECT_EQ(main.min_size.height, 760);
    EXPECT_FALSE(main.max_size.has_value());
    // Each flag is checked as a group; a failure here does not say which one differs.
    EXPECT_TRUE(main.centred && main.resizable && main.decorations && main.visible);
    EXPECT_FALSE(main.fullscreen || main.maximized || main.always_on_top);
}

TEST(CompiledConfiguration, IdentifiesTheApplicationAndPackage) {
    const auto& configuration = compiled_configuration();
    EXPECT_EQ(configuration.app.identifier, "com.yanchucloud.admin.desktop");
    EXPECT_EQ(configuration.app.version, "0.10.29");
    EXPECT_EQ(configuration.package.package_name, "yanchu-desktop");
    EXPECT_EQ(configuration.package.description, "砚川云智能客服 - PC 坐席端");
    ASSERT_EQ(configuration.permissions.size(), 1u);
    ASSERT_EQ(configuration.permissions[0].windows.size(), 1u);
    EXPECT_EQ(configuration.permissions[0].windows[0], "main");
}

TEST(WindowAddress, ReleaseLoadsTheRouteFromTheShellSchemeAndDevelopmentFromTheDevServer) {
    const auto& configuration = compiled_configuration();
    const auto& main = configuration.windows[0];
    // The route "/admin" is appended after the host in both addresses.
    EXPECT_EQ(window_address(main, configuration.development, FrontEndSource::AssetTable),
              "yanchu://localhost/admin");
    EXPECT_EQ(window_address(main, configuration.development, FrontEndSource::DevServer),
              "http://localhost:5174/admin");
}

} // namespace
} // namespace yanchu
