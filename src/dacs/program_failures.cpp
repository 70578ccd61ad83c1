// The failures of the list module as a program reports them: the message on standard error, then
// the end of the program with the module's status (1 for memory and writes, 3 for a list that
// cannot be read). Linked into every executable that uses the module (src/dacs/CMakeLists.txt),
// never into the query library, where the module's functions return their failure instead.
#include <stdio.h>
#include <stdlib.h>

#include "dacs/basics.h"

namespace {

[[noreturn]] void end_program(const char* message, int status) {
  fputs(message, stderr);
  exit(status);
}

// Installed before main, so that even a static constructor's list sees it.
[[maybe_unused]] const bool installed = (dacs_failure_hook = &end_program, true);

}  // namespace
