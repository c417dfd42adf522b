# Where an install puts each part, relative to its prefix. The plug-in reads
# zididirera.ini from its own folder and loads the vendor library from there first: on
# Linux it gets a folder of its own, with its settings beside it, as on Windows, where it
# sits beside norvale_base.dll and quote-host.exe. The simulated vendor gets a folder of
# its own too, out of the plug-in's search, so that it is never taken for the real one.
include(GNUInstallDirs)
if(WIN32)
  set(zididirera_plugin_dir ${CMAKE_INSTALL_BINDIR})
  set(zididirera_simulator_dir simulator)
  set(zididirera_doc_dir docs)
else()
  set(zididirera_plugin_dir ${CMAKE_INSTALL_LIBDIR}/zididirera)
  set(zididirera_simulator_dir ${CMAKE_INSTALL_LIBDIR}/zididirera/simulator)
  set(zididirera_doc_dir ${CMAKE_INSTALL_DOCDIR})
endif()
set(ZIDIDIRERA_INSTALL_PLUGINDIR ${zididirera_plugin_dir} CACHE STRING
    "Install folder of the plug-in and of its settings file, relative to the prefix")
set(ZIDIDIRERA_INSTALL_SIMULATORDIR ${zididirera_simulator_dir} CACHE STRING
    "Install folder of the simulated vendor, relative to the prefix")
set(ZIDIDIRERA_INSTALL_DOCDIR ${zididirera_doc_dir} CACHE STRING
    "Install folder of the documentation, relative to the prefix")
set(ZIDIDIRERA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zididirera)
foreach(dir ZIDIDIRERA_INSTALL_PLUGINDIR ZIDIDIRERA_INSTALL_SIMULATORDIR ZIDIDIRERA_INSTALL_DOCDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the install prefix, not ${${dir}}")
  endif()
endforeach()

# The way from one install folder to another, as a relative path ("" for the same one).
function(zididirera_install_path_between from to out)
  file(RELATIVE_PATH path /prefix/${from} /prefix/${to})
  string(REGEX REPLACE "/$" "" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# An installed binary in `dir` finds the SDK in the library folder as well as beside
# itself (the build tree keeps them all in bin/).
function(zididirera_install_rpath target dir)
  if(WIN32)
    return()
  endif()
  zididirera_install_path_between(${dir} ${CMAKE_INSTALL_LIBDIR} to_lib)
  set(rpath "\$ORIGIN")
  if(NOT to_lib STREQUAL "")
    list(APPEND rpath "\$ORIGIN/${to_lib}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
endfunction()
