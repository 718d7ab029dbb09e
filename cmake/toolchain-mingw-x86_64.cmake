# Cross build for 64-bit x86 Windows with MinGW-w64 (the POSIX-threads variant of Debian's compilers).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LUMRIX_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
