# Installs the desktop client so that it appears in the application menu with its icon, and
# packages it as a .deb (`cpack -G DEB` in the build folder, or the `package` target).
include(GNUInstallDirs)

set(YANCHU_APP_ID "com.yanchucloud.admin.desktop")

install(TARGETS yanchu-desktop RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT desktop)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/${YANCHU_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT desktop)
# The icon carries the application's identifier as its name: the desktop entry and the
# notifications ask for it by that name.
foreach(size_and_file IN ITEMS "32x32=32x32.png" "128x128=128x128.png" "256x256=128x128@2x.png")
    string(REPLACE "=" ";" parts "${size_and_file}")
    list(GET parts 0 size)
    list(GET parts 1 file)
    install(FILES "${PROJECT_SOURCE_DIR}/icons-admin/${file}"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
            RENAME "${YANCHU_APP_ID}.png" COMPONENT desktop)
endforeach()

# The .deb holds the desktop client alone, whatever else the project installs.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "yanchu-desktop")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "yanchucloud")
set(CPACK_PACKAGE_CONTACT "yanchucloud")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "砚川云智能客服 - PC 坐席端")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "yanchu-desktop")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};desktop;/")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "yanchucloud")
include(CPack)
