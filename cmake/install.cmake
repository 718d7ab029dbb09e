# Installing the engine: the library (static, or shared with only the C API exported),
# its header, a CMake package (find_package(lumrix CONFIG) gives lumrix::lumrix) and a
# pkg-config file; and the player.
include(CMakePackageConfigHelpers)

set(LUMRIX_PC_REQUIRES_PRIVATE "vorbisfile vorbis ogg flac libmpg123 sndfile soxr sdl2 alsa")
if(BUILD_SHARED_LIBS)
  # The installed library: the same objects, linked shared; only the C API is exported.
  add_library(lumrix_shared SHARED ${LUMRIX_OBJECTS})
  set_target_properties(lumrix_shared PROPERTIES OUTPUT_NAME lumrix EXPORT_NAME lumrix
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(lumrix_shared PUBLIC
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(lumrix_shared PRIVATE ${LUMRIX_SYSTEM_LIBRARIES})
  target_link_options(lumrix_shared PRIVATE -Wl,--no-undefined
    -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/lumrix.map)
  set_property(TARGET lumrix_shared APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/lumrix.map)
  set(LUMRIX_INSTALLED_LIBRARY lumrix_shared)
  set(LUMRIX_PC_LIBS_PRIVATE "")
else()
  set(LUMRIX_INSTALLED_LIBRARY lumrix)
  set(LUMRIX_PC_LIBS_PRIVATE "-lstdc++ -lm -pthread")
  # The engine is C++: a program in C that links it static needs the C++ runtime too.
  target_link_libraries(lumrix INTERFACE $<INSTALL_INTERFACE:stdc++>)
endif()

install(TARGETS ${LUMRIX_INSTALLED_LIBRARY} EXPORT lumrixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS lumrix-player RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/lumrix/lumrix.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumrix)
install(EXPORT lumrixTargets NAMESPACE lumrix::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lumrix)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/lumrixConfig.cmake.in
  ${CMAKE_BINARY_DIR}/lumrixConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lumrix)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/lumrixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/lumrixConfig.cmake ${CMAKE_BINARY_DIR}/lumrixConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lumrix)
# The pkg-config file finds its prefix from where it lies, so that an install with
# `cmake --install --prefix P` (a prefix not known when configuring) still points at P.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(LUMRIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH LUMRIX_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" LUMRIX_PC_UP "${LUMRIX_PC_UP}")
  set(LUMRIX_PC_PREFIX "\${pcfiledir}/${LUMRIX_PC_UP}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/lumrix.pc.in ${CMAKE_BINARY_DIR}/lumrix.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/lumrix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual pages of the two players.
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/lumrix-player.1 ${CMAKE_SOURCE_DIR}/docs/man/lumrix-play.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
