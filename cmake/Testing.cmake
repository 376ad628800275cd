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

# wendro_add_tests(<dir> [PREFIX <prefix>] [NAME <program>] [FILES <files...>] [ALONE <files...>]
#                  LIBS <libs...> [DEPENDS <targets...>])
# The <dir>/*_test.cpp files (or only the FILES named) are compiled together, as one unit, into one
# test program linked with the given libraries: most of each file's compile time went on the same
# gtest, gmock and json templates. Its cases are registered with CTest one by one, each run in a
# process of its own. The program is <prefix>_<folder>_tests (<prefix>_tests where the two are
# one, as in corvane/tests; NAME says otherwise), or <prefix>_<file> for a single file, where
# <prefix> is the folder's parent (corvane, platform) unless PREFIX says otherwise (every
# application test is src_..., wherever it lives) and <folder> the folder the tests test. A load
# test (*_load_test.cpp) and the ALONE files (a link option of their own, say) are programs of
# their own, <prefix>_<file>.
function(wendro_add_tests dir)
  cmake_parse_arguments(ARG "" "PREFIX;NAME" "FILES;ALONE;LIBS;DEPENDS" ${ARGN})
  if(ARG_FILES)
    list(TRANSFORM ARG_FILES PREPEND "${dir}/" OUTPUT_VARIABLE _tests)
  else()
    file(GLOB _tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  endif()
  get_filename_component(_parent "${dir}" DIRECTORY)
  if(NOT ARG_PREFIX)
    get_filename_component(ARG_PREFIX "${_parent}" NAME)
  endif()
  if(NOT ARG_NAME)
    get_filename_component(_folder "${_parent}" NAME)
    if(_folder STREQUAL ARG_PREFIX)
      set(ARG_NAME "${ARG_PREFIX}_tests")
    else()
      set(ARG_NAME "${ARG_PREFIX}_${_folder}_tests")
    endif()
  endif()
  list(TRANSFORM ARG_ALONE PREPEND "${dir}/")
  set(_together)
  foreach(_src ${_tests})
    get_filename_component(_name "${_src}" NAME_WE)
    if(_name MATCHES "_load_test$" OR _src IN_LIST ARG_ALONE)
      _wendro_test_program("${ARG_PREFIX}_${_name}" "${_src}")
    else()
      list(APPEND _together "${_src}")
    endif()
  endforeach()
  list(LENGTH _together _count)
  if(_count EQUAL 1)
    get_filename_component(_name "${_together}" NAME_WE)
    _wendro_test_program("${ARG_PREFIX}_${_name}" "${_together}")
  elseif(_count GREATER 1)
    _wendro_test_program("${ARG_NAME}" "${_together}")
  endif()
endfunction()

# One test program of wendro_add_tests (its LIBS and DEPENDS are the caller's).
function(_wendro_test_program exe)
  add_executable(${exe} ${ARGN})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(exe MATCHES "_load_test$")
    # A load test drives the program hard from its own code: that code keeps the build's flags.
    target_compile_options(${exe} PRIVATE ${WENDRO_WARNINGS})
  else()
    target_compile_options(${exe} PRIVATE ${WENDRO_WARNINGS} ${WENDRO_TEST_COMPILE_OPTIONS})
    set_property(TARGET ${exe} PROPERTY WENDRO_TEST ON)
  endif()
  wendro_fixture_paths(${exe})
  if(ARG_DEPENDS)
    add_dependencies(${exe} ${ARG_DEPENDS})
  endif()
  # A load test measures the program under its own load only: it runs alone.
  set(_serial "")
  if(exe MATCHES "_load_test$")
    set(_serial RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 ${_serial})
endfunction()
