# A VERSIONINFO resource for a Windows binary: the file and product version and what
# the file is, as Windows shows them in its properties. Nothing elsewhere.
if(WIN32)
  enable_language(RC)
endif()

function(zididirera_version_resource target file_name description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(ZDR_FILE_TYPE 0x1L)  # VFT_APP
  else()
    set(ZDR_FILE_TYPE 0x2L)  # VFT_DLL
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(ZDR_FILE_FLAGS 0x1L)  # VS_FF_DEBUG
  else()
    set(ZDR_FILE_FLAGS 0x0L)
  endif()
  set(ZDR_FILE_NAME "${file_name}")
  set(ZDR_FILE_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
