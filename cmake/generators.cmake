# The programs the build runs to make its inputs (the demo song, the icon).
# A build that can run its own programs builds them as targets; a cross
# build (Windows, the browser, ARM) builds them with the build machine's
# own compiler and the build's compile options.
if(CMAKE_CROSSCOMPILING)
  find_program(ZIMLA_HOST_CXX NAMES c++ g++ clang++ REQUIRED
    DOC "The build machine's C++ compiler, for the generators run during the build")
  set(ZIMLA_HOST_DIR ${PROJECT_BINARY_DIR}/host-tools)
  file(MAKE_DIRECTORY ${ZIMLA_HOST_DIR})
endif()

# Builds generator NAME from SOURCE and sets NAME_COMMAND to what runs it,
# for a custom command's COMMAND and DEPENDS.
function(zimla_generator name source)
  if(CMAKE_CROSSCOMPILING)
    set(program ${ZIMLA_HOST_DIR}/${name})
    add_custom_command(OUTPUT ${program}
      COMMAND ${ZIMLA_HOST_CXX} ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} -O2 ${ZIMLA_COMPILE_OPTIONS}
        -I${PROJECT_SOURCE_DIR} -MD -MF ${program}.d -o ${program} ${PROJECT_SOURCE_DIR}/${source}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      DEPFILE ${program}.d
      COMMENT "Building ${name} for the build machine")
  else()
    add_executable(${name} EXCLUDE_FROM_ALL ${source})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    set(program ${name})
  endif()
  set(${name}_COMMAND ${program} PARENT_SCOPE)
endfunction()

# The demo song, generated from its description in the repository, as
# ZIMLA_DEMO_SONG (target demo-song); the programs embed ZIMLA_EMBEDDED_SONG,
# which is ZIMLA_SONG when that is given.
function(zimla_demo_song)
  zimla_generator(make-demo-song tools/make_demo_song.cpp)
  set(song ${PROJECT_BINARY_DIR}/demo.xm)
  add_custom_command(OUTPUT ${song}
    COMMAND ${make-demo-song_COMMAND} ${song}
    DEPENDS ${make-demo-song_COMMAND}
    COMMENT "Generating the demo song")
  add_custom_target(demo-song DEPENDS ${song})
  set(embedded ${song})
  if(ZIMLA_SONG)
    if(NOT EXISTS ${ZIMLA_SONG} OR IS_DIRECTORY ${ZIMLA_SONG})
      message(FATAL_ERROR "ZIMLA_SONG: no such song file: ${ZIMLA_SONG}")
    endif()
    set(embedded ${ZIMLA_SONG})
  endif()
  set(ZIMLA_DEMO_SONG ${song} PARENT_SCOPE)
  set(ZIMLA_EMBEDDED_SONG ${embedded} PARENT_SCOPE)
endfunction()
