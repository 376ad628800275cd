# Include roots: a library's headers are included as "<folder>/<file>.h", and a target sees only the
# folders of the libraries it links. Each top-level folder gets a directory of its own in the build
# tree holding one link to it, so the repository root is never an include directory.
function(wendro_include_root target folder)
  set(_root "${CMAKE_BINARY_DIR}/include/${folder}")
  file(MAKE_DIRECTORY "${_root}")
  if(NOT EXISTS "${_root}/${folder}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${_root}/${folder}" SYMBOLIC)
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${_root}")
  else()
    target_include_directories(${target} PUBLIC "${_root}")
  endif()
endfunction()

# wendro_library(<name> <sources...> LINKS <libs...>): one static library of the application, with
# the warnings on and "src/..." as its include root.
function(wendro_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${WENDRO_WARNINGS})
  wendro_include_root(${name} src)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()
