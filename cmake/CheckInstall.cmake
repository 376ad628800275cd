# Test of the install rules: installs the build into a fresh prefix and checks that the program,
# the libraries it loads, the icon and a desktop entry naming the installed program are there.
# cmake -DBUILD=<build dir> -DPREFIX=<empty dir> -P CheckInstall.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f bin/wendro lib/wendro/libonnxruntime.so.1 lib/wendro/libwendro_desktop.so share/icons/hicolor/scalable/apps/com.wendro.app.svg
          share/applications/com.wendro.app.desktop)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(READ "${PREFIX}/share/applications/com.wendro.app.desktop" entry)
if(NOT entry MATCHES "\nExec=\"${PREFIX}/bin/wendro\"\n" OR NOT entry MATCHES "\nIcon=com.wendro.app\n")
  message(FATAL_ERROR "the desktop entry does not start the installed program:\n${entry}")
endif()
execute_process(COMMAND "${PREFIX}/bin/wendro" --help RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed program does not start: ${err}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
