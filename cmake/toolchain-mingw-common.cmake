# Shared by the MinGW-w64 toolchain files: they set CMAKE_SYSTEM_PROCESSOR and
# LUMRIX_MINGW_TRIPLE, then include this.
set(CMAKE_SYSTEM_NAME Windows)

# Prefer the POSIX-threads variant by name (std::thread); fall back to the alternatives link.
foreach(lang_tool "C;gcc" "CXX;g++")
  list(GET lang_tool 0 lang)
  list(GET lang_tool 1 tool)
  if(EXISTS /usr/bin/${LUMRIX_MINGW_TRIPLE}-${tool}-posix)
    set(CMAKE_${lang}_COMPILER /usr/bin/${LUMRIX_MINGW_TRIPLE}-${tool}-posix)
  else()
    set(CMAKE_${lang}_COMPILER ${LUMRIX_MINGW_TRIPLE}-${tool})
  endif()
endforeach()
set(CMAKE_RC_COMPILER ${LUMRIX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMRIX_MINGW_TRIPLE} ${CMAKE_CURRENT_LIST_DIR}/../third_party/${LUMRIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
