/*
 * Runs a program as a child process in a given working directory and collects its standard
 * output, standard error and exit status, for tests that check a program from the outside.
 */
#ifndef VEXIL_TESTS_PROCESS_RUNNER_H
#define VEXIL_TESTS_PROCESS_RUNNER_H

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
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
};

// Runs argv[0] with the given arguments in `dir`; stdout and stderr go to files in `dir`.
inline process_result run_process(const std::string& dir, const std::vector<std::string>& argv,
                                  const process_options& options = process_options()) {
  const std::string out_path = dir + "/.stdout";
  const std::string err_path = dir + "/.stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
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
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  process_result result;
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.out = read_whole_file(out_path);
  result.err = read_whole_file(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return result;
}

#endif
