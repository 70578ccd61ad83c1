#!/usr/bin/env bash
# Installs the query library with `cmake --install` into a temporary prefix and builds programs
# outside the project against that copy: tests/install_consumer (the README's program) through
# find_package(vexil), once with the shared and once with the static library, and its C
# counterpart through pkg-config. Each runs on the Landsat sample's structure and must print what
# read_structure prints for the same cells. Also checks that the program shown in README.md and in
# doc/library.md is that file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build"
"$root/scripts/install_deps.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
step() { echo "== $*"; }

step "building the library and the programs in build/ (preset release), installing into a temporary prefix"
"$root/scripts/preset_build.sh" release vexil_query vexil_query_static vexil write_query_positions read_structure \
  vx vx_manual >/dev/null
cmake --install "$dir" --prefix "$tmp/prefix" >/dev/null
libdir=$(find "$tmp/prefix" -name libvexil_query.a -printf '%h\n')
for f in include/vexil/query.h include/vexil/query.hpp include/vexil/build.h include/vexil/version.h \
  include/vexil/remote.h bin/vx share/man/man1/vx.1; do
  [ -f "$tmp/prefix/$f" ] || { echo "missing $f" >&2; exit 1; }
done
for f in libvexil_query.so libvexil_query.a cmake/vexil/vexilConfig.cmake cmake/vexil/vexilConfigVersion.cmake \
  pkgconfig/vexil.pc; do
  [ -e "$libdir/$f" ] || { echo "missing $libdir/$f" >&2; exit 1; }
done
if [ "$(find "$tmp/prefix/include" -type f | wc -l)" -ne 5 ]; then
  echo "the install holds headers besides the five public ones:" >&2
  find "$tmp/prefix/include" -type f >&2
  exit 1
fi
exported=$(nm -D --defined-only "$libdir/libvexil_query.so" | awk '{print $3}' | grep -v '^vexil_' || true)
if [ -n "$exported" ]; then
  echo "the shared library exports more than the vexil_ functions:" >&2
  echo "$exported" | head >&2
  exit 1
fi

step "the program of README.md and doc/library.md is tests/install_consumer/main.cpp"
for page in README.md doc/library.md; do
  awk '/^<!-- install_consumer\/main.cpp -->$/ {on = 1; next} on && /^```cpp$/ {copy = 1; next} copy && /^```$/ {exit} copy {print}' \
    "$root/$page" >"$tmp/shown_main.cpp"
  if ! cmp -s "$tmp/shown_main.cpp" "$root/tests/install_consumer/main.cpp"; then
    diff "$tmp/shown_main.cpp" "$root/tests/install_consumer/main.cpp" >&2 || true
    echo "$page and tests/install_consumer/main.cpp differ" >&2
    exit 1
  fi
done

step "building the structure of the Landsat sample (k 2, delta 1)"
mkdir -p "$tmp/work/data5"
cd "$tmp/work"
cp "$root/samples/landsat7_349x352x6.be16" scene.be16
"$dir/src/tools/write_query_positions" scene.be16 349 352 6 1 >/dev/null
"$dir/src/programs/vexil_program/vexil" scene.be16 6 352 349 2 2 1 0 0 >/dev/null 2>&1
first=$("$dir/src/programs/read_structure/read_structure" 2 349 352 window 0 0 1 1 0 0)
bright=$("$dir/src/programs/read_structure/read_structure" 2 349 352 count 0 0 349 352 0 5 200 65535)
expected="6 bands, cell (0, 0) of band 0: $first, cells of 200 or more: $bright"

step "find_package(vexil): the program against the shared and the static library"
cmake -S "$root/tests/install_consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/consumer" -j "$(nproc)" >/dev/null
for program in consumer consumer_static; do
  got=$("$tmp/consumer/$program" "$tmp/work/data5" 2 349 352)
  [ "$got" = "$expected" ] || { echo "$program printed \"$got\", expected \"$expected\"" >&2; exit 1; }
  echo "$program: $got"
done

step "pkg-config: the C program against the shared library"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$tmp/consumer_c" "$root/tests/install_consumer/consumer.c" $(pkg-config --cflags --libs vexil)
value=$(LD_LIBRARY_PATH="$libdir" "$tmp/consumer_c" "$tmp/work/data5" 2 349 352 100 200 3)
want=$(echo "100 200 3" | "$dir/src/programs/read_structure/read_structure" 2 349 352 query)
[ "$value" = "$want" ] || { echo "consumer_c printed $value, read_structure $want" >&2; exit 1; }
echo "consumer_c: cell (100, 200, 3) = $value"
step "the installed vx builds the Landsat sample and answers like read_structure"
"$tmp/prefix/bin/vx" build "$root/samples/landsat7_349x352x6.tif" -o "$tmp/work/scene" -q
got=$("$tmp/prefix/bin/vx" cell "$tmp/work/scene" 100 200 4)
[ "$got" = "$want" ] || { echo "vx cell printed $got, read_structure $want" >&2; exit 1; }
grep -q '^.SH VX BUILD' "$tmp/prefix/share/man/man1/vx.1" || { echo "the manual page lacks vx build" >&2; exit 1; }
echo "vx cell (100, 200, 4) = $got"
echo "the installed library works from outside the project"
