# Cross build for x86-64 Windows with Debian's mingw-w64 toolchain (posix thread model).
#
#   bash scripts/build-mingw-deps.sh
#   cmake -S . -B build/mingw -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
#
# (scripts/mingw-build.sh does both.) The C libraries (libpng, libjpeg-turbo, libtiff,
# giflib), GoogleTest and the CLI11 headers come from the prefix that build-mingw-deps.sh
# fills: ORVANE_MINGW_PREFIX (a CMake or environment variable), by default
# ~/.cache/orvane-mingw. zlib comes from libz-mingw-w64-dev. That script builds the libraries
# with this same file.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ORVANE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORVANE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT ORVANE_MINGW_PREFIX)
  if(DEFINED ENV{ORVANE_MINGW_PREFIX} AND NOT "$ENV{ORVANE_MINGW_PREFIX}" STREQUAL "")
    set(ORVANE_MINGW_PREFIX "$ENV{ORVANE_MINGW_PREFIX}")
  else()
    set(ORVANE_MINGW_PREFIX "$ENV{HOME}/.cache/orvane-mingw")
  endif()
endif()
set(ORVANE_MINGW_PREFIX "${ORVANE_MINGW_PREFIX}" CACHE PATH "Prefix of the mingw-w64 builds of the C libraries")
# try_compile projects read the toolchain file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_MINGW_PREFIX)

# Headers and libraries only from the mingw sysroot and our prefix, never from /usr;
# programs (nasm, the compilers) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_MINGW_TRIPLE} ${ORVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained program: libgcc, libstdc++ and winpthread linked in, and libz.a
# rather than its import library (which would want zlib1.dll beside the program).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# FindTIFF knows nothing of a static libtiff's own dependencies; this directory wraps it.
list(PREPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/mingw")

# Tests and try_run go through wine when it is there.
find_program(ORVANE_WINE wine)
if(ORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/mingw-wine.sh")
endif()
