# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads: std::thread and Qt need them).
# Used both for the Qt build in the cache and for the program built against it; libraries and packages are
# looked up only under the mingw sysroot and the prefixes in CMAKE_PREFIX_PATH, never in the host's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KASJER_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KASJER_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KASJER_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KASJER_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KASJER_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
