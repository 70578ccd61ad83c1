// popcount: the one run-time check of the processor's popcount instruction.
#include "dacs/popcount.h"

#include <stdlib.h>
#include <string.h>

namespace {

bool detect() {
  const char* forced = getenv("VEXIL_PORTABLE_POPCOUNT");
  if (forced != nullptr && forced[0] != '\0' && strcmp(forced, "0") != 0) return false;
#if DACS_POPCOUNT_NEEDS_CHECK
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt") != 0;
#else
  return true;
#endif
}

}  // namespace

bool cpuHasPopcount() {
  static const bool has = detect();
  return has;
}
