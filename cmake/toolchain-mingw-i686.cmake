# Cross build for 32-bit x86 Windows with MinGW-w64 (the POSIX-threads variant of Debian's compilers).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LUMRIX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
