# The Windows player: a console program carrying its application manifest (resource
# type 24, id 1, asking for the common controls version 6), linked so that it imports
# only system DLLs.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(LUMRIX_MANIFEST_ARCH amd64)
else()
  set(LUMRIX_MANIFEST_ARCH x86)
endif()
enable_language(RC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/lumrix-player.manifest.in
               ${CMAKE_CURRENT_BINARY_DIR}/lumrix-player.manifest @ONLY)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/lumrix-player.rc.in
     "1 24 \"${CMAKE_CURRENT_BINARY_DIR}/lumrix-player.manifest\"\n")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/lumrix-player.rc.in
               ${CMAKE_CURRENT_BINARY_DIR}/lumrix-player.rc COPYONLY)
target_sources(lumrix-player PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/lumrix-player.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/lumrix-player.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/lumrix-player.manifest)
target_link_options(lumrix-player PRIVATE -mconsole -static-libgcc -static-libstdc++ -static
  $<$<CONFIG:Release,MinSizeRel>:-s>)
