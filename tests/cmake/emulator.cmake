# In a cross build whose test programs run through CMAKE_CROSSCOMPILING_EMULATOR (the
# i386 build under qemu-i386-static) every test takes many times as long as on the
# machine's own processor, so each discovered test gets three times the usual limit.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  file(GLOB LUMRIX_EMULATED_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(LUMRIX_EMULATOR_TIMEOUTS_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/emulator_timeouts.cmake)
  set(LUMRIX_EMULATOR_TIMEOUTS "")
  foreach(source ${LUMRIX_EMULATED_TEST_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    string(APPEND LUMRIX_EMULATOR_TIMEOUTS "
foreach(test IN LISTS ${name}_TESTS)
  set_tests_properties(\"\${test}\" PROPERTIES TIMEOUT 900)
endforeach()")
  endforeach()
  file(WRITE ${LUMRIX_EMULATOR_TIMEOUTS_SCRIPT} "${LUMRIX_EMULATOR_TIMEOUTS}\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${LUMRIX_EMULATOR_TIMEOUTS_SCRIPT})
endif()
