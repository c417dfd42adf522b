# Shared by the package tests (sourced): a fresh folder outside the build tree, the
# unpacking of a package, where its parts lie on each target, and running a program of
# the package (under Wine for Windows).

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A fresh folder outside the build tree, removed when the test ends; sets `fresh`.
make_fresh_folder() {
  local build_dir=$1
  fresh=$(mktemp -d "${TMPDIR:-/tmp}/zididirera-package.XXXXXX") || fail "no temporary folder"
  trap 'rm -rf "$fresh"' EXIT
  case $(cd "$fresh" && pwd -P)/ in
    "$(cd "$build_dir" && pwd -P)"/*) fail "$fresh lies inside the build tree $build_dir" ;;
  esac
}

# The one package (zip or tar.gz) that cpack wrote into a folder; sets `package`.
find_package_file() {
  local files=("$1"/zididirera-*.zip "$1"/zididirera-*.tar.gz)
  package=""
  local f
  for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    [ -z "$package" ] || fail "more than one package in $1"
    package=$f
  done
  [ -n "$package" ] || fail "no package in $1"
}

# Unpacks the package into the fresh folder; sets `root`, its one top folder.
unpack() {
  (cd "$fresh" && cmake -E tar xf "$package") || fail "cannot unpack $package"
  local top=("$fresh"/zididirera-*)
  [ ${#top[@]} -eq 1 ] && [ -d "${top[0]}" ] || fail "the package has not one top folder"
  root=${top[0]}
}

# Where the parts of an unpacked package lie, on the target "windows" or "linux".
package_layout() {
  case $1 in
    windows)
      bin_dir=$root/bin plugin_dir=$root/bin simulator_dir=$root/simulator doc_dir=$root/docs
      host_file=quote-host.exe plugin_file=zididirera.dll vendor_file=libtds.dll ;;
    linux)
      bin_dir=$root/bin plugin_dir=$root/lib/zididirera simulator_dir=$root/lib/zididirera/simulator
      doc_dir=$root/share/doc/zididirera
      host_file=quote-host plugin_file=libzididirera.so vendor_file=libtds.so ;;
    *) fail "unknown target $1" ;;
  esac
}

# Runs a program of the target: through the emulator (Wine) when one is given.
run_program() {
  if [ -n "${emulator:-}" ]; then "$emulator" "$@"; else "$@" </dev/null; fi
}

# The operator's step to try the plug-in without the real vendor: the simulated vendor
# and the settings for its account go beside the plug-in.
add_simulated_vendor() {
  cp "$simulator_dir/$vendor_file" "$plugin_dir/" || fail "no $vendor_file in the simulator folder"
  cp "$simulator_dir/zididirera.ini" "$plugin_dir/" || fail "no zididirera.ini in the simulator folder"
  chmod 600 "$plugin_dir/zididirera.ini"
}

# Every relative link of every Markdown file of the unpacked package leads to a file or
# folder of the package (a "#fragment" is left out; web links are not followed).
check_links() {
  local file link target
  while IFS= read -r file; do
    while IFS= read -r link; do
      target=${link%%#*}
      case $target in "" | http://* | https://* | mailto:*) continue ;; esac
      [ -e "$(dirname "$file")/$target" ] ||
        fail "${file#"$root"/}: the link ($link) leads to nothing in the package"
    done < <(grep -o '](\([^)]*\))' "$file" | sed 's/^](\(.*\))$/\1/')
  done < <(find "$root" -name '*.md')
}
