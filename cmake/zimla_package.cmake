# Installs what a program needs to build against the player: the library and
# its header (installed with the target), a CMake package for
# find_package(zimla), a pkg-config file, and the zimla command. The library
# is static, so its consumers link its dependencies too: the thread library,
# the dynamic loader (SDL is loaded at run time) and, for C programs, the C++
# runtime.
include(CMakePackageConfigHelpers)

set(ZIMLA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zimla)

install(EXPORT zimlaTargets NAMESPACE zimla:: DESTINATION ${ZIMLA_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zimlaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zimlaConfig.cmake INSTALL_DESTINATION ${ZIMLA_CMAKE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zimlaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zimlaConfig.cmake ${PROJECT_BINARY_DIR}/zimlaConfigVersion.cmake
  DESTINATION ${ZIMLA_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so the installed tree
# can be moved (and installed with --prefix) without editing it.
file(RELATIVE_PATH ZIMLA_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZIMLA_PC_TO_PREFIX "${ZIMLA_PC_TO_PREFIX}")
# The C++ runtime as the library's target names it for C programs.
list(TRANSFORM ZIMLA_CXX_RUNTIME PREPEND -l OUTPUT_VARIABLE ZIMLA_PC_CXX_RUNTIME)
list(JOIN ZIMLA_PC_CXX_RUNTIME " " ZIMLA_PC_CXX_RUNTIME)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zimla.pc.in ${PROJECT_BINARY_DIR}/zimla.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zimla.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET zimla-tool)
  install(TARGETS zimla-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
