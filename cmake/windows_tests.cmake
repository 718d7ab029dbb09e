# The Windows test program: the tests of the engine that hold on every platform, and the
# Win32 layer's own tests (tests/win32/), in one executable run under Wine by CTest.
# GoogleTest is built here from the sources Debian ships (package googletest), for the
# target; point LUMRIX_GTEST_SOURCE_DIR elsewhere for another copy.
set(LUMRIX_GTEST_SOURCE_DIR /usr/src/googletest/googletest
    CACHE PATH "GoogleTest sources (the googletest folder of the source tree)")
if(NOT EXISTS ${LUMRIX_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${LUMRIX_GTEST_SOURCE_DIR}; "
                      "install the googletest package")
endif()
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${LUMRIX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The test-data makers, with the cross-built Vorbis encoder.
add_library(lumrix_testdata STATIC
  ${CMAKE_SOURCE_DIR}/tools/testdata/signals.cpp
  ${CMAKE_SOURCE_DIR}/tools/testdata/vorbis.cpp
  ${CMAKE_SOURCE_DIR}/tools/testdata/wave.cpp)
target_include_directories(lumrix_testdata PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(lumrix_testdata PUBLIC
  ${LUMRIX_WINDOWS_DEPS_DIR}/lib/libvorbisenc.a lumrix_windows_deps)
lumrix_warnings(lumrix_testdata)

add_executable(lumrix-win32-tests
  ${CMAKE_SOURCE_DIR}/tests/decoder_large_file_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/runtime_object_table_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/runtime_strings_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/sound_wave_image_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/win32/test_main.cpp
  ${CMAKE_SOURCE_DIR}/tests/win32/platform_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/win32/command_line_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/win32/audio_library_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/win32/audio_device_env.cpp
  ${CMAKE_SOURCE_DIR}/tests/win32/buffer_lost_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/win32/losing_sound_buffer.cpp
  ${CMAKE_SOURCE_DIR}/tests/win32/sound_engine_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/win32/multimedia_window_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/win32/message_box_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/win32/c_api_test.cpp)
target_link_libraries(lumrix-win32-tests PRIVATE lumrix lumrix_testdata gtest)
target_link_options(lumrix-win32-tests PRIVATE -static-libgcc -static-libstdc++ -static)
lumrix_warnings(lumrix-win32-tests)
# Its C API test starts the C example, which loads the engine's DLL.
add_dependencies(lumrix-win32-tests lumrix-example-play)

# The whole program is one CTest test: every start of a Windows program under Wine costs
# a good fraction of a second. The rebuilding of the command line from argv is a Linux
# service (Windows hands the program its command line as it was typed).
enable_testing()
add_test(NAME win32_tests COMMAND lumrix-win32-tests
  --gtest_filter=-StringsTest.RebuiltCommandLineReadsBackTheArguments)
set_tests_properties(win32_tests PROPERTIES TIMEOUT 300)
