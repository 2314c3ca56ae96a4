# The browser build, with Debian's emscripten (emcmake cmake ...; see
# scripts/web): the player, loader, sequencer and synth sources as they are,
# with the browser's services and the module's entry points from this folder,
# as one WebAssembly module, zimla.wasm. The page (web/), the
# demo song and the module together form the site in the build folder.
# Included by the top-level CMakeLists.txt when the target is emscripten.
file(GLOB ZIMLA_SOURCES CONFIGURE_DEPENDS player/*.cpp loader/*.cpp sequencer/*.cpp sequencer/full/*.cpp synth/*.cpp
  platform/web/*.cpp)
add_executable(zimla-web ${ZIMLA_SOURCES})
target_include_directories(zimla-web PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
set_target_properties(zimla-web PROPERTIES OUTPUT_NAME zimla SUFFIX .wasm)
# Memory grows for large songs; up to 256 MB, four times the page's largest file.
target_link_options(zimla-web PRIVATE -sSTANDALONE_WASM --no-entry -sALLOW_MEMORY_GROWTH=1
  -sMAXIMUM_MEMORY=256MB)

include(cmake/host_tools.cmake)
add_custom_target(demo-song ALL DEPENDS ${ZIMLA_DEMO_SONG})

file(GLOB ZIMLA_PAGE_FILES CONFIGURE_DEPENDS web/*.html web/*.js)
foreach(file ${ZIMLA_PAGE_FILES})
  configure_file(${file} ${PROJECT_BINARY_DIR} COPYONLY)
endforeach()
