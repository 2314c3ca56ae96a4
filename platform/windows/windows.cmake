# What only the Windows build has: the system's own API in place of the Linux
# layer in platform/, fully static programs, and the demo's entry, icon and
# version record. Included by the top-level CMakeLists.txt when the target is
# Windows (see cmake/mingw-w64.cmake).
enable_language(RC)

# Ahead of the source root, so that "platform/win32.h" names the system's API.
include_directories(BEFORE ${CMAKE_CURRENT_LIST_DIR}/include)
# Everything static, so that the programs need none of the compiler's DLLs
# (its C++ library, libgcc, winpthread) next to them.
add_link_options(-static)
set(ZIMLA_PLATFORM_LIBRARIES winmm)

# The demo: host/ without the Linux entry, WinMain here, and the song and the
# icon through the resource compiler.
function(zimla_windows_demo)
  zimla_host_tool(make-icon tools/make_icon.cpp)
  set(icon ${PROJECT_BINARY_DIR}/zimla.ico)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${ZIMLA_HOST_DIR}/make-icon ${icon}
    DEPENDS ${ZIMLA_HOST_DIR}/make-icon
    COMMENT "Drawing the icon")
  # For the Wine test, which compares the demo's sound with the Linux render of this song.
  file(WRITE ${PROJECT_BINARY_DIR}/embedded-song.txt "${ZIMLA_EMBEDDED_SONG}\n")
  set(ZIMLA_ICON ${icon})
  set(script ${PROJECT_BINARY_DIR}/zimla-demo.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zimla-demo.rc.in ${script} @ONLY)
  # The resource compiler reads the song and the icon; the build only knows if told.
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS "${ZIMLA_EMBEDDED_SONG};${icon}")
  set(sources ${ZIMLA_HOST_SOURCES})
  list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/host/main.cpp)
  add_executable(zimla-demo WIN32 ${sources} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/main.cpp ${script})
  target_include_directories(zimla-demo PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(zimla-demo PRIVATE zimla)
endfunction()
