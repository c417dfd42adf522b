#!/usr/bin/env bash
# As an operator upgrading: a deployment of the previous version (0.2.0's layout, here
# the package unpacked as that version's folder, with settings, a vendor library and a
# log beside its plug-in), then the new version unpacked beside it, the files that
# docs/upgrading.md lists carried over, and quote-host run from the new folder.
#
#   upgrade_test.sh PACKAGE_DIR BUILD_DIR VERSION windows|linux [EMULATOR]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
package_dir=$1 build_dir=$2 version=$3 target=$4
emulator=${5:-}

make_fresh_folder "$build_dir"
top=$fresh
trap 'rm -rf "$top"' EXIT
find_package_file "$package_dir"

# ---- the old deployment, in a folder named as 0.2.0's
mkdir -p "$top/old" "$top/new"
fresh=$top/old
unpack
old=${root%/*}/$(basename "$root" | sed "s/^zididirera-$version/zididirera-0.2.0/")
[ "$old" = "$root" ] || mv "$root" "$old" || fail "cannot make the old version's folder"
root=$old
package_layout "$target"
old_plugin_dir=$plugin_dir
add_simulated_vendor  # the deployment's vendor library and settings
printf '[diagnostics]\nlog = zididirera.log\n' >>"$plugin_dir/zididirera.ini"

# ---- the new version beside it, and what docs/upgrading.md says to carry
fresh=$top/new
unpack
package_layout "$target"
carried=0
while read -r for_target path _; do
  [ "$for_target" = "$target" ] || continue
  [ -e "$old/$path" ] || fail "upgrading.md carries $path, which the old deployment lacks"
  cp -p "$old/$path" "$root/$path" || fail "cannot carry $path"
  carried=$((carried + 1))
done < <(awk '/^<!-- carry-over -->$/ { on = 1; next }
              on && /^```/ { if (inside) exit; inside = 1; next }
              inside { print }' "$doc_dir/upgrading.md")
[ "$carried" -ge 2 ] || fail "upgrading.md lists $carried files to carry for $target"
[ ! -e "$plugin_dir/zididirera.log" ] || fail "the new folder has the old log"

# ---- the new version runs with what was carried, and tells its own version
cd "$bin_dir" || fail "no $bin_dir"
out=$(run_program "./$host_file" --status 2>&1 | tr -d '\r')
status=$?
[ "$status" -eq 0 ] || fail "quote-host after the upgrade exits $status: $out"
grep -q "^  version               $version$" <<<"$out" || fail "after the upgrade: $out"
grep -q "loaded from $(cd "$plugin_dir" && pwd -P)" <<<"$out" ||
  grep -q "loaded from .*zididirera-$version" <<<"$out" ||
  fail "the vendor library was not loaded from the new folder: $out"
grep -q "logged in             yes" <<<"$out" || fail "no login after the upgrade: $out"
[ -s "$plugin_dir/zididirera.log" ] || fail "the carried settings start no log in the new folder"
[ ! -e "$old_plugin_dir/zididirera.log" ] || fail "the new version wrote the old folder's log"
if [ "$target" = linux ]; then
  mode=$(stat -c %a "$plugin_dir/zididirera.ini")
  [ "$mode" = 600 ] || fail "the carried settings have mode $mode, not 600"
fi
echo "upgrade test passed: 0.2.0's layout to $version ($carried files carried)"
