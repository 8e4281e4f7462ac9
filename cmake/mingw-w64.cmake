# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# so std::thread and std::jthread work), run under wine:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LARK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LARK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LARK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LARK_MINGW_TRIPLE}-windres)

# Only the Windows sysroot is searched for libraries, headers and packages;
# programs (ninja, ccache) still come from this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${LARK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static, the compiler's own runtime included: a program that needs
# libstdc++ or winpthread DLLs fails to start under wine without a word.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs built here (tests, test discovery) run under wine, in a prefix of
# the build folder's own, made on first use.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
