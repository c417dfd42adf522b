# The README of an install or package, written for what it holds (not the repository's,
# whose links and files are the tree's): docs/package/README.md.in, with the parts of
# this target from docs/package/README-<target>.md and the repository README's section
# for host developers, its links made those of the documentation folder.
if(WIN32)
  set(ZIDIDIRERA_PKG_TARGET "32-bit Windows (i686)")
  set(ZIDIDIRERA_PKG_PLUGIN_FILE zididirera.dll)
  set(ZIDIDIRERA_PKG_VENDOR_FILE libtds.dll)
  set(ZIDIDIRERA_PKG_HOST quote-host.exe)
  set(zididirera_pkg_part windows)
  set(ZIDIDIRERA_PKG_TRY
      "copy simulator\\libtds.dll bin\\\ncopy simulator\\zididirera.ini bin\\\ncd bin\nquote-host.exe --seconds 10")
else()
  set(ZIDIDIRERA_PKG_TARGET "Linux (${CMAKE_SYSTEM_PROCESSOR})")
  set(ZIDIDIRERA_PKG_PLUGIN_FILE libzididirera.so)
  set(ZIDIDIRERA_PKG_VENDOR_FILE libtds.so)
  set(ZIDIDIRERA_PKG_HOST quote-host)
  set(zididirera_pkg_part linux)
  set(ZIDIDIRERA_PKG_TRY
      "cp lib/zididirera/simulator/libtds.so lib/zididirera/simulator/zididirera.ini lib/zididirera/\nbin/quote-host --seconds 10")
endif()
set(ZIDIDIRERA_PKG_VERSION ${PROJECT_VERSION})
set(ZIDIDIRERA_PKG_BIN_DIR ${CMAKE_INSTALL_BINDIR})
set(ZIDIDIRERA_PKG_PLUGIN_DIR ${ZIDIDIRERA_INSTALL_PLUGINDIR})
set(ZIDIDIRERA_PKG_SIMULATOR_DIR ${ZIDIDIRERA_INSTALL_SIMULATORDIR})
set(ZIDIDIRERA_PKG_DOC_DIR ${ZIDIDIRERA_INSTALL_DOCDIR})
set(ZIDIDIRERA_PKG_CMAKE_DIR ${ZIDIDIRERA_INSTALL_CMAKEDIR})
zididirera_install_path_between(${ZIDIDIRERA_INSTALL_DOCDIR} ${ZIDIDIRERA_INSTALL_SIMULATORDIR}
                                ZIDIDIRERA_PKG_DOC_TO_SIMULATOR)
zididirera_install_path_between(${CMAKE_INSTALL_BINDIR} ${ZIDIDIRERA_INSTALL_PLUGINDIR}
                                ZIDIDIRERA_PKG_BIN_TO_PLUGIN)
if(ZIDIDIRERA_PKG_BIN_TO_PLUGIN STREQUAL "")
  set(ZIDIDIRERA_PKG_BIN_TO_PLUGIN .)
endif()

set(zididirera_readme_sources
    ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/package/README.md.in
    ${PROJECT_SOURCE_DIR}/docs/package/README-${zididirera_pkg_part}.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zididirera_readme_sources})

# The target's part: rows of the table of what the package holds, then after a line
# "<!-- notes -->" what else only this target needs.
file(READ ${PROJECT_SOURCE_DIR}/docs/package/README-${zididirera_pkg_part}.md part)
string(CONFIGURE "${part}" part @ONLY)
string(FIND "${part}" "<!-- notes -->\n" notes)
if(notes LESS 0)
  message(FATAL_ERROR "docs/package/README-${zididirera_pkg_part}.md: no <!-- notes --> line")
endif()
string(SUBSTRING "${part}" 0 ${notes} ZIDIDIRERA_PKG_TARGET_ROWS)
string(STRIP "${ZIDIDIRERA_PKG_TARGET_ROWS}" ZIDIDIRERA_PKG_TARGET_ROWS)
math(EXPR notes "${notes} + 15")
string(SUBSTRING "${part}" ${notes} -1 ZIDIDIRERA_PKG_TARGET_NOTES)
string(STRIP "${ZIDIDIRERA_PKG_TARGET_NOTES}" ZIDIDIRERA_PKG_TARGET_NOTES)

# "## Integrating the plug-in in a host" up to the next "### Configuration".
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "## Integrating the plug-in in a host\n" begin)
string(FIND "${readme}" "\n### Configuration\n" end)
if(begin LESS 0 OR end LESS begin)
  message(FATAL_ERROR "README.md: no section \"Integrating the plug-in in a host\" before "
                      "\"### Configuration\" for the package's README")
endif()
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${readme}" ${begin} ${length} host)
string(REPLACE "](docs/" "](" host "${host}")
string(REPLACE "[docs/" "[" host "${host}")
string(REPLACE "`docs/" "`" host "${host}")
string(REPLACE "](#packages-and-installing)" "](#what-the-package-holds)" host "${host}")
string(REPLACE " (the\ntree's `host/sample_host.cc`)" "" host "${host}")
string(REPLACE " (the tree's `host/sample_host.cc`)" "" host "${host}")
string(REPLACE "## Integrating the plug-in in a host" "## Writing a host" host "${host}")
set(ZIDIDIRERA_PKG_HOST_SECTION "${host}")

configure_file(${PROJECT_SOURCE_DIR}/docs/package/README.md.in
               ${PROJECT_BINARY_DIR}/package/README.md @ONLY)
