#!/usr/bin/env bash
# Builds the query library's tests with ThreadSanitizer (in build-tsan/, preset tsan) and runs
# them: the threads test queries one handle from many threads at once, and any data race fails the
# run. The build library's tests run too: their threads build side by side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install_deps.sh"
targets=$(cd "$root/tests" && ls library/*_test.cpp builder/*_test.cpp | sed 's|^.*/||; s/\.cpp$//')
# And the remote reader's test: its block cache is fetched into by one thread while others query it.
targets="$targets reader_callbacks_test"
# shellcheck disable=SC2086
"$root/scripts/preset_build.sh" tsan $targets c_api_check
cd "$root"
# The preset sets TSAN_OPTIONS and keeps to the library. and builder. tests and the remote reader's.
ctest --preset tsan -j "$(nproc)"
