# Reliability tests carry the label "reliability". The player runs of the bad-input table
# and the stress cycles measure how long things take, so they run alone.
set(LUMRIX_RELIABILITY_LABELS_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/reliability_labels.cmake)
file(WRITE ${LUMRIX_RELIABILITY_LABELS_SCRIPT} "
foreach(target reliability_bad_input_test reliability_stress_test reliability_leak_test)
  foreach(test IN LISTS \${target}_TESTS)
    set_tests_properties(\"\${test}\" PROPERTIES LABELS reliability)
    if(NOT target STREQUAL \"reliability_leak_test\")
      set_tests_properties(\"\${test}\" PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${LUMRIX_RELIABILITY_LABELS_SCRIPT})
