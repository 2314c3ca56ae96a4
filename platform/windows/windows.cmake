# What only the Windows build has: the system's own API in place of the Linux
# layer in platform/, fully static programs, the song as a real resource
# through the resource compiler, and the demo's icon and version record.
# Included by the top-level CMakeLists.txt when the target is Windows (see
# cmake/mingw-w64.cmake).
enable_language(RC)

# Ahead of the source root, so that "platform/win32.h" names the system's API.
include_directories(BEFORE ${CMAKE_CURRENT_LIST_DIR}/include)
# Everything static, so that the programs need none of the compiler's DLLs
# (its C++ library, libgcc, winpthread) next to them.
add_link_options(-static)
target_link_libraries(zimla PRIVATE winmm)

# For the Wine test, which compares what the programs play with the Linux
# render of this song.
if(ZIMLA_DEMO OR ZIMLA_TOOLS)
  file(WRITE ${PROJECT_BINARY_DIR}/embedded-song.txt "${ZIMLA_EMBEDDED_SONG}\n")
endif()

# Adds the resource script made from template TEMPLATE (in this folder) to
# TARGET; the resource compiler reads the song and the FILES after it, which
# the build only knows if told.
function(zimla_windows_resources target template)
  set(script ${PROJECT_BINARY_DIR}/${template})
  string(REGEX REPLACE "\\.in$" "" script ${script})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${template} ${script} @ONLY)
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS "${ZIMLA_EMBEDDED_SONG};${ARGN}")
  target_sources(${target} PRIVATE ${script})
  add_dependencies(${target} demo-song)
endfunction()

# The demo is a windowed program whose entry is WinMain, with its song, icon
# and version record.
function(zimla_platform_demo target)
  zimla_generator(make-icon tools/make_icon.cpp)
  set(ZIMLA_ICON ${PROJECT_BINARY_DIR}/zimla.ico)
  add_custom_command(OUTPUT ${ZIMLA_ICON}
    COMMAND ${make-icon_COMMAND} ${ZIMLA_ICON}
    DEPENDS ${make-icon_COMMAND}
    COMMENT "Drawing the icon")
  zimla_windows_resources(${target} zimla-demo.rc.in ${ZIMLA_ICON})
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
  target_sources(${target} PRIVATE host/win_main.cpp)
endfunction()

# The command renders and reports, its files as bytes; its live play reads
# keys from a terminal, which a Windows console is not, and says so. Its
# descriptors are kept from child processes by Windows's name for that.
function(zimla_platform_tool target)
  zimla_windows_resources(${target} zimla.rc.in)
  target_sources(${target} PRIVATE tools/play_unavailable.cpp ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/binary_files.cpp)
  target_compile_definitions(${target} PRIVATE O_CLOEXEC=_O_NOINHERIT)
endfunction()
