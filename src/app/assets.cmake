# The pages: web/ is built with Node at build time (no network: the project has no npm dependency
# to fetch at this point), then every file is packed into the program as one Brotli stream.
find_program(WENDRO_NODE node REQUIRED)
file(GLOB _web_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*.html)
file(GLOB_RECURSE _web_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/web/src/* ${CMAKE_SOURCE_DIR}/web/public/* ${CMAKE_SOURCE_DIR}/web/scripts/*)
set(WENDRO_WEB_DIST ${CMAKE_BINARY_DIR}/web/dist)
set(_web_stamp ${CMAKE_BINARY_DIR}/web/dist.stamp)
add_custom_command(OUTPUT ${_web_stamp}
  COMMAND ${WENDRO_NODE} ${CMAKE_SOURCE_DIR}/web/scripts/build.mjs --out ${WENDRO_WEB_DIST}
  COMMAND ${CMAKE_COMMAND} -E touch ${_web_stamp}
  DEPENDS ${_web_pages} ${_web_sources} ${CMAKE_SOURCE_DIR}/web/package.json
          ${CMAKE_SOURCE_DIR}/web/package-lock.json
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
  COMMENT "Building the web pages"
  VERBATIM)

add_executable(wendro_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_compile_options(wendro_embed_assets PRIVATE ${WENDRO_WARNINGS})
target_link_libraries(wendro_embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

set(_assets_cpp ${CMAKE_BINARY_DIR}/web/embedded_assets.cpp)
add_custom_command(OUTPUT ${_assets_cpp}
  COMMAND wendro_embed_assets ${WENDRO_WEB_DIST} ${_assets_cpp} ${CMAKE_BINARY_DIR}/web/br
  DEPENDS wendro_embed_assets ${_web_stamp}
  COMMENT "Packing the web pages into the program"
  VERBATIM)
# The table the bridge serves (platform/web/assets.h): the program hands it to the platform; the
# bridge's tests serve it too.
add_library(wendro_pages STATIC ${_assets_cpp})
target_link_libraries(wendro_pages PUBLIC wendro_bridge)

# The pages' bridge script against the real program (Node's WebSocket client is experimental in
# Node 20, hence the flag).
add_test(NAME web_bridge_test
  COMMAND ${WENDRO_NODE} --experimental-websocket --no-warnings --test
          ${CMAKE_SOURCE_DIR}/web/tests/bridge.test.mjs)
set_tests_properties(web_bridge_test PROPERTIES
  ENVIRONMENT "WENDRO_EXE=$<TARGET_FILE:wendro>" TIMEOUT 120)
