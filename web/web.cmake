# The browser build, with Debian's emscripten (emcmake cmake ...; see
# scripts/web): the player library with the local heap of platform/ and the
# browser's other services from this folder, and the module's entry points,
# as one WebAssembly module, zimla.wasm. With the JavaScript of web/package/
# it makes the npm package, in the build folder's package/, packed by npm
# into zimla-VERSION.tgz beside it; the page (web/), the demo song and the
# package form the site in the build folder.
# Included by the top-level CMakeLists.txt when the target is emscripten.
set(ZIMLA_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)
target_sources(zimla PRIVATE platform/local_heap.cpp web/services.cpp)
add_executable(zimla-web web/module.cpp)
target_include_directories(zimla-web PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(zimla-web PRIVATE zimla)
set_target_properties(zimla-web PROPERTIES OUTPUT_NAME zimla SUFFIX .wasm RUNTIME_OUTPUT_DIRECTORY ${ZIMLA_PACKAGE_DIR})
# Memory grows for large songs; up to 256 MB, four times the page's largest file.
target_link_options(zimla-web PRIVATE -sSTANDALONE_WASM --no-entry -sALLOW_MEMORY_GROWTH=1
  -sMAXIMUM_MEMORY=256MB)

zimla_demo_song()

file(GLOB ZIMLA_PAGE_FILES CONFIGURE_DEPENDS web/*.html web/*.js)
foreach(file ${ZIMLA_PAGE_FILES})
  configure_file(${file} ${PROJECT_BINARY_DIR} COPYONLY)
endforeach()

configure_file(web/package/package.json.in ${ZIMLA_PACKAGE_DIR}/package.json @ONLY)
# The target by name: npm packs once the module is linked, and again when it changes.
set(ZIMLA_PACKAGE_FILES ${ZIMLA_PACKAGE_DIR}/package.json zimla-web)
file(GLOB ZIMLA_PACKAGE_SOURCES CONFIGURE_DEPENDS web/package/*.js web/package/*.d.ts)
foreach(file ${ZIMLA_PACKAGE_SOURCES})
  configure_file(${file} ${ZIMLA_PACKAGE_DIR} COPYONLY)
  get_filename_component(name ${file} NAME)
  list(APPEND ZIMLA_PACKAGE_FILES ${ZIMLA_PACKAGE_DIR}/${name})
endforeach()
# npm's cache and logs stay in the build folder.
set(ZIMLA_TARBALL ${PROJECT_BINARY_DIR}/zimla-${PROJECT_VERSION}.tgz)
add_custom_command(OUTPUT ${ZIMLA_TARBALL}
  COMMAND ${CMAKE_COMMAND} -E env npm_config_cache=${PROJECT_BINARY_DIR}/npm-cache
    npm pack --silent --pack-destination ${PROJECT_BINARY_DIR} > /dev/null
  WORKING_DIRECTORY ${ZIMLA_PACKAGE_DIR}
  DEPENDS ${ZIMLA_PACKAGE_FILES}
  COMMENT "Packing the npm package")
add_custom_target(zimla-package ALL DEPENDS ${ZIMLA_TARBALL})
add_dependencies(zimla-package demo-song)
