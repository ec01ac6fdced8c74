# Cross build for 64-bit Windows with Debian's mingw-w64 (the -posix compilers, whose
# libstdc++ has std::thread). The executables link the compiler's runtime statically (their
# own targets say so), so they need no DLLs of its. Tests run under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian keeps the 64-bit loader in Wine's own folder, off PATH.
find_program(PELLAMOR_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(PELLAMOR_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${PELLAMOR_WINE64}")
endif()
