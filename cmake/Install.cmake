# `make install` (cmake --install <build> --prefix <prefix>): the program, the ONNX Runtime library
# it loads (found through a relative RPATH so the tree can move) and the desktop module it opens on
# a display (found in the same folder, platform/linux/desktop_loader.cpp), and the desktop entry
# with its icon, so a desktop can start it from its menu.
include(GNUInstallDirs)
set(_desktop "${CMAKE_SOURCE_DIR}/platform/linux/desktop")

set_target_properties(wendro PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}/wendro")
install(TARGETS wendro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS wendro_desktop LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/wendro)
# Under its soname, the name the program asks the loader for.
install(FILES "${WENDRO_ORT_DIR}/lib/libonnxruntime.so" DESTINATION ${CMAKE_INSTALL_LIBDIR}/wendro
        RENAME libonnxruntime.so.1)
install(FILES "${_desktop}/com.wendro.app.svg"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The entry names the program by its installed path, known only at install time (--prefix).
install(CODE "set(WENDRO_ENTRY_IN \"${_desktop}/com.wendro.app.desktop.in\")
              set(WENDRO_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
              set(WENDRO_APPDIR \"${CMAKE_INSTALL_DATADIR}/applications\")")
install(SCRIPT "${CMAKE_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake")

add_test(NAME install_tree COMMAND "${CMAKE_COMMAND}" -DBUILD=${CMAKE_BINARY_DIR}
         -DPREFIX=${CMAKE_BINARY_DIR}/install-check -P "${CMAKE_SOURCE_DIR}/cmake/CheckInstall.cmake")
