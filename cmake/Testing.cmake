enable_testing()
include(GoogleTest)

# Our own code builds with warnings on.
set(WENDRO_WARNINGS -Wall -Wextra)

# wendro_add_tests(<dir> LIBS <libs...> [DEPENDS <targets...>])
# Every <dir>/*_test.cpp becomes one test program linked with the given libraries; its cases are
# registered with CTest one by one.
function(wendro_add_tests dir)
  cmake_parse_arguments(ARG "" "" "LIBS;DEPENDS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(_src ${_tests})
    get_filename_component(_name "${_src}" NAME_WE)
    get_filename_component(_area "${dir}" NAME)
    get_filename_component(_parent "${dir}" DIRECTORY)
    get_filename_component(_parent "${_parent}" NAME)
    set(_exe "${_parent}_${_name}")
    add_executable(${_exe} "${_src}")
    target_link_libraries(${_exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_options(${_exe} PRIVATE ${WENDRO_WARNINGS})
    target_compile_definitions(${_exe} PRIVATE
      WENDRO_FIXTURES_DIR="${WENDRO_FIXTURES_DIR}"
      WENDRO_SAMPLES_DIR="${WENDRO_SAMPLES_DIR}"
      WENDRO_PYTHON="${WENDRO_PYTHON}"
      WENDRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      WENDRO_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(ARG_DEPENDS)
      add_dependencies(${_exe} ${ARG_DEPENDS})
    endif()
    gtest_discover_tests(${_exe} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()
