#!/bin/sh
# Builds the Debian package from a build tree with cpack, installs it with dpkg into a scratch
# root and runs the installed tool on a shipped example.
# Usage: package_test.sh <build dir> <examples dir>. Exit status 77 means skipped.
set -eu
build_dir=$1
examples_dir=$2

for tool in cmake cpack dpkg dpkg-deb; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/travlok-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# The plain install rules, as `cmake --install` runs them.
cmake --install "$build_dir" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 || {
  cat "$scratch/install.log"
  fail "cmake --install failed"
}
for file in bin/travlok share/man/man1/travlok.1 share/doc/travlok/formats.md; do
  [ -f "$scratch/prefix/$file" ] || fail "cmake --install did not put $file in place"
done

if ! cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  fail "cpack could not build the package"
fi
set -- "$scratch"/out/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one .deb in $scratch/out"
deb=$1

fields=$(dpkg-deb --field "$deb" Package Maintainer Version)
echo "$fields"
echo "$fields" | grep -q '^Package: travlok$' || fail "package name"
echo "$fields" | grep -q '^Maintainer: .*<.*@.*>$' || fail "maintainer field"
# A dynamically linked executable needs its libraries declared; a static one needs none.
if ! readelf -d "$build_dir/src/travlok" 2>/dev/null | grep -q NEEDED; then
  [ -z "$(dpkg-deb --field "$deb" Depends)" ] || fail "a static executable declares dependencies"
elif command -v dpkg-shlibdeps >/dev/null 2>&1; then
  dpkg-deb --field "$deb" Depends | grep -q 'libc6' || fail "no library dependencies found"
fi

# A scratch dpkg database, so that dpkg installs the package as it would on a machine, but
# below $root. Dependencies are the machine's libraries, which the root does not list.
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless \
  --log=/dev/null --install "$deb" >"$scratch/dpkg.log" 2>&1 || {
  cat "$scratch/dpkg.log"
  fail "dpkg could not install the package"
}
dpkg --root="$root" --status travlok | grep -q '^Status: install ok installed$' ||
  fail "dpkg does not list travlok as installed"

tool="$root/usr/bin/travlok"
[ -x "$tool" ] || fail "no executable at usr/bin/travlok"
[ -f "$root/usr/share/man/man1/travlok.1" ] || fail "no man page at usr/share/man/man1/travlok.1"
[ -f "$root/usr/share/doc/travlok/formats.md" ] || fail "no format reference in usr/share/doc/travlok"

# Every shipped example that the tool takes as an S-record or binary image file goes through the
# installed tool: compressed, converted back and forth, and reported. A small S-record file stands
# in when none is shipped.
work="$scratch/work"
mkdir -p "$work"
count=0
for candidate in "$examples_dir"/*; do
  [ -f "$candidate" ] || continue
  case $(head -c 1 "$candidate") in
    S | B)
      count=$((count + 1))
      cp "$candidate" "$work/example$count"
      echo "example$count: $candidate"
      ;;
  esac
done
if [ "$count" -eq 0 ]; then
  count=1
  printf 'S0060000616263D3\r\nS30800040000010203ED\r\nS70500040000F6\r\n' >"$work/example1"
  echo "example1: none shipped, a generated S-record file"
fi

cd "$work"
i=1
while [ "$i" -le "$count" ]; do
  example=example$i
  "$tool" -cb "$example" "$example.compressed" || fail "the installed tool could not compress $example"
  "$tool" "$example.compressed" "$example.plain" || fail "could not convert $example.compressed"
  "$tool" "$example.plain" "$example.again" || fail "could not convert $example.plain"
  "$tool" -v "$example" >"$example.report" || fail "no report for $example"
  "$tool" -v "$example.again" >"$example.again.report" || fail "no report for $example.again"
  cat "$example.again.report"
  # Size and addresses survive compression and both conversions.
  for line in 'Uncompressed size:' 'Load address:' 'Entry address:'; do
    [ "$(grep "^$line" "$example.report")" = "$(grep "^$line" "$example.again.report")" ] ||
      fail "'$line' of $example differs after the round trip"
  done
  i=$((i + 1))
done
echo "PASS"
