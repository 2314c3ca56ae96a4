# What only the Linux build has: this project's own layer in platform/ (SDL
# audio, the C++ thread library, a resource table linked into the
# executable), the test platform the tests run on (tests/platform/), and the
# programs' stop signals and message box. Included by the top-level
# CMakeLists.txt when the target is Linux.
if(ZIMLA_AUDIO)
  find_package(PkgConfig REQUIRED)
  # SDL's headers only: the audio output loads the library when it first
  # opens. The demo's message box links it, and X11, which it uses to
  # close SDL's box when a stop signal arrives.
  pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
  if(ZIMLA_DEMO)
    pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  endif()
  set(output platform/wave_out.cpp)
else()
  set(output platform/no_audio_output.cpp)
endif()
find_package(Threads REQUIRED)

# The services both the installed library and the test library use.
target_sources(zimla-core PRIVATE platform/resources.cpp platform/sleep.cpp platform/standard_error.cpp)
# The services the tests replace with their own.
target_sources(zimla PRIVATE ${output} platform/local_heap.cpp platform/threads.cpp)
target_include_directories(zimla PRIVATE ${SDL2_INCLUDE_DIRS})
target_compile_options(zimla PRIVATE ${SDL2_CFLAGS_OTHER})
target_link_libraries(zimla PRIVATE Threads::Threads ${CMAKE_DL_LIBS})

# The test library, for the tests, the fuzz targets and the benchmarks.
add_subdirectory(tests/platform)

# The stop signals of the demo and the zimla command, and the demo's
# message box: internal, never installed, so that a program that embeds the
# player links neither X11 nor a box.
if(ZIMLA_DEMO OR ZIMLA_TOOLS)
  add_library(zimla-process STATIC platform/signals.cpp)
  target_include_directories(zimla-process PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(zimla-process PUBLIC Threads::Threads)

  # The song as resource 1 of both programs. Its source belongs to one
  # target, built after the song, so that a parallel build generates and
  # embeds the song once for both programs instead of once for each at the
  # same time.
  zimla_embed_resource(${ZIMLA_EMBEDDED_SONG} 1 ${PROJECT_BINARY_DIR}/demo_song_resource.cpp)
  add_library(demo-song-resource OBJECT ${PROJECT_BINARY_DIR}/demo_song_resource.cpp)
  target_include_directories(demo-song-resource PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(demo-song-resource demo-song)
endif()

# The demo's entry is main, which readies the stop signals for the box.
function(zimla_platform_demo target)
  add_library(zimla-box STATIC platform/message_box.cpp)
  target_include_directories(zimla-box PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(zimla-box PUBLIC zimla-process PkgConfig::SDL2 PkgConfig::X11)
  target_sources(${target} PRIVATE host/main.cpp $<TARGET_OBJECTS:demo-song-resource>)
  target_link_libraries(${target} PRIVATE zimla-box)
endfunction()

function(zimla_platform_tool target)
  if(ZIMLA_AUDIO)
    target_sources(${target} PRIVATE tools/zimla_play.cpp)
  else()
    target_sources(${target} PRIVATE tools/play_unavailable.cpp)
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:demo-song-resource>)
  target_link_libraries(${target} PRIVATE zimla-process)
  # The C++ runtime linked in, only the parts the command uses: the shared
  # library alone would double the peak memory of a render.
  if(NOT ZIMLA_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
