# Cross-compiles the 32-bit Windows product with MinGW-w64 (posix threading model) and
# runs every test under 32-bit Wine through CTest's emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")

# The processor: every 32-bit Windows since Windows 8 requires SSE2, so the code is built
# for the Pentium 4's instruction set (SSE2, and prefetches that do something: at the
# compiler's default Pentium Pro they compile to nothing), with floating point in SSE
# registers rather than on the x87 stack, and tuned for today's processors rather than
# for the Pentium 4. The compiler keeps the Win32 stack contract of 4-byte alignment: a
# function that needs 16 bytes aligns its own frame, so callers built by other compilers
# (the host, the vendor's library) stay safe.
# Flags are read at a build folder's first configure: give an older folder
# `cmake --fresh --preset ...`.
set(ZIDIDIRERA_I686_TARGET_FLAGS "-march=pentium4 -mtune=generic -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${ZIDIDIRERA_I686_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZIDIDIRERA_I686_TARGET_FLAGS}")
