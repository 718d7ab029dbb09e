# Libraries of the Windows build: the codec libraries, cross-built static by
# tools/setup-windows.sh into third_party/<triple>/, and the system libraries the Win32
# platform layer calls.
if(NOT LUMRIX_MINGW_TRIPLE)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(LUMRIX_MINGW_TRIPLE x86_64-w64-mingw32)
  else()
    set(LUMRIX_MINGW_TRIPLE i686-w64-mingw32)
  endif()
endif()
set(LUMRIX_WINDOWS_DEPS_DIR ${CMAKE_SOURCE_DIR}/third_party/${LUMRIX_MINGW_TRIPLE}
    CACHE PATH "Prefix of the cross-built static codec libraries")

# In link order: each library before those it calls. libsndfile reads Opus, FLAC and
# Vorbis through their libraries (and so needs the Vorbis encoder too); libFLAC, libopus
# and libvorbis read Ogg through libogg. libmpg123 calls shlwapi for its file names.
set(LUMRIX_WINDOWS_CODEC_LIBRARIES sndfile FLAC vorbisenc vorbisfile vorbis opus ogg mpg123 soxr)
set(LUMRIX_WINDOWS_CODEC_ARCHIVES "")
foreach(lib ${LUMRIX_WINDOWS_CODEC_LIBRARIES})
  if(NOT EXISTS ${LUMRIX_WINDOWS_DEPS_DIR}/lib/lib${lib}.a)
    message(FATAL_ERROR "lib${lib}.a is missing in ${LUMRIX_WINDOWS_DEPS_DIR}/lib; "
                        "run tools/setup-windows.sh first")
  endif()
  list(APPEND LUMRIX_WINDOWS_CODEC_ARCHIVES ${LUMRIX_WINDOWS_DEPS_DIR}/lib/lib${lib}.a)
endforeach()

add_library(lumrix_windows_deps INTERFACE)
target_include_directories(lumrix_windows_deps SYSTEM INTERFACE ${LUMRIX_WINDOWS_DEPS_DIR}/include)
# Windows 7 and later; no Unicode: every call of the platform layer is an "A" call.
# FLAC__NO_DLL: libFLAC is linked static, so its declarations must not ask for DLL imports.
target_compile_definitions(lumrix_windows_deps INTERFACE
  _WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX FLAC__NO_DLL)
target_link_libraries(lumrix_windows_deps INTERFACE
  ${LUMRIX_WINDOWS_CODEC_ARCHIVES}
  shlwapi user32 gdi32 comctl32 ole32 winmm kernel32)
