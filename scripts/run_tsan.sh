#!/usr/bin/env bash
# Builds the query library's tests with ThreadSanitizer (in build-tsan/) and runs them: the
# threads test queries one handle from many threads at once, and any data race fails the run. The
# build library's tests run too: their threads build side by side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-tsan"
"$root/scripts/install_deps.sh"
flags="-fsanitize=thread -fno-omit-frame-pointer -g"
extra=()
[ "${VEXIL_WERROR:-0}" = 1 ] && extra+=(-DVEXIL_WERROR=ON)
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXIL_BUILD_TESTS=ON -DVEXIL_BUILD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread "${extra[@]}" >/dev/null
targets=$(cd "$root/tests" && ls library/*_test.cpp builder/*_test.cpp | sed 's|^.*/||; s/\.cpp$//')
# shellcheck disable=SC2086
cmake --build "$dir" -j "$(nproc)" --target $targets c_api_check
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -R '^(library|builder)\.'
