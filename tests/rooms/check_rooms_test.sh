#!/usr/bin/env bash
# scripts/check_rooms.sh on small trees, one per case: a tree that keeps the order passes, and each
# kind of offence fails with a line that names it.
#
#   tests/rooms/check_rooms_test.sh path/to/check_rooms.sh
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every case starts from this tree, which keeps the order: the tree core uses the status room and a
# header of its own, a program uses the tree and the public headers, the library links the core.
base() {
  mkdir -p "$1/include/vexil" "$1/src/status" "$1/src/tree" "$1/src/library" "$1/src/builder" \
    "$1/src/programs/vexil_program"
  echo '#include <stdio.h>' >"$1/include/vexil/query.h"
  echo '#include "vexil/query.h"' >"$1/src/status/console.h"
  printf '#include "status/console.h"\n#include "tree.h"\n' >"$1/src/tree/geometry.h"
  echo '' >"$1/src/tree/tree.h"
  echo '' >"$1/src/builder/tree_build.h"
  printf '#include "tree/geometry.h"\n#include "vexil/query.h"\n#include <vector>\n' \
    >"$1/src/programs/vexil_program/program.cpp"
  echo 'add_library(vexil_base STATIC a.cpp)' >"$1/src/tree/CMakeLists.txt"
  echo 'add_library(vexil_builder OBJECT b.cpp)' >"$1/src/builder/CMakeLists.txt"
  printf 'add_library(vexil_query_objects OBJECT\n  l.cpp)\ntarget_link_libraries(vexil_query_objects PUBLIC\n  vexil_base PkgConfig::XXHASH)\n' \
    >"$1/src/library/CMakeLists.txt"
  printf 'add_library(vexil_core STATIC p.cpp)\ntarget_link_libraries(vexil_core PUBLIC vexil_base)\n' \
    >"$1/src/programs/vexil_program/CMakeLists.txt"
}

# case | what the case adds to the tree (a shell command run in it) | status | a line of the output
cases='
keeps the order|true|0|
includes upward|echo "#include \"programs/vexil_program/program.h\"" >>src/tree/geometry.h; touch src/programs/vexil_program/program.h|1|src/tree/geometry.h:3: includes src/programs/vexil_program/program.h of room programs
includes sideways|echo "#include \"builder/tree_build.h\"" >src/library/open.cpp|1|src/library/open.cpp:1: includes src/builder/tree_build.h of room builder (level 6) from room library (level 6)
public header includes a private one|echo "#include \"tree/tree.h\"" >>include/vexil/query.h|1|include/vexil/query.h:2: includes src/tree/tree.h of room tree
relative include upward|mkdir -p src/tree/sub; echo "#include \"../../programs/vexil_program/program.cpp\"" >src/tree/sub/x.cpp|1|src/tree/sub/x.cpp:1: includes src/programs/vexil_program/program.cpp
circle of headers|echo "#include \"tree/geometry.h\"" >src/tree/tree.h|1|a circle of includes: 
private header in a folder named vexil|mkdir -p src/programs/vexil; touch src/programs/vexil/program.h|1|src/programs/vexil/program.h: a private header in a folder named vexil
folder in no room|mkdir -p src/engine; touch src/engine/descent.cpp|1|src/engine/ belongs to no room
links upward|echo "target_link_libraries(vexil_base PRIVATE vexil_core)" >>src/tree/CMakeLists.txt|1|src/tree/CMakeLists.txt: vexil_base of room tree (level 4) links vexil_core of room programs (level 8)
links sideways over lines|printf "target_link_libraries(\n  vexil_query_objects\n  PRIVATE vexil_builder) # the objects\n" >>src/library/CMakeLists.txt|1|src/library/CMakeLists.txt: vexil_query_objects of room library (level 6) links vexil_builder of room builder
'

failures=0
i=0
while IFS='|' read -r name change want_status want_line; do
  [ -n "$name" ] || continue
  i=$((i + 1))
  tree="$work/case$i"
  base "$tree"
  (cd "$tree" && eval "$change")
  got_status=0
  got=$(bash "$check" "$tree" 2>&1) || got_status=$?
  if [ "$got_status" != "$want_status" ] || { [ -n "$want_line" ] && ! grep -qF -- "$want_line" <<<"$got"; } ||
    { [ "$want_status" = 0 ] && [ -n "$got" ]; }; then
    echo "FAIL: $name: status $got_status (want $want_status), output:"
    echo "$got"
    failures=$((failures + 1))
  fi
done <<<"$cases"

if [ "$(bash "$check" "$work/none" 2>/dev/null; echo $?)" != 2 ]; then
  echo "FAIL: a root without src/ is a usage error"
  failures=$((failures + 1))
fi
[ "$failures" = 0 ] || exit 1
echo "check_rooms: $i trees as expected"
