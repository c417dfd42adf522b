#!/usr/bin/env bash
# As an operator: unpack the package into a fresh folder, check what it holds and what
# its programs need, then run quote-host from it, first with the example settings and no
# vendor, then with the simulated vendor and its settings put beside the plug-in.
#
#   operator_test.sh PACKAGE_DIR BUILD_DIR VERSION windows|linux [EMULATOR OBJDUMP WINDRES]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
package_dir=$1 build_dir=$2 version=$3 target=$4
emulator=${5:-} objdump=${6:-} windres=${7:-}

make_fresh_folder "$build_dir"
find_package_file "$package_dir"
unpack
package_layout "$target"

# ---- what the package holds
required=(
  "$bin_dir/$host_file" "$plugin_dir/$plugin_file" "$plugin_dir/zididirera.ini.example"
  "$simulator_dir/$vendor_file" "$simulator_dir/zididirera.ini" "$simulator_dir/README.txt"
  "$root/include/zididirera/plugin_api.h" "$root/include/zididirera/version.h"
  "$root/include/norvale/norvale_base.h"
  "$root/lib/cmake/zididirera/zididirera-config.cmake"
  "$root/lib/cmake/zididirera/zididirera-config-version.cmake"
  "$doc_dir/README.md" "$doc_dir/CHANGELOG.md" "$doc_dir/messages.md" "$doc_dir/fields.md"
  "$doc_dir/status.md" "$doc_dir/diagnostics.md" "$doc_dir/vendors.md" "$doc_dir/upgrading.md"
  "$doc_dir/LICENSE" "$doc_dir/THIRD-PARTY-NOTICES.txt"
  "$doc_dir/binary-rules.md" "$doc_dir/sample/CMakeLists.txt" "$doc_dir/sample/sample_host.cc")
if [ "$target" = windows ]; then
  required+=("$bin_dir/norvale_base.dll" "$root/lib/norvale_base.dll.a"
             "$root/lib/cmake/zididirera/toolchain-i686-mingw.cmake")
else
  required+=("$root/lib/libnorvale_base.so")
fi
for file in "${required[@]}"; do
  [ -f "$file" ] || fail "the package has no ${file#"$root"/}"
done
# The README is the package's own, and every link of the shipped documents resolves
# inside the package.
head -n 1 "$doc_dir/README.md" | grep -q "^# ZiDidiRera quote plug-in $version for " ||
  fail "the package's README is not written for the package: $(head -n 1 "$doc_dir/README.md")"
grep -q "Apache License" "$doc_dir/LICENSE" || fail "the LICENSE is no Apache License"
check_links
# The simulated vendor is never where the plug-in would load it, and no settings with a
# password come beside the plug-in; nothing of the test suite is shipped.
[ ! -e "$plugin_dir/$vendor_file" ] || fail "the simulated vendor lies beside the plug-in"
[ ! -e "$bin_dir/$vendor_file" ] || fail "the simulated vendor lies beside quote-host"
[ ! -e "$plugin_dir/zididirera.ini" ] || fail "the package has settings beside the plug-in"
stray=$(cd "$root" && find . -type f \( -iname '*test*' -o -iname '*gtest*' -o -iname '*gmock*' \
  -o -name '*.in' -o -name 'libtds.dll.a' \))
[ -z "$stray" ] || fail "files that are no part of the package: $stray"
if [ "$target" = linux ]; then
  mode=$(stat -c %a "$simulator_dir/zididirera.ini")
  [ "$mode" = 600 ] || fail "simulator/zididirera.ini has mode $mode, not 600"
fi

# ---- Windows: every binary needs only the system's DLLs and the SDK, and says its version
if [ "$target" = windows ]; then
  for file in "$bin_dir"/*.dll "$bin_dir"/*.exe "$simulator_dir"/*.dll; do
    name=${file##*/}
    needs=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
    for dll in $needs; do
      case $dll in
        KERNEL32.dll | msvcrt.dll) ;;
        norvale_base.dll) [ "$name" != norvale_base.dll ] && [ "$name" != libtds.dll ] ||
          fail "$name needs $dll" ;;
        *) fail "$name needs $dll (only KERNEL32.dll, msvcrt.dll and norvale_base.dll may be)" ;;
      esac
    done
    resource=$("$windres" -i "$file" -O rc 2>/dev/null | tr -d '\r')
    dotted=${version//./, }
    grep -q "FILEVERSION $dotted, 0" <<<"$resource" || fail "$name: no file version $version"
    grep -q "PRODUCTVERSION $dotted, 0" <<<"$resource" || fail "$name: no product version $version"
    grep -q "VALUE \"FileDescription\", \"[^\"]" <<<"$resource" || fail "$name: no description"
  done
fi

# ---- quote-host from the package
cd "$bin_dir" || fail "no $bin_dir"
out=$(run_program "./$host_file" --version | tr -d '\r')
[ "$out" = "quote-host $version" ] || fail "quote-host --version says '$out', not 'quote-host $version'"

# With the example settings and no vendor beside the plug-in no login can succeed, and
# the plug-in's status tells quote-host where it looked for one.
cp "$plugin_dir/zididirera.ini.example" "$plugin_dir/zididirera.ini"
chmod 600 "$plugin_dir/zididirera.ini"
err=$(run_program "./$host_file" --seconds 1 --codes 600000:17 2>&1 >/dev/null)
status=$?
[ "$status" -eq 1 ] || fail "without a vendor quote-host exits $status, not 1: $err"
grep -q "found no vendor library" <<<"$err" || fail "without a vendor quote-host says: $err"

# The deployed plug-in's version and vendor library, without a login.
out=$(run_program "./$host_file" --status --no-login 2>&1 | tr -d '\r')
status=$?
[ "$status" -eq 1 ] || fail "--status --no-login without a vendor exits $status, not 1: $out"
grep -q "^  version               $version$" <<<"$out" || fail "--status --no-login shows no version: $out"
grep -q "vendor library        not found; looked at:" <<<"$out" || fail "--status --no-login says: $out"

add_simulated_vendor
out=$(run_program "./$host_file" --status --no-login 2>&1 | tr -d '\r')
status=$?
[ "$status" -eq 0 ] || fail "--status --no-login with the simulated vendor exits $status: $out"
grep -q "vendor library        loaded from .*$vendor_file$" <<<"$out" || fail "--status --no-login says: $out"
grep -q "last login            none tried yet" <<<"$out" || fail "--status --no-login logged in: $out"
out=$(run_program "./$host_file" --json --seconds 2 --codes 600000:17,000001:33 | tr -d '\r')
status=$?
[ "$status" -eq 0 ] || fail "quote-host with the simulated vendor exits $status"
snapshots=$(grep -c '"DATATYPE":2032' <<<"$out")
pushes=$(grep -c '"DATATYPE":2106' <<<"$out")
# One snapshot answer per market (USHA, USZA), then pushed quotes.
[ "$snapshots" -eq 2 ] || fail "$snapshots snapshot answers, not 2: $out"
[ "$pushes" -ge 1 ] || fail "no pushed quote in: $out"
echo "operator test passed: ${package##*/} ($snapshots snapshot answers, $pushes pushed quotes)"
