# Builds a host for the 32-bit Windows package with Debian's MinGW-w64 (posix threading
# model), from Linux. This file lies in the package's lib/cmake/zididirera/:
#
#   cmake -S my-host -B build \
#     -DCMAKE_TOOLCHAIN_FILE=<package>/lib/cmake/zididirera/toolchain-i686-mingw.cmake
#
# finds the package without CMAKE_PREFIX_PATH: its folder is one of the roots that
# CMake searches (CMAKE_FIND_ROOT_PATH), and packages are looked for only under the
# roots, as cross toolchains usually ask. Another toolchain file that sets
# CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY searches no CMAKE_PREFIX_PATH outside its
# roots: give it -Dzididirera_DIR=<package>/lib/cmake/zididirera instead.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
get_filename_component(zididirera_package_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 "${zididirera_package_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The plug-in's processor baseline: SSE2 (every 32-bit Windows since Windows 8 requires
# it), floating point in SSE registers, the 4-byte stack alignment of Win32 kept.
set(CMAKE_C_FLAGS_INIT "-march=pentium4 -mtune=generic -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-march=pentium4 -mtune=generic -mfpmath=sse")

# ctest and add_test run the Windows programs under Wine, where it is installed.
find_program(zididirera_wine wine)
if(zididirera_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${zididirera_wine}")
endif()
