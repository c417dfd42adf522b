#!/usr/bin/env bash
# As a host developer: unpack the package into a fresh folder, check which versions
# find_package accepts, build the README's integration sample against the package out
# of tree, and run it with the simulated vendor and its settings beside the plug-in.
#
#   host_build_test.sh PACKAGE_DIR BUILD_DIR VERSION windows|linux GENERATOR
#                      -- CMAKE_ARGS... [-- EMULATOR OBJDUMP]
# CMAKE_ARGS choose the compiler: a toolchain file for Windows, CMAKE_CXX_COMPILER for
# Linux.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
package_dir=$1 build_dir=$2 version=$3 target=$4 generator=$5
shift 5
[ "${1:-}" = -- ] || fail "usage: see the head of $0"
shift
cmake_args=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do cmake_args+=("$1"); shift; done
[ "${1:-}" != -- ] || shift
emulator=${1:-} objdump=${2:-}

make_fresh_folder "$build_dir"
find_package_file "$package_dir"
unpack
package_layout "$target"

configure() {
  cmake -S "$1" -B "$2" -G "$generator" -DCMAKE_PREFIX_PATH="$root" "${@:3}" >"$2.log" 2>&1
}

# ---- the version rule: 0.M.P meets a request for 0.M.Q with Q <= P, and nothing else
IFS=. read -r major minor patch <<<"$version"
mkdir -p "$fresh/probe"
cat >"$fresh/probe/CMakeLists.txt" <<PROBE
cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES CXX)
foreach(wanted \${WANTED})
  find_package(zididirera \${wanted} CONFIG QUIET)
  message(STATUS "zididirera \${wanted}: \${zididirera_FOUND}")
  unset(zididirera_FOUND)
endforeach()
PROBE
accepted="$major.$minor $major.$minor.$patch $major.$minor...<$major.$((minor + 1))"
refused="$major.$((minor + 1)) $((major + 1)).0 $major.$minor.$((patch + 1))"
[ "$minor" -eq 0 ] || refused+=" $major.$((minor - 1))"
wanted="$accepted $refused"
configure "$fresh/probe" "$fresh/probe-build" "${cmake_args[@]}" "-DWANTED=${wanted// /;}" ||
  fail "the version probe does not configure: $(cat "$fresh/probe-build.log")"
for v in $accepted; do
  grep -q -- "zididirera $v: 1" "$fresh/probe-build.log" || fail "find_package(zididirera $v) refuses $version"
done
for v in $refused; do
  grep -q -- "zididirera $v: 0" "$fresh/probe-build.log" || fail "find_package(zididirera $v) accepts $version"
done
if [ "$target" = windows ]; then
  # A 64-bit Linux build is turned away from the 32-bit Windows package.
  configure "$fresh/probe" "$fresh/probe-native" "-DWANTED=$major.$minor" ||
    fail "the native version probe does not configure: $(cat "$fresh/probe-native.log")"
  grep -q "zididirera $major.$minor: 0" "$fresh/probe-native.log" ||
    fail "a native build accepts the Windows package"
fi

# ---- Windows: the toolchain file of the package finds the package by itself, and with
# a toolchain that looks for packages only under its roots zididirera_DIR does
if [ "$target" = windows ]; then
  cmake -S "$fresh/probe" -B "$fresh/probe-shipped" -G "$generator" "-DWANTED=$major.$minor" \
    -DCMAKE_TOOLCHAIN_FILE="$root/lib/cmake/zididirera/toolchain-i686-mingw.cmake" \
    >"$fresh/probe-shipped.log" 2>&1 ||
    fail "the shipped toolchain does not configure: $(cat "$fresh/probe-shipped.log")"
  grep -q "zididirera $major.$minor: 1" "$fresh/probe-shipped.log" ||
    fail "the shipped toolchain does not find the package: $(cat "$fresh/probe-shipped.log")"
  cmake -S "$fresh/probe" -B "$fresh/probe-only" -G "$generator" "-DWANTED=$major.$minor" \
    "${cmake_args[@]}" -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -Dzididirera_DIR="$root/lib/cmake/zididirera" >"$fresh/probe-only.log" 2>&1 ||
    fail "the probe with zididirera_DIR does not configure: $(cat "$fresh/probe-only.log")"
  grep -q "zididirera $major.$minor: 1" "$fresh/probe-only.log" ||
    fail "zididirera_DIR does not find the package: $(cat "$fresh/probe-only.log")"
fi

# ---- the README's sample, as shown, is the shipped one, and it builds
readme_sample=$(awk '/^<!-- sample_host.cc -->$/ { on = 1; next }
                     on && /^```cpp$/ { inside = 1; next }
                     inside && /^```$/ { exit }
                     inside { print }' "$doc_dir/README.md")
[ -n "$readme_sample" ] || fail "no sample_host.cc block in the README"
diff <(printf '%s\n' "$readme_sample") "$doc_dir/sample/sample_host.cc" >&2 ||
  fail "the README's sample differs from docs/sample/sample_host.cc"
mkdir -p "$fresh/sample"
cp "$doc_dir/sample/CMakeLists.txt" "$fresh/sample/"
printf '%s\n' "$readme_sample" >"$fresh/sample/sample_host.cc"
configure "$fresh/sample" "$fresh/sample-build" "${cmake_args[@]}" ||
  fail "the sample does not configure: $(cat "$fresh/sample-build.log")"
cmake --build "$fresh/sample-build" >"$fresh/sample-build.log" 2>&1 ||
  fail "the sample does not build: $(cat "$fresh/sample-build.log")"

sample=$fresh/sample-build/sample_host
if [ "$target" = windows ]; then
  sample+=.exe
  needs=$("$objdump" -p "$sample" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
  [ "$needs" = "KERNEL32.dll msvcrt.dll norvale_base.dll " ] ||
    fail "the sample needs $needs, not only KERNEL32.dll, msvcrt.dll and norvale_base.dll"
fi

# ---- it runs against the package's plug-in
add_simulated_vendor
cd "$fresh/sample-build" || fail "no sample build folder"
out=$(run_program "$sample" "$plugin_dir/$plugin_file" 600000:17 | tr -d '\r')
status=$?
[ "$status" -eq 0 ] || fail "the sample exits $status: $out"
grep -q '^sample_host: {"DATATYPE":2032,' <<<"$out" || fail "no snapshot answer from the sample: $out"
echo "host build test passed: ${package##*/}"
