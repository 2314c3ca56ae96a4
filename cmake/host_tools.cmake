# For cross builds (Windows, the browser): the generators that run during the
# build are built for the build machine, with its own compiler, and the demo
# song is generated with them.
find_program(ZIMLA_HOST_CXX NAMES c++ g++ clang++ REQUIRED
  DOC "The build machine's C++ compiler, for the generators run during the build")
set(ZIMLA_HOST_DIR ${PROJECT_BINARY_DIR}/host-tools)
file(MAKE_DIRECTORY ${ZIMLA_HOST_DIR})

function(zimla_host_tool name source)
  add_custom_command(OUTPUT ${ZIMLA_HOST_DIR}/${name}
    COMMAND ${ZIMLA_HOST_CXX} -std=c++20 -O2 -ffp-contract=off -I${PROJECT_SOURCE_DIR}
      -MD -MF ${ZIMLA_HOST_DIR}/${name}.d -o ${ZIMLA_HOST_DIR}/${name} ${PROJECT_SOURCE_DIR}/${source}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    DEPFILE ${ZIMLA_HOST_DIR}/${name}.d
    COMMENT "Building ${name} for the build machine")
endfunction()

zimla_host_tool(make-demo-song tools/make_demo_song.cpp)
set(ZIMLA_DEMO_SONG ${PROJECT_BINARY_DIR}/demo.xm)
add_custom_command(OUTPUT ${ZIMLA_DEMO_SONG}
  COMMAND ${ZIMLA_HOST_DIR}/make-demo-song ${ZIMLA_DEMO_SONG}
  DEPENDS ${ZIMLA_HOST_DIR}/make-demo-song
  COMMENT "Generating the demo song")
