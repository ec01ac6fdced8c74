# Cross build for Windows with Debian's mingw-w64 (the -posix compilers, whose libstdc++ has
# std::thread), for the processor the including toolchain file names in
# PELLAMOR_MINGW_PROCESSOR (x86_64 or i686) and with its Wine loader in PELLAMOR_WINE_LOADER.
# The executables link the compiler's runtime statically (their own targets say so), so they
# need no DLLs of its. Tests run under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${PELLAMOR_MINGW_PROCESSOR})
set(triplet ${PELLAMOR_MINGW_PROCESSOR}-w64-mingw32)

set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian keeps Wine's loaders in Wine's own folder, off PATH.
find_program(PELLAMOR_WINE ${PELLAMOR_WINE_LOADER} PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(PELLAMOR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${PELLAMOR_WINE}")
endif()
