#!/usr/bin/env bash
# Fails when a C++ source or header of the project is not formatted as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || {
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q clang-format
}
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
