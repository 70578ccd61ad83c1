#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang 14 in build-fuzz/ (preset fuzz) and runs each one for a
# bounded time (VEXIL_FUZZ_SECONDS, default 60; compact_reference at most 30, see target_seconds) on a
# fresh copy of its seed corpus and of its regression inputs; the committed corpus never grows.
# Installs clang-14 and its runtimes when they are missing (needs root). Fails when any target
# finds an input that crashes, hangs, leaks or runs out of memory, naming the target and the input
# file. VEXIL_FUZZ_TARGETS limits the run to some targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=${VEXIL_FUZZ_SECONDS:-60}
jobs=${VEXIL_FUZZ_JOBS:-$(nproc)}

runtime_ok() {
  command -v clang++-14 >/dev/null 2>&1 &&
    [ -f "$(clang++-14 --print-runtime-dir)/libclang_rt.fuzzer-$(uname -m).a" ]
}
if ! runtime_ok; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run_fuzzers.sh: clang-14 and libclang-rt-14-dev are missing; install them as root:" >&2
    echo "  apt-get install clang-14 libclang-rt-14-dev" >&2
    exit 1
  fi
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q clang-14 libclang-rt-14-dev
  runtime_ok || { echo "run_fuzzers.sh: clang-14 still has no libFuzzer runtime after the install" >&2; exit 1; }
fi

# Largest input per target: big enough for a few hundred bands, blocks or list values.
max_len() {
  case "$1" in
    positions) echo 1024 ;;
    simple16 | pfordelta) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

# Seconds per target. compact_reference reads the same files as compact_file, beside the slow
# reference decoder: 30 s of it keep CI's fuzz time in budget.
target_seconds() {
  case "$1" in
    compact_reference) echo $((seconds < 30 ? seconds : 30)) ;;
    *) echo "$seconds" ;;
  esac
}

if [ -n "${VEXIL_FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$VEXIL_FUZZ_TARGETS"
else
  targets=()
  for src in "$root"/fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name#fuzz_}")
  done
fi

(cd "$root" && cmake --preset fuzz >/dev/null)
(cd "$root" && cmake --build --preset fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}")

failed=()
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  log="$build/fuzz-logs/$target.log"
  rm -rf "$corpus" "$artifacts"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  for dir in "$root/fuzz/corpus/$target" "$root/fuzz/regressions/$target"; do
    [ -d "$dir" ] && find "$dir" -maxdepth 1 -type f -exec cp {} "$corpus/" \;
  done
  echo "==> fuzz_$target for $(target_seconds "$target") s (max_len $(max_len "$target"), log in ${log#"$root"/})"
  dict=()
  [ -f "$root/fuzz/$target.dict" ] && dict=(-dict="$root/fuzz/$target.dict")
  status=0
  # The targets chdir into a scratch directory, so every path handed to them is absolute.
  # -close_fd_mask=3 hides the readers' own messages; crash reports still reach the log. No input
  # of at most 16 KB justifies a single allocation of 256 MB.
  timeout $(($(target_seconds "$target") + 300)) "$build/fuzz/fuzz_$target" "$corpus" \
    -max_total_time="$(target_seconds "$target")" \
    -max_len="$(max_len "$target")" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 -close_fd_mask=3 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "${dict[@]}" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  findings=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \))
  if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
    echo "FAILED: fuzz_$target (exit status $status); input: ${findings:-none written}" >&2
    grep -m1 -A40 -E '^==[0-9]+==ERROR|runtime error|fuzz check failed|ERROR: libFuzzer' "$log" >&2 || tail -40 "$log" >&2
    failed+=("$target")
  else
    echo "    ${runs:-?} runs, ${speed:-?} runs/s, nothing found"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "run_fuzzers.sh: findings in ${failed[*]}" >&2
  exit 1
fi
echo "run_fuzzers.sh: ${#targets[@]} targets ran ${seconds} s each (compact_reference at most 30 s), nothing found"
