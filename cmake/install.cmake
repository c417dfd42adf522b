# What an install holds beyond the targets (each subfolder installs its own): the public
# headers, the CMake package that hosts find, the settings example beside the plug-in,
# and the documentation with the integration sample.
include(CMakePackageConfigHelpers)

install(DIRECTORY include/zididirera DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(FILES ${ZIDIDIRERA_GENERATED_INCLUDE}/zididirera/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zididirera)

# find_package(zididirera 0.2 CONFIG): zididirera::norvale_base, zididirera::plugin.
install(EXPORT zididirera-targets NAMESPACE zididirera:: DESTINATION ${ZIDIDIRERA_INSTALL_CMAKEDIR})
if(WIN32)
  set(ZIDIDIRERA_PACKAGE_FOR_WINDOWS ON)
else()
  set(ZIDIDIRERA_PACKAGE_FOR_WINDOWS OFF)
endif()
set(ZIDIDIRERA_PLUGIN_FILE_NAME
    ${CMAKE_SHARED_MODULE_PREFIX}zididirera${CMAKE_SHARED_MODULE_SUFFIX})
if(WIN32)
  set(ZIDIDIRERA_PLUGIN_FILE_NAME zididirera.dll)  # no prefix (zididirera_dll_name)
endif()
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/zididirera-config.cmake.in
  ${PROJECT_BINARY_DIR}/package/zididirera-config.cmake
  INSTALL_DESTINATION ${ZIDIDIRERA_INSTALL_CMAKEDIR}
  PATH_VARS ZIDIDIRERA_INSTALL_PLUGINDIR ZIDIDIRERA_INSTALL_SIMULATORDIR)
# 0.2.x meets a request for 0.2 (or a range within 0.2): the SDK's classes and the
# messages hold within a minor version. The version file also turns the package away
# from a build whose pointers have another size (a 64-bit host, the 32-bit package).
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/package/zididirera-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/zididirera-config.cmake
              ${PROJECT_BINARY_DIR}/package/zididirera-config-version.cmake
        DESTINATION ${ZIDIDIRERA_INSTALL_CMAKEDIR})

# The settings example lies where the plug-in reads its settings, beside it.
install(FILES docs/zididirera.ini.example DESTINATION ${ZIDIDIRERA_INSTALL_PLUGINDIR})

# The documentation: the package's own README (cmake/package-readme.cmake), the
# references, the licence and the notices of what the binaries hold.
include(${PROJECT_SOURCE_DIR}/cmake/package-readme.cmake)
install(FILES ${PROJECT_BINARY_DIR}/package/README.md CHANGELOG.md docs/messages.md
              docs/fields.md docs/binary-rules.md docs/status.md docs/diagnostics.md
              docs/vendors.md docs/upgrading.md LICENSE THIRD-PARTY-NOTICES.txt
        DESTINATION ${ZIDIDIRERA_INSTALL_DOCDIR})
if(WIN32)
  # A host for the ZIP is built from Linux with this toolchain file.
  install(FILES cmake/package-toolchain-i686-mingw.cmake DESTINATION ${ZIDIDIRERA_INSTALL_CMAKEDIR}
          RENAME toolchain-i686-mingw.cmake)
endif()
install(FILES docs/sample/CMakeLists.txt host/sample_host.cc
        DESTINATION ${ZIDIDIRERA_INSTALL_DOCDIR}/sample)
