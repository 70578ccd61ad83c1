/*
 * Runs a program as a child process in a given working directory and collects its standard
 * output, standard error and exit status, for tests that check a program from the outside.
 *
 * A test can also hold the child at its first write to standard error, change the child's files
 * while it waits there, then let it go on: standard error is then a pipe that is already full
 * when the child starts. Once start-up is over, the first thing the builds of vexil write to
 * standard error is the line of their first band, before they read it, so a raster can be cut
 * after start-up has checked its size and before any band of it is read, without a race.
 */
#ifndef VEXIL_TESTS_PROCESS_RUNNER_H
#define VEXIL_TESTS_PROCESS_RUNNER_H

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

struct process_result {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

inline std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the child gets besides its arguments.
struct process_options {
  std::string stdin_path;          // file given as standard input (empty: /dev/null)
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored (-1: no limit)
  std::string stdout_path;         // file given as standard output, e.g. /dev/full (empty: collected)
  unsigned timeout_seconds = 0;    // the child is killed by SIGALRM after that long (0: never)
  // When set: runs while the child is held at its first write to standard error (see above).
  std::function<void()> while_stderr_held;
};

// A pipe whose buffer is already full: a writer blocks until the reader makes room. @return
// the bytes of filler written, or -1 when the pipe cannot be made.
inline long fill_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  fcntl(fds[1], F_SETPIPE_SZ, 4096);  // the smallest buffer: as little filler as possible
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const char filler[512] = {0};
  long total = 0;
  for (;;) {
    const ssize_t n = write(fds[1], filler, sizeof filler);
    if (n > 0) total += n;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0 && errno != EAGAIN && errno != EINTR) {
      close(fds[0]);
      close(fds[1]);
      return -1;
    }
  }
  // A partial chunk may fit the last page; then nothing more fits at all.
  while (write(fds[1], filler, 1) == 1) total++;
  fcntl(fds[1], F_SETFL, 0);  // the child writes blocking, as on any standard error
  return total;
}

// Runs argv[0] with the given arguments in `dir`; stdout and stderr go to files in `dir`.
inline process_result run_process(const std::string& dir, const std::vector<std::string>& argv,
                                  const process_options& options = process_options()) {
  const std::string out_path = options.stdout_path.empty() ? dir + "/.stdout" : options.stdout_path;
  const std::string err_path = dir + "/.stderr";
  int held[2] = {-1, -1};
  const long filler = options.while_stderr_held ? fill_pipe(held) : 0;
  if (filler < 0) return process_result();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (options.timeout_seconds > 0) alarm(options.timeout_seconds);
    const std::string in_path = options.stdin_path.empty() ? "/dev/null" : options.stdin_path;
    const int in = open(in_path.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) _exit(126);
    if (options.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                                   static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = held[1] >= 0 ? held[1] : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  process_result result;
  if (held[0] >= 0) {
    close(held[1]);
    if (pid > 0) options.while_stderr_held();
    // Everything after the filler is the child's, up to its end.
    std::string all;
    char chunk[4096];
    for (ssize_t n; (n = read(held[0], chunk, sizeof chunk)) != 0;) {
      if (n > 0) all.append(chunk, static_cast<size_t>(n));
      if (n < 0 && errno != EINTR) break;
    }
    close(held[0]);
    result.err = all.size() > static_cast<size_t>(filler) ? all.substr(static_cast<size_t>(filler)) : "";
  }
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (options.stdout_path.empty()) {
    result.out = read_whole_file(out_path);
    unlink(out_path.c_str());
  }
  if (held[0] < 0) {
    result.err = read_whole_file(err_path);
    unlink(err_path.c_str());
  }
  return result;
}

#endif
