# Real-window tests of the desktop facilities (tray, window lifecycle, single instance,
# native commands, notifications, links) are added here; the unit tests of their handlers
# are part of the shell's unit-test executable.

# The test-probe build of the desktop executable: the real shell serving a test page, plus a
# session-bus probe that lets the window tests run page scripts and press the close button.
add_executable(yanchu-desktop-probe desktop/test_probe.cpp)
target_link_libraries(yanchu-desktop-probe PRIVATE yanchu_desktop_lib yanchu_asset_builder)
target_compile_definitions(yanchu-desktop-probe PRIVATE
    YANCHU_PROBE_PAGE="${CMAKE_CURRENT_SOURCE_DIR}/desktop/probe_page.html")

# Real-window tests: the probe build under Xvfb on a private session bus (the test program
# wraps itself in xvfb-run and dbus-run-session), with a test tray watcher, notification
# server and URL handler.
# The end-to-end case starts the reference service and the probe build with the real front end;
# it leaves its picture of the workbench next to the test executable.
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
add_executable(yanchu_desktop_window_tests
    desktop/desktop_window_test.cpp
    desktop/desktop_e2e_test.cpp
    desktop/session_fakes.cpp)
target_link_libraries(yanchu_desktop_window_tests PRIVATE
    PkgConfig::GTK3 PkgConfig::SOUP nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
target_compile_definitions(yanchu_desktop_window_tests PRIVATE
    YANCHU_DESKTOP_PROBE="$<TARGET_FILE:yanchu-desktop-probe>"
    YANCHU_SERVER_BINARY="$<TARGET_FILE:yanchu-server>"
    YANCHU_WEB_DIST="${YANCHU_WEB_DIST}"
    YANCHU_E2E_SCREENSHOT="${CMAKE_CURRENT_BINARY_DIR}/desktop-e2e-workbench.png")
add_dependencies(yanchu_desktop_window_tests yanchu-desktop-probe yanchu-server)
gtest_discover_tests(yanchu_desktop_window_tests
    TEST_PREFIX "shell.desktop."
    PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE
    DISCOVERY_TIMEOUT 30)
