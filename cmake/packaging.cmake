# The packages an operator ships, made by cpack from the install (cmake/install.cmake
# and the subfolders): a ZIP for the Windows i686 target, a tar.gz for Linux, each with
# one top folder named after the package.
#
#   cmake --workflow --preset package-windows    build/packages/zididirera-*.zip
#   cmake --workflow --preset package-linux      build/packages/zididirera-*.tar.gz
set(CPACK_PACKAGE_NAME zididirera)
set(CPACK_PACKAGE_VENDOR ZiDidiRera)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "ZiDidiRera quote plug-in, host SDK containers, quote-host and a simulated vendor")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(zididirera_package_system win32)
else()
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" zididirera_package_system)
endif()
set(CPACK_PACKAGE_FILE_NAME zididirera-${PROJECT_VERSION}-${zididirera_package_system})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
