/*
 * Reserves a temporary name beside the target, then moves the finished set of files into place by
 * renaming. The begin method derives the directory, stem and prefix that the others rely on, so it
 * has to come first. Sidecars are not recorded as they appear: a scan for the prefix finds them.
 * Once temporary_ is cleared, by commit or abandon, the destructor's abandon has nothing to do.
 */
#include "vx/staged_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "builder/atomic_install.h"

namespace {

// What follows a target's stem in its temporary names, before the pid.
constexpr const char* TEMPORARY_MARK = "~vx";
constexpr int NAME_ATTEMPTS = 100;

// A directory that cannot be opened gives an empty list, the same as one with no matches.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  for (const struct dirent* e; (e = readdir(d)) != nullptr;) names.push_back(e->d_name);
  closedir(d);
  return names;
}

bool starts_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The pid in "<stem>~vx<pid>_...", or 0 when name is not one of stem's temporary names.
long owner_of(const std::string& name, const std::string& stem) {
  const std::string mark = stem + TEMPORARY_MARK;
  if (!starts_with(name, mark)) return 0;
  // With stem "scene", "scene~vx412_0a1b2c.tif" gives 412, while "scene~vx412.tif" gives 0 for
  // want of the underscore. The bound on pid stops the loop before overflow; digits left over then
  // also give 0.
  long pid = 0;
  size_t at = mark.size();
  while (at < name.size() && name[at] >= '0' && name[at] <= '9' && pid < 1L << 30) pid = pid * 10 + (name[at++] - '0');
  return at < name.size() && name[at] == '_' ? pid : 0;
}

}  // namespace

bool staged_output::begin(const std::string& target, std::string* why) {
  const size_t slash = target.rfind('/');
  // For "out/scene.tif" this leads to "out", "scene" and ".tif". A name whose only dot comes
  // first, such as ".scene", is all stem.
  dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  stem_ = name.substr(0, name.size() - extension.size());
  for (const std::string& n : names_in(dir_)) {
    const long pid = owner_of(n, stem_);
    // Signal 0 only tests for the process. ESRCH alone proves it gone, since EPERM means it runs
    // under another user. This process's own files may belong to another live object.
    if (pid > 0 && pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      unlink((dir_ + "/" + n).c_str());
    }
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < NAME_ATTEMPTS; attempt++) {
    char nonce[24];
    std::snprintf(nonce, sizeof nonce, "%06llx", static_cast<unsigned long long>(now + attempt) & 0xFFFFFFull);
    prefix_ = stem_ + TEMPORARY_MARK + std::to_string(getpid()) + "_" + nonce;
    const std::string path = dir_ + "/" + prefix_ + extension;
    // The mode a plain fopen would give, so the file renamed into place has the usual one.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Only the name is reserved here; the writer opens it again by path.
      close(fd);
      temporary_ = path;
      return true;
    }
    // Only a taken name is worth another attempt, which changes the nonce.
    if (errno != EEXIST) break;
  }
  *why = std::strerror(errno);
  prefix_.clear();
  return false;
}

std::vector<std::string> staged_output::staged_names(const std::vector<std::string>& written) const {
  std::vector<std::string> names;
  for (const std::string& path : written) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (starts_with(name, prefix_)) names.push_back(name);
  }
  // Sidecars written when the dataset closed (.aux.xml) are not in the driver's list.
  for (const std::string& n : names_in(dir_)) {
    if (starts_with(n, prefix_)) names.push_back(n);
  }
  // A file can be both in the driver's list and in the directory scan, and a second rename of it
  // would fail.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool staged_output::commit(const std::vector<std::string>& written, std::string* why) {
  if (temporary_.empty()) return false;
  const std::string main = temporary_.substr(dir_.size() + 1);
  std::vector<std::string> names = staged_names(written);
  // The main file last: until it is renamed, the target is the old one.
  names.erase(std::remove(names.begin(), names.end(), main), names.end());
  names.push_back(main);
  stop_at_test_step(1);
  int step = 1;
  for (const std::string& n : names) {
    const std::string from = dir_ + "/" + n;
    // Cutting the prefix turns "scene~vx412_0a1b2c.tif.aux.xml" into "scene.tif.aux.xml".
    const std::string to = dir_ + "/" + stem_ + n.substr(prefix_.size());
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      *why = "cannot rename " + from + " to " + to + " (" + std::strerror(errno) + ")";
      abandon();
      return false;
    }
    stop_at_test_step(++step);
  }
  temporary_.clear();
  return true;
}

void staged_output::abandon() {
  if (temporary_.empty()) return;
  for (const std::string& n : staged_names({})) unlink((dir_ + "/" + n).c_str());
  temporary_.clear();
}
