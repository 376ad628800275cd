# How objects are compiled and linked, so that the 60-odd test programs of each build stay cheap.

# The plain build keeps its full debug information, but in .dwo files beside the objects (gdb reads
# them there): every test program links the same libraries, and without this each one carried and
# linked its own copy of their debug information. The sanitized builds keep line tables only
# (-g1, set with their options), which is what their reports print.
if(NOT WENDRO_TSAN AND NOT WENDRO_ASAN AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options("$<$<CONFIG:Debug,RelWithDebInfo>:-gsplit-dwarf>")
endif()

# lld links these programs several times faster than the default linker; scripts/install-deps.sh
# installs it, and a machine without it links as before. With split debug information GCC writes
# name tables into every object; lld turns them into one index for gdb, at half their size.
find_program(WENDRO_LLD NAMES ld.lld)
if(WENDRO_LLD)
  add_link_options(-fuse-ld=lld)
  if(NOT WENDRO_TSAN AND NOT WENDRO_ASAN)
    add_link_options("$<$<CONFIG:Debug,RelWithDebInfo>:-Wl,--gdb-index>")
  endif()
endif()

# A library's sources are compiled sixteen to a unit: most of their time went on the same headers
# and the same json and fmt templates, parsed and instantiated once per file. File-local names
# must therefore be unique within a library. -DCMAKE_UNITY_BUILD=OFF compiles file by file.
if(NOT DEFINED CMAKE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
endif()
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)

# The test programs' own sources are mostly gtest and gmock macros: optimising them took most of
# their compile time (-O2 in the plain build, -O1 under the sanitizers), and nothing in them needs
# it; the libraries under test keep the build's flags. -pthread for all of them alike, so that
# they can share one precompiled header.
set(WENDRO_TEST_COMPILE_OPTIONS -pthread -O0)

# Precompiled headers for GCC and clang (the sanitized build): the standard library, fmt and
# nlohmann::json are most of what every source parses. Left out with a compiler launcher (a
# compiler cache does not cache what is built on a precompiled header, and repeats the build
# faster anyway).
set(WENDRO_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef>
  <cstdint> <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex>
  <optional> <set> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT CMAKE_CXX_COMPILER_LAUNCHER
   AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
  set(WENDRO_PCH ON)
else()
  set(WENDRO_PCH OFF)
endif()

function(_wendro_targets dir out)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _wendro_targets("${_sub}" _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# Called once all targets exist: every library and program of ours shares one precompiled header,
# every test program (marked by wendro_add_tests) another that holds gtest and gmock too. A source whose
# flags differ from its donor's in what the headers see is compiled without it (GCC says so
# under -Winvalid-pch), never wrongly.
function(wendro_precompile_headers)
  if(NOT WENDRO_PCH)
    return()
  endif()
  set(_headers)
  foreach(_h IN LISTS WENDRO_PCH_HEADERS)
    list(APPEND _headers "$<$<COMPILE_LANGUAGE:CXX>:${_h}>")
  endforeach()
  # The donors, built with the flags their users share.
  file(WRITE "${CMAKE_BINARY_DIR}/wendro_pch.cpp" "")
  add_library(wendro_lib_pch OBJECT "${CMAKE_BINARY_DIR}/wendro_pch.cpp")
  target_link_libraries(wendro_lib_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  target_compile_options(wendro_lib_pch PRIVATE ${WENDRO_WARNINGS} -pthread)
  target_precompile_headers(wendro_lib_pch PRIVATE ${_headers})
  add_library(wendro_test_pch OBJECT "${CMAKE_BINARY_DIR}/wendro_pch.cpp")
  target_link_libraries(wendro_test_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json Threads::Threads
    GTest::gtest GTest::gmock)
  target_compile_options(wendro_test_pch PRIVATE ${WENDRO_WARNINGS} ${WENDRO_TEST_COMPILE_OPTIONS})
  target_precompile_headers(wendro_test_pch PRIVATE ${_headers}
    "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>" "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h>>")
  _wendro_targets("${CMAKE_SOURCE_DIR}" _all)
  foreach(_t IN LISTS _all)
    get_target_property(_type ${_t} TYPE)
    get_target_property(_imported ${_t} IMPORTED)
    get_target_property(_test ${_t} WENDRO_TEST)
    if(_imported OR _t MATCHES "^wendro_(lib|test)_pch$")
      continue()
    endif()
    if(_test)
      target_precompile_headers(${_t} REUSE_FROM wendro_test_pch)
    elseif(_type STREQUAL "STATIC_LIBRARY" OR _type STREQUAL "EXECUTABLE")
      target_compile_options(${_t} PRIVATE -pthread)
      target_precompile_headers(${_t} REUSE_FROM wendro_lib_pch)
    else()
      continue()
    endif()
    # A source with flags of its own (instruction sets) cannot use the shared header.
    get_target_property(_sources ${_t} SOURCES)
    get_target_property(_dir ${_t} SOURCE_DIR)
    foreach(_src IN LISTS _sources)
      if(NOT IS_ABSOLUTE "${_src}")
        set(_src "${_dir}/${_src}")
      endif()
      get_property(_opts SOURCE "${_src}" TARGET_DIRECTORY ${_t} PROPERTY COMPILE_OPTIONS)
      if(_opts)
        set_property(SOURCE "${_src}" TARGET_DIRECTORY ${_t} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()
