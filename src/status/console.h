/*
 * The console of the programs, seen from the shared code. The build stages and loaders that
 * vexil, read_structure and the tools share with the query library write their trace lines and
 * reasons here, never on stdout or stderr themselves: a program installs its console (the object
 * of src/programs/program_console.cpp, linked into every executable of the tree) and they come out
 * exactly as the programs always printed them; inside libvexil_query no console is installed, so
 * nothing is printed and nothing ends the host. Either way the last reason written on the
 * "standard error" stream is kept per thread, so that the library can hand it to its caller.
 * Header only, so that every library compiles it in and depends on no object for it.
 */
#ifndef VEXIL_STATUS_CONSOLE_H
#define VEXIL_STATUS_CONSOLE_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

enum console_stream { CONSOLE_OUT = 1, CONSOLE_ERR = 2 };

/* A program's console: write prints text on the stream as is; end ends the program with status. */
typedef struct _console_hooks {
  void (*write)(int stream, const char* text);
  void (*end)(int status);
} console_hooks;

/* The installed console; NULL (the library's case) prints nothing and ends nothing. */
inline const console_hooks* console_program = nullptr;

/* Longest reason kept per thread (a vexil_error message is shorter still). */
constexpr size_t CONSOLE_REASON_SIZE = 512;
/* The thread's last reason written on CONSOLE_ERR, without its trailing newline. */
inline thread_local char console_reason[CONSOLE_REASON_SIZE] = {0};

/* Formats into a stack buffer, or a heap one for a longer line (trace lines are short); hands the
 * text to the console and keeps it as the reason when it goes to CONSOLE_ERR. */
inline void console_vwrite(int stream, const char* format, va_list args) {
  char small[1024];
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  const char* text = small;
  char* large = nullptr;
  if (length >= static_cast<int>(sizeof small)) {
    large = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (large != nullptr) {
      std::vsnprintf(large, static_cast<size_t>(length) + 1, format, again);
      text = large;
    }
  }
  va_end(again);
  if (length >= 0) {
    if (stream == CONSOLE_ERR) {
      // A reason longer than the buffer is cut (it is one line of a message).
      size_t n = std::strlen(text);
      if (n >= sizeof console_reason) n = sizeof console_reason - 1;
      std::memcpy(console_reason, text, n);
      console_reason[n] = '\0';
      while (n > 0 && (console_reason[n - 1] == '\n' || console_reason[n - 1] == ' ')) console_reason[--n] = '\0';
    }
    if (console_program != nullptr) console_program->write(stream, text);
  }
  std::free(large);
}

/* printf on the program's standard output. */
__attribute__((format(printf, 1, 2))) inline void console_out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  console_vwrite(CONSOLE_OUT, format, args);
  va_end(args);
}

/* printf on the program's standard error; the text becomes the thread's reason. */
__attribute__((format(printf, 1, 2))) inline void console_err(const char* format, ...) {
  va_list args;
  va_start(args, format);
  console_vwrite(CONSOLE_ERR, format, args);
  va_end(args);
}

/* Set with a reason that is an allocation failure (console_err_memory); cleared with the reason. */
inline thread_local bool console_out_of_memory = false;

/* console_err for a failed allocation: the library's caller then hears VEXIL_ERROR_MEMORY. */
__attribute__((format(printf, 1, 2))) inline void console_err_memory(const char* format, ...) {
  va_list args;
  va_start(args, format);
  console_vwrite(CONSOLE_ERR, format, args);
  va_end(args);
  console_out_of_memory = true;
}

/* Ends a program with status where it always ended; returns in the library (the caller then
 * returns its failure status). */
inline void console_end(int status) {
  if (console_program != nullptr) console_program->end(status);
}

/* Forgets the thread's reason (before a call whose reason is wanted). */
inline void console_clear_reason() {
  console_reason[0] = '\0';
  console_out_of_memory = false;
}

#endif
