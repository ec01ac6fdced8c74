# Cross build for 32-bit Windows with Debian's mingw-w64 (the -posix compilers, whose
# libstdc++ has std::thread). The executables link the compiler's runtime statically (their
# own targets say so), so they need no DLLs of its. Tests run under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine's 32-bit loader (Debian's wine32, of the i386 architecture), in Wine's own folder.
find_program(PELLAMOR_WINE32 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(PELLAMOR_WINE32)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${PELLAMOR_WINE32}")
endif()
