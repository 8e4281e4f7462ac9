# What the Windows cross build uses in place of pkg-config and the host's
# CMake packages. Nothing here may link a library of this (Linux) machine.

find_package(Threads REQUIRED)
# Resource scripts (lark.exe's manifest) through the toolchain's windres.
enable_language(RC)

# nlohmann json and Boost are used as headers only. Their Debian packages put
# them in /usr/include, beside glibc's headers, which must never come before
# mingw's: a folder of the build's own holds just those two trees, seen as
# system headers (no warnings from them).
set(LARK_HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${LARK_HOST_HEADERS}")
foreach(tree nlohmann boost)
  if(NOT EXISTS "/usr/include/${tree}")
    message(FATAL_ERROR "/usr/include/${tree} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK "/usr/include/${tree}" "${LARK_HOST_HEADERS}/${tree}" SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${LARK_HOST_HEADERS}")
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${LARK_HOST_HEADERS}")

# GoogleTest from Debian's sources, built with the cross compiler (its
# GTest::gtest, GTest::gmock and GTest::gtest_main aliases come with it).
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

# The Win32 libraries the Windows backends call.
set(LARK_WIN32_LIBS advapi32 shell32 shlwapi user32 gdi32 ole32 ws2_32 iphlpapi bcrypt)

# A first run under wine makes the build's wine prefix (about 10 s).
set(LARK_DISCOVERY_TIMEOUT 60)

# libsodium (device keys and the updater's signatures): Debian's
# source package of the installed version, built once for mingw by
# scripts/mingw-libsodium.sh and cached outside the build
# (~/.cache/lark-mingw); a cached build is found in an instant.
execute_process(
  COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/mingw-libsodium.sh"
  OUTPUT_VARIABLE LARK_MINGW_SODIUM
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE sodium_result)
if(NOT sodium_result EQUAL 0 OR NOT EXISTS "${LARK_MINGW_SODIUM}/lib/libsodium.a")
  message(FATAL_ERROR "libsodium for mingw could not be built (scripts/mingw-libsodium.sh)")
endif()
add_library(lark_mingw_sodium STATIC IMPORTED)
set_target_properties(lark_mingw_sodium PROPERTIES
  IMPORTED_LOCATION "${LARK_MINGW_SODIUM}/lib/libsodium.a"
  INTERFACE_INCLUDE_DIRECTORIES "${LARK_MINGW_SODIUM}/include"
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
  INTERFACE_LINK_LIBRARIES advapi32)
set(LARK_SODIUM lark_mingw_sodium)

# Brotli's decoder (the embedded document): its C files compiled straight
# from Debian's source package of the installed version (the encoder runs on
# this machine only, in the embedding tool).
execute_process(
  COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/debian-source.sh" brotli libbrotli-dev
  OUTPUT_VARIABLE LARK_BROTLI_SOURCE
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE brotli_result)
if(NOT brotli_result EQUAL 0 OR NOT EXISTS "${LARK_BROTLI_SOURCE}/c/dec/decode.c")
  message(FATAL_ERROR "Brotli's source could not be fetched (scripts/debian-source.sh)")
endif()
file(GLOB brotli_decoder_sources "${LARK_BROTLI_SOURCE}/c/common/*.c" "${LARK_BROTLI_SOURCE}/c/dec/*.c")
add_library(lark_mingw_brotlidec STATIC ${brotli_decoder_sources})
target_include_directories(lark_mingw_brotlidec SYSTEM PUBLIC "${LARK_BROTLI_SOURCE}/c/include")
set_target_properties(lark_mingw_brotlidec PROPERTIES C_STANDARD 99)
# Debian's code as it is: its warnings are not ours to act on.
target_compile_options(lark_mingw_brotlidec PRIVATE -w)
set(LARK_BROTLI lark_mingw_brotlidec)

# zlib (the updater opens zip packages; its tests make them): its C files
# compiled from Debian's source package of the installed version, like
# Brotli's decoder.
execute_process(
  COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/debian-source.sh" zlib zlib1g-dev
  OUTPUT_VARIABLE LARK_ZLIB_SOURCE
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE zlib_result)
if(NOT zlib_result EQUAL 0 OR NOT EXISTS "${LARK_ZLIB_SOURCE}/inflate.c")
  message(FATAL_ERROR "zlib's source could not be fetched (scripts/debian-source.sh)")
endif()
set(zlib_sources adler32.c crc32.c deflate.c inffast.c inflate.c inftrees.c trees.c zutil.c)
list(TRANSFORM zlib_sources PREPEND "${LARK_ZLIB_SOURCE}/")
add_library(lark_mingw_zlib STATIC ${zlib_sources})
target_include_directories(lark_mingw_zlib SYSTEM PUBLIC "${LARK_ZLIB_SOURCE}")
set_target_properties(lark_mingw_zlib PROPERTIES C_STANDARD 99)
target_compile_options(lark_mingw_zlib PRIVATE -w)

# The embedding tool runs here, on this machine, while the build compiles for
# Windows: it is built with this machine's compiler and libraries.
find_program(LARK_HOST_CXX NAMES g++ c++ REQUIRED)
set(LARK_EMBED_TOOL "${CMAKE_BINARY_DIR}/host-tools/embed_assets")
add_custom_command(
  OUTPUT "${LARK_EMBED_TOOL}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/host-tools"
  COMMAND "${LARK_HOST_CXX}" -std=c++20 -O1 -o "${LARK_EMBED_TOOL}"
          "${CMAKE_SOURCE_DIR}/src/shell/tools/embed_assets.cc" -lbrotlienc -lsodium
  DEPENDS "${CMAKE_SOURCE_DIR}/src/shell/tools/embed_assets.cc"
  COMMENT "Building the embedding tool for this machine"
  VERBATIM)
add_custom_target(lark_host_embed_tool DEPENDS "${LARK_EMBED_TOOL}")
