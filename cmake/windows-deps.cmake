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

# libsodium (device keys, and later the updater's signatures): Debian's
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
