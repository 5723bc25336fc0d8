# Installs the desktop client so that it appears in the application menu with its icon:
# `cmake --install <build> --component desktop`. scripts/package stages the same files into
# the yanchu-desktop .deb.
include(GNUInstallDirs)

# The desktop entry's id: the notifications name it (desktop-entry hint) and the icon carries it.
set(YANCHU_DESKTOP_ENTRY "com.yanchucloud.admin")

install(TARGETS yanchu-desktop RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT desktop)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/${YANCHU_DESKTOP_ENTRY}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT desktop)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/${YANCHU_DESKTOP_ENTRY}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT desktop)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/yanchu-desktop.1"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT desktop)
foreach(size_and_file IN ITEMS "32x32=32x32.png" "128x128=128x128.png" "256x256=128x128@2x.png")
    string(REPLACE "=" ";" parts "${size_and_file}")
    list(GET parts 0 size)
    list(GET parts 1 file)
    install(FILES "${PROJECT_SOURCE_DIR}/icons-admin/${file}"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
            RENAME "${YANCHU_DESKTOP_ENTRY}.png" COMPONENT desktop)
endforeach()
