/*
 * The console of vexil, read_structure, the tools and the tests: the text of src/status/console.h
 * goes to stdout or stderr unchanged (stdout buffered as printf's, stderr as fprintf's), and an
 * end asked for by the shared code is exit with its status. Linked into every executable that
 * uses the core (src/programs/CMakeLists.txt), never into the query library.
 */
#include <cstdio>
#include <cstdlib>

#include "status/console.h"

namespace {

void write_text(int stream, const char* text) { std::fputs(text, stream == CONSOLE_ERR ? stderr : stdout); }

[[noreturn]] void end_program(int status) { std::exit(status); }

const console_hooks program_hooks = {&write_text, &end_program};

// Installed before main, as the programs printed from their first line on.
[[maybe_unused]] const bool installed = (console_program = &program_hooks, true);

}  // namespace
