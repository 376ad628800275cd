enable_testing()
include(GoogleTest)

# Our own code builds with warnings on.
set(WENDRO_WARNINGS -Wall -Wextra)

# Where tests and benchmarks find the fixtures, the samples and the interpreter.
function(wendro_fixture_paths target)
  target_compile_definitions(${target} PRIVATE
    WENDRO_FIXTURES_DIR="${WENDRO_FIXTURES_DIR}"
    WENDRO_SAMPLES_DIR="${WENDRO_SAMPLES_DIR}"
    WENDRO_PYTHON="${WENDRO_PYTHON}"
    WENDRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    WENDRO_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# wendro_add_tests(<dir> [PREFIX <prefix>] [FILES <files...>] LIBS <libs...> [DEPENDS <targets...>])
# Every <dir>/*_test.cpp (or only the FILES named) becomes one test program linked with the given
# libraries; its cases are registered with CTest one by one. A program is named <prefix>_<file>, where <prefix> is the
# folder's parent (corvane, platform) unless PREFIX says otherwise (every application test is
# src_<file>, wherever it lives).
function(wendro_add_tests dir)
  cmake_parse_arguments(ARG "" "PREFIX" "FILES;LIBS;DEPENDS" ${ARGN})
  if(ARG_FILES)
    list(TRANSFORM ARG_FILES PREPEND "${dir}/" OUTPUT_VARIABLE _tests)
  else()
    file(GLOB _tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  endif()
  if(NOT ARG_PREFIX)
    get_filename_component(_parent "${dir}" DIRECTORY)
    get_filename_component(ARG_PREFIX "${_parent}" NAME)
  endif()
  foreach(_src ${_tests})
    get_filename_component(_name "${_src}" NAME_WE)
    set(_exe "${ARG_PREFIX}_${_name}")
    add_executable(${_exe} "${_src}")
    target_link_libraries(${_exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(_name MATCHES "_load_test$")
      # A load test drives the program hard from its own code: that code keeps the build's flags.
      target_compile_options(${_exe} PRIVATE ${WENDRO_WARNINGS})
    else()
      target_compile_options(${_exe} PRIVATE ${WENDRO_WARNINGS} ${WENDRO_TEST_COMPILE_OPTIONS})
      set_property(TARGET ${_exe} PROPERTY WENDRO_TEST ON)
    endif()
    wendro_fixture_paths(${_exe})
    if(ARG_DEPENDS)
      add_dependencies(${_exe} ${ARG_DEPENDS})
    endif()
    # A load test measures the program under its own load only: it runs alone.
    set(_serial "")
    if(_name MATCHES "_load_test$")
      set(_serial RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${_exe} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 ${_serial})
  endforeach()
endfunction()
