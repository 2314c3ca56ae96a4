# GoogleTest built from Debian's sources with the build's own compiler, for
# cross builds, where no installed copy fits the target.
set(ZIMLA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZIMLA_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its own warnings are not ours to fix; like the tests' files it needs no
# more than -O1, which builds it in half the time.
target_compile_options(gtest PRIVATE -w -O1)
target_compile_options(gtest_main PRIVATE -w -O1)
