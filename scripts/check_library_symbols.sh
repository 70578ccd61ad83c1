#!/usr/bin/env bash
# Checks that the shared query library cannot end or print in its host: it imports none of the
# functions and streams that print on the terminal or end the process, and it exports nothing
# but the vexil_* functions of include/vexil/ (the loader's _init/_fini and version nodes aside).
#
#   scripts/check_library_symbols.sh [--allow-assert] [path/to/libvexil_query.so]
#
# --allow-assert accepts __assert_fail, which a build without NDEBUG (Debug) imports through
# assert; Release and RelWithDebInfo builds must not. Default library: build/src/library/.
# Status 0 when the library is clean, 1 with one line per offending symbol, 2 on a usage error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
allow_assert=0
if [ "${1:-}" = --allow-assert ]; then
  allow_assert=1
  shift
fi
library=${1:-$root/build/src/library/libvexil_query.so}
if [ ! -f "$library" ]; then
  echo "check_library_symbols: no library at $library (build first)" >&2
  exit 2
fi

# Printing on the terminal and ending the process, by any of their names; fwrite, putc and
# fputc stay allowed (the builds write their files with them), their terminal streams do not.
banned='exit|_exit|_Exit|quick_exit|abort|printf|vprintf|puts|putchar|putchar_unlocked|fprintf|vfprintf|dprintf'
banned+='|vdprintf|fputs|fputs_unlocked|perror|psignal|err|errx|warn|warnx|verr|verrx|vwarn|vwarnx|error'
banned+='|error_at_line|stdout|stderr|_IO_2_1_stdout_|_IO_2_1_stderr_|__printf_chk|__fprintf_chk'
banned+='|__vfprintf_chk|__vprintf_chk|_ZSt4cout|_ZSt4cerr|_ZSt4clog|_ZSt5wcout|_ZSt5wcerr'
[ "$allow_assert" = 1 ] || banned+='|__assert_fail|__assert_perror_fail'

status=0
# Imports: nm prints "U name@VERSION"; the version goes before the name is compared.
while read -r name; do
  echo "libvexil_query imports $name" >&2
  status=1
done < <(nm -D --undefined-only "$library" | awk '{print $NF}' | sed 's/@.*//' | grep -E -x "$banned" || true)

# Exports: every defined dynamic symbol but the absolute version nodes (type A) and the
# loader's entry points must be one of ours.
while read -r name; do
  echo "libvexil_query exports $name" >&2
  status=1
done < <(nm -D --defined-only "$library" | awk '$2 != "A" {print $NF}' | sed 's/@.*//' |
  grep -v -E -x 'vexil_[A-Za-z0-9_]*|_init|_fini' || true)

if [ "$status" = 0 ]; then
  echo "check_library_symbols: $(basename "$library") imports no printing or ending function and exports only vexil_*"
fi
exit "$status"
