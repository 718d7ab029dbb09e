# The engine as a DLL for programs on Windows (lumrix.dll, with its import library
# liblumrix.dll.a): the objects of the static library, linked so that it imports only
# system DLLs, exporting the C API and nothing else (the header marks each call for
# export when LUMRIX_SHARED_BUILD is defined, as it is for the engine's sound component
# here; with explicit exports the linker exports nothing of its own accord). The C example
# is built against it, as a program would be.
add_library(lumrix_dll SHARED ${LUMRIX_OBJECTS})
set_target_properties(lumrix_dll PROPERTIES OUTPUT_NAME lumrix PREFIX "")
target_link_libraries(lumrix_dll PRIVATE lumrix_windows_deps)
target_link_options(lumrix_dll PRIVATE -static-libgcc -static-libstdc++ -static
  -Wl,--exclude-libs,ALL $<$<CONFIG:Release,MinSizeRel>:-s>)

add_executable(lumrix-example-play ${CMAKE_SOURCE_DIR}/examples/play.c)
target_link_libraries(lumrix-example-play PRIVATE lumrix_dll)
target_include_directories(lumrix-example-play PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_options(lumrix-example-play PRIVATE -mconsole -static-libgcc -static)
lumrix_warnings(lumrix-example-play)
