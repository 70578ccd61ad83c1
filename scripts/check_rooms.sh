#!/usr/bin/env bash
# Checks the order of the rooms of the source tree (doc/rooms.md): every #include "..." of src/ and
# include/ and every target_link_libraries of src/'s CMake files goes to the same room or to one on
# a lower level, never up and never sideways to another room of the same level (so rooms cannot form
# a circle); the headers include one another in no circle; and no private header lives in a folder
# named vexil, so that "vexil/..." names the public headers of include/vexil/ only.
#
#   scripts/check_rooms.sh [root]
#
# root: the checkout to read (default: this script's). Status 0 when everything keeps the order,
# 1 with one line per offence, 2 on a usage error. A folder of src/ that is in no room is an offence:
# a new room goes into the table below and into doc/rooms.md.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if [ ! -d "$root/src" ]; then
  echo "check_rooms: no src/ under $root" >&2
  exit 2
fi
cd "$root"

# level room folders: a room uses the rooms of lower levels only.
rooms='
0 interface include
1 status src/status
2 codecs src/dacs src/simple9 src/simple16 src/pford
2 remote src/remote
3 tree_engine src/tree_engine
4 tree src/tree
5 compact src/compact
5 compact_reference src/compact_reference
5 georeferencing src/georeferencing
6 library src/library
6 builder src/builder
7 gdal_driver src/gdal_driver
8 programs src/programs
8 vx src/vx
9 tools src/tools
9 dacs_demo src/dacs_demo
'
# Targets that src/CMakeLists.txt defines for a room: the codecs' one library.
outside_targets='codecs codecs'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

find src include -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) |
  LC_ALL=C sort >"$work/files"
# grep's status 1 (no include anywhere) is no failure.
xargs grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' <"$work/files" >"$work/includes" || true
find src -name CMakeLists.txt | LC_ALL=C sort >"$work/cmake_files"

status=0
awk -v rooms="$rooms" -v outside="$outside_targets" -v edges="$work/edges" '
function room_of(path,    best, f) {
  best = ""
  for (f in folder_room)
    if ((path == f || index(path, f "/") == 1) && length(f) > length(best)) best = f
  if (best != "") return folder_room[best]
  if (path ~ /^src\/[^\/]+\//) {
    f = path; sub(/^src\//, "", f); sub(/\/.*/, "", f)
    if (!(f in unknown)) { unknown[f] = 1; offence("src/" f "/ belongs to no room (scripts/check_rooms.sh, doc/rooms.md)") }
  }
  return ""
}
# dir/name with "." and ".." taken out.
function joined(dir, name,    parts, n, i, out, k, stack) {
  n = split(dir == "" ? name : dir "/" name, parts, "/")
  k = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "." || parts[i] == "") continue
    if (parts[i] == "..") { if (k > 0) k--; continue }
    stack[++k] = parts[i]
  }
  out = ""
  for (i = 1; i <= k; i++) out = out (i > 1 ? "/" : "") stack[i]
  return out
}
function offence(text) { print text; failed = 1 }
# from (a room) may use to (a room)?
function allowed(from, to) { return from == to || room_level[to] < room_level[from] }
function describe(room) { return room " (level " room_level[room] ")" }
BEGIN {
  n = split(rooms, lines, "\n")
  for (i = 1; i <= n; i++) {
    if (split(lines[i], w, " ") < 3) continue
    room_level[w[2]] = w[1] + 0
    for (j = 3; j in w; j++) folder_room[w[j]] = w[2]
    delete w
  }
  n = split(outside, w, " ")
  for (i = 1; i + 1 <= n; i += 2) target_room[w[i]] = w[i + 1]
}
FILENAME ~ /\/files$/ {
  exists[$0] = 1
  room_of($0)
  if ($0 ~ /(^|\/)vexil\/[^\/]+\.(h|hpp)$/ && $0 !~ /^include\//)
    offence($0 ": a private header in a folder named vexil (\"vexil/...\" names the public headers only)")
  next
}
FILENAME ~ /includes$/ {
  # path:line:#include "name"
  path = $0; sub(/:.*/, "", path)
  rest = substr($0, length(path) + 2)
  line = rest; sub(/:.*/, "", line)
  name = rest; sub(/^[^"]*"/, "", name); sub(/".*/, "", name)
  dir = path; sub(/\/[^\/]*$/, "", dir)
  target = ""
  if (joined(dir, name) in exists) target = joined(dir, name)
  else if (joined("src", name) in exists) target = joined("src", name)
  else if (joined("include", name) in exists) target = joined("include", name)
  if (target == "") next  # a system or generated header
  print path, target > edges
  from = room_of(path); to = room_of(target)
  if (from == "" || to == "" || allowed(from, to)) next
  offence(path ":" line ": includes " target " of room " describe(to) " from room " describe(from))
  next
}
FILENAME ~ /cmake_files$/ { cmake[++cmake_count] = $0; next }
END {
  # The CMake files: every command on one line, then the targets they define and link.
  for (c = 1; c <= cmake_count; c++) {
    file = cmake[c]; dir = file; sub(/\/CMakeLists.txt$/, "", dir)
    text = ""
    while ((getline l < file) > 0) { sub(/#.*/, "", l); text = text " " l }
    close(file)
    while (match(text, /(add_library|add_executable|target_link_libraries)[ \t]*\([^)]*\)/)) {
      command = substr(text, RSTART, RLENGTH); text = substr(text, RSTART + RLENGTH)
      kind = command; sub(/[ \t]*\(.*/, "", kind)
      args = command; sub(/^[^(]*\(/, "", args); sub(/\)$/, "", args)
      n = split(args, a, /[ \t]+/)
      k = 0; delete words
      for (i = 1; i <= n; i++) if (a[i] != "") words[++k] = a[i]
      if (k == 0) continue
      if (kind != "target_link_libraries") {
        if (!(words[1] in target_room) && words[1] !~ /\$/) target_room[words[1]] = room_of(dir "/")
        continue
      }
      link_count++
      link_file[link_count] = file; link_dir[link_count] = dir; link_target[link_count] = words[1]
      link_list[link_count] = ""
      for (i = 2; i <= k; i++) link_list[link_count] = link_list[link_count] " " words[i]
    }
  }
  for (c = 1; c <= link_count; c++) {
    from = link_target[c] in target_room ? target_room[link_target[c]] : room_of(link_dir[c] "/")
    n = split(link_list[c], w, " ")
    for (i = 1; i <= n; i++) {
      if (!(w[i] in target_room) || from == "") continue  # keywords, imported and generated names
      to = target_room[w[i]]
      if (to == "" || allowed(from, to)) continue
      offence(link_file[c] ": " link_target[c] " of room " describe(from) " links " w[i] " of room " describe(to))
    }
  }
  exit failed
}
' "$work/files" "$work/includes" "$work/cmake_files" || status=1

# A circle of includes: tsort names the files on it.
if [ -s "$work/edges" ] && ! tsort "$work/edges" >/dev/null 2>"$work/loop"; then
  echo "a circle of includes: $(sed -n 's/^tsort: //p' "$work/loop" | grep -v 'input contains a loop' | tr '\n' ' ')"
  status=1
fi
exit $status
