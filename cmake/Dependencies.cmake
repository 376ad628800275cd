# Imported targets for every third-party library. Paths of the pinned, cached builds come from the
# file written by scripts/install-deps.sh (WENDRO_DEPS_FILE).
if(NOT WENDRO_DEPS_FILE)
  set(WENDRO_DEPS_FILE "$ENV{HOME}/.cache/wendro/deps.cmake")
endif()
if(NOT EXISTS "${WENDRO_DEPS_FILE}")
  message(FATAL_ERROR "Missing ${WENDRO_DEPS_FILE}; run scripts/install-deps.sh (make does it for you).")
endif()
include("${WENDRO_DEPS_FILE}")

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Boost REQUIRED)
pkg_check_modules(ONIG REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# espeak-ng ships no pkg-config file on Debian 12.
find_library(ESPEAK_NG_LIB espeak-ng REQUIRED)
find_path(ESPEAK_NG_INCLUDE espeak-ng/speak_lib.h REQUIRED)
add_library(wendro_espeak INTERFACE)
target_link_libraries(wendro_espeak INTERFACE ${ESPEAK_NG_LIB})
target_include_directories(wendro_espeak SYSTEM INTERFACE ${ESPEAK_NG_INCLUDE})
add_library(wendro::espeak ALIAS wendro_espeak)

add_library(wendro::onig ALIAS PkgConfig::ONIG)

# ONNX Runtime: prebuilt shared library, found at run time through the RPATH.
add_library(wendro_ort SHARED IMPORTED GLOBAL)
set_target_properties(wendro_ort PROPERTIES
  IMPORTED_LOCATION "${WENDRO_ORT_DIR}/lib/libonnxruntime.so"
  IMPORTED_NO_SONAME ON
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${WENDRO_ORT_DIR}/include"
  INTERFACE_INCLUDE_DIRECTORIES "${WENDRO_ORT_DIR}/include")
add_library(wendro::ort ALIAS wendro_ort)
set(CMAKE_BUILD_RPATH "${WENDRO_ORT_DIR}/lib")
set(CMAKE_INSTALL_RPATH "${WENDRO_ORT_DIR}/lib")

# ggml, llama.cpp and whisper.cpp: static CPU libraries sharing one ggml.
set(_stack_lib "${WENDRO_GGML_STACK}/lib")
foreach(_lib ggml-base ggml-cpu ggml llama whisper)
  string(REPLACE "-" "_" _t "wendro_${_lib}")
  add_library(${_t} STATIC IMPORTED GLOBAL)
  set_target_properties(${_t} PROPERTIES
    IMPORTED_LOCATION "${_stack_lib}/lib${_lib}.a"
    INTERFACE_INCLUDE_DIRECTORIES "${WENDRO_GGML_STACK}/include"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${WENDRO_GGML_STACK}/include")
endforeach()
set_property(TARGET wendro_ggml_base APPEND PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads m)
set_property(TARGET wendro_ggml_cpu APPEND PROPERTY INTERFACE_LINK_LIBRARIES wendro_ggml_base)
set_property(TARGET wendro_ggml APPEND PROPERTY INTERFACE_LINK_LIBRARIES wendro_ggml_cpu wendro_ggml_base ${CMAKE_DL_LIBS})
set(_llama_deps wendro_ggml)
if(EXISTS "${_stack_lib}/libvendor-hash.a")
  add_library(wendro_vendor_hash STATIC IMPORTED GLOBAL)
  set_target_properties(wendro_vendor_hash PROPERTIES IMPORTED_LOCATION "${_stack_lib}/libvendor-hash.a")
  list(APPEND _llama_deps wendro_vendor_hash)
endif()
set_property(TARGET wendro_llama APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${_llama_deps})
set_property(TARGET wendro_whisper APPEND PROPERTY INTERFACE_LINK_LIBRARIES wendro_ggml)
add_library(wendro::ggml ALIAS wendro_ggml)
add_library(wendro::llama ALIAS wendro_llama)
add_library(wendro::whisper ALIAS wendro_whisper)
