# The desktop facilities: single instance, URL opener with link interception, notifications,
# native commands (the shell bridge), the tray and the window lifecycle.

list(APPEND shell_core_sources
    core/bridge_messages.cpp
    core/desktop_handlers.cpp
    core/external_links.cpp
    core/native_commands.cpp
    core/navigation_policy.cpp
    core/notification_text.cpp
    core/permissions.cpp
    core/tray_tooltip.cpp)

list(APPEND shell_gtk_sources
    gtk/desktop_notifier.cpp
    gtk/desktop_services.cpp
    gtk/native_commands_facility.cpp
    gtk/navigation_guard.cpp
    gtk/notifications_facility.cpp
    gtk/page_scripts.cpp
    gtk/single_instance.cpp
    gtk/status_notifier_tray.cpp
    gtk/system_url_opener.cpp
    gtk/tray_setup.cpp
    gtk/url_opener_facility.cpp
    gtk/window_events.cpp)
# The scripts the shell injects into its pages are plain .js files in js/; the build turns
# them into one C++ source of the desktop library.
set(shell_scripts_cpp "${YANCHU_SHELL_GENERATED}/injected_scripts.cpp")
add_custom_command(
    OUTPUT "${shell_scripts_cpp}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${shell_scripts_cpp}"
            "-DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/js"
            "-DSCRIPTS=bridge,link_interception"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/js/embed_scripts.cmake"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/js/bridge.js"
            "${CMAKE_CURRENT_SOURCE_DIR}/js/link_interception.js"
            "${CMAKE_CURRENT_SOURCE_DIR}/js/embed_scripts.cmake"
    COMMENT "Embedding the injected scripts"
    VERBATIM)
list(APPEND shell_gtk_sources "${shell_scripts_cpp}")

list(APPEND shell_unit_test_sources
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop/desktop_handlers_test.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop/native_commands_test.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop/bridge_gate_test.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop/notification_text_test.cpp")

# Bridge messages and command arguments are JSON; the core library is made further down.
find_package(nlohmann_json 3.10 REQUIRED)
cmake_language(DEFER CALL target_link_libraries yanchu_shell_core PUBLIC nlohmann_json::nlohmann_json)

# Desktop entry, icons and the .deb package, once the executable's target exists.
cmake_language(DEFER CALL include "${CMAKE_CURRENT_SOURCE_DIR}/packaging/install.cmake")
