# Windowing tests: the multimedia window, the message box and the player's windowed runs
# carry the label "ui". The player's runs measure how long it takes, so they run alone;
# those on a virtual display need Xvfb, xdotool and xwininfo and skip themselves, saying
# so, when these are missing.
find_program(LUMRIX_XVFB Xvfb)
find_program(LUMRIX_XDOTOOL xdotool)
find_program(LUMRIX_XWININFO xwininfo)
if(NOT LUMRIX_XVFB OR NOT LUMRIX_XDOTOOL OR NOT LUMRIX_XWININFO)
  message(STATUS "Xvfb, xdotool or xwininfo not found: the player's display tests will be "
                 "skipped (Debian: xvfb xdotool x11-utils xfonts-base)")
endif()

file(GLOB LUMRIX_UI_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/window_*_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/message_box_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/player_e2e_ui_test.cpp)
set(LUMRIX_UI_TEST_TARGETS "")
foreach(source ${LUMRIX_UI_TEST_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  list(APPEND LUMRIX_UI_TEST_TARGETS ${name})
endforeach()

# The test names are known only once each program has listed its cases, so the labels
# are set by a script that CTest reads after the lists of discovered tests.
set(LUMRIX_UI_LABELS_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/ui_labels.cmake)
file(WRITE ${LUMRIX_UI_LABELS_SCRIPT} "
foreach(target ${LUMRIX_UI_TEST_TARGETS})
  foreach(test IN LISTS \${target}_TESTS)
    set_tests_properties(\"\${test}\" PROPERTIES LABELS ui)
    if(target STREQUAL \"player_e2e_ui_test\")
      set_tests_properties(\"\${test}\" PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${LUMRIX_UI_LABELS_SCRIPT})
