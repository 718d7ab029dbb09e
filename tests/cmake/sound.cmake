# The player's playback runs measure how soon the player exits after the end of its sound,
# so they run alone.
set(LUMRIX_SOUND_SERIAL_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/sound_serial.cmake)
file(WRITE ${LUMRIX_SOUND_SERIAL_SCRIPT} "
foreach(test IN LISTS player_e2e_playback_test_TESTS)
  set_tests_properties(\"\${test}\" PROPERTIES RUN_SERIAL TRUE)
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${LUMRIX_SOUND_SERIAL_SCRIPT})
