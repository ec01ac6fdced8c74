# Cross build for 32-bit Windows; its tests want Wine's 32-bit loader (Debian's wine32, of the
# i386 architecture).
set(PELLAMOR_MINGW_PROCESSOR i686)
set(PELLAMOR_WINE_LOADER wine)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
