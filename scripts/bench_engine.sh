#!/usr/bin/env bash
# bench_engine.sh: the query library before and after a change, in one run of this script:
# bench_library of a base commit (default main) and of this tree, on the same machine one after
# the other, over the same data sets (the bundled Landsat sample at k 2 and k 4 and the
# synthetic cube, 512 x 512 x 224 unless VEXIL_BENCH_CUBE says otherwise). Prints, per figure,
# base / new (above 1: the new code is faster), and within the new run a vexil_read_cell call
# and a vexil_read_cells list against the timed runs of the vexil program on the same cells.
#
#   scripts/bench_engine.sh [base-commit]
#
# Environment: VEXIL_BUILD_DIR (this tree's Release build, default build/), VEXIL_BASE_DIR (the
# base's build, default build-base/; its sources go into a worktree at build-base-src/),
# VEXIL_BENCH_MIN_TIME (seconds per figure, default 0.2), VEXIL_BENCH_ROUNDS (default 2: base,
# new, base, new, ...; each figure's best round counts, so that both meet the same moments of a
# shared machine). The search figures over all bands stop at 1 % of the cells: above that the
# positions alone take gigabytes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base_commit=${1:-main}
new_dir=${VEXIL_BUILD_DIR:-$root/build}
base_dir=${VEXIL_BASE_DIR:-$root/build-base}
base_src=$root/build-base-src
min_time=${VEXIL_BENCH_MIN_TIME:-0.2}
rounds=${VEXIL_BENCH_ROUNDS:-2}

if [ ! -d "$base_src" ]; then
  git -C "$root" worktree add --detach "$base_src" "$base_commit" >/dev/null
else
  git -C "$base_src" checkout -q --detach "$base_commit"
fi
for pair in "$root:$new_dir" "$base_src:$base_dir"; do
  src=${pair%%:*}
  dir=${pair#*:}
  # A build tree already there keeps its own settings (tests and all); a new one gets only the benchmark.
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVEXIL_BUILD_TESTS=OFF -DVEXIL_BUILD_PYTHON=OFF >/dev/null
  fi
  cmake --build "$dir" -j 4 --target bench_library >/dev/null
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
filter='^(window/|cells_(one|list|timed_run|descents)/|spectrum/|count_(band|all)/|search_band/|search_all/.*/(0\.01|0\.1|1)%$)'
for round in $(seq "$rounds"); do
  for which in base new; do
    dir=$base_dir
    [ "$which" = new ] && dir=$new_dir
    echo "bench_engine: round $round, the $which library ($dir)" >&2
    "$dir/bench/bench_library" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
      --benchmark_out="$work/$which.$round.json" --benchmark_out_format=json >/dev/null 2>&1
  done
done

/usr/bin/python3 - "$work" "$rounds" <<'EOF'
import json, sys

def figures(which):
    out = {}
    for r in range(1, int(sys.argv[2]) + 1):
        for name, v in one_round("%s/%s.%d.json" % (sys.argv[1], which, r)).items():
            out[name] = min(v, out.get(name, v))
    return out

def one_round(path):
    out = {}
    for b in json.load(open(path))["benchmarks"]:
        # Per cell or per call where the benchmark counts them, else the time of an iteration.
        for key in ("ns_per_cell", "ns_per_call"):
            if key in b:
                out[b["name"]] = b[key] * 1e9
                break
        else:
            scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
            out[b["name"]] = b["real_time"] * scale
    return out

base, new = figures("base"), figures("new")
print("%-44s %14s %14s %10s" % ("figure", "base ns", "new ns", "base/new"))
for name in sorted(set(base) & set(new)):
    print("%-44s %14.3f %14.3f %10.2f" % (name, base[name], new[name], base[name] / new[name]))
print()
print("%-30s %14s %14s %14s %14s" % ("data set", "timed run ns", "call/timed", "list/timed", "call/descents"))
for name in sorted(n for n in new if n.startswith("cells_timed_run/")):
    ds = name.split("/", 1)[1]
    timed = new[name]
    print("%-30s %14.1f %14.2f %14.2f %14.2f" % (ds, timed, new["cells_one/" + ds] / timed,
                                                 new["cells_list/" + ds] / timed,
                                                 new["cells_one/" + ds] / new["cells_descents/" + ds]))
EOF
