# Cross build for 64-bit Windows; its tests run under wine64.
set(PELLAMOR_MINGW_PROCESSOR x86_64)
set(PELLAMOR_WINE_LOADER wine64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
