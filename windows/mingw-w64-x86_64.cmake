# 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64), POSIX thread
# model, everything linked statically so the .exe needs only Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELK_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELK_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELK_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${PELK_MINGW_HOST}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELK_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine, each in a network namespace of its own with
# only loopback (see wine-run-isolated.sh beside this file).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run-isolated.sh)
