# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The posix thread model, because the win32 one has no std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZIMLA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZIMLA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZIMLA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZIMLA_MINGW_TRIPLET}-windres)

# Libraries and headers from the cross tree only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZIMLA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
