/*
 * The progress bar of a build on standard error: the steps done (bands of a tree, units of a
 * compact file: the bar names which), MB/s of the source's raw samples, time left,
 * redrawn in place. Drawn only on a terminal unless asked for; a redraw comes at most every
 * tenth of a second, and the last one always.
 */
#ifndef VX_PROGRESS_BAR_H
#define VX_PROGRESS_BAR_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

class progress_bar {
 public:
  /* `total_bytes`: the source's raw bytes that the whole build stands for; `steps`: the word for
   * what the build counts ("bands", "units"). */
  progress_bar(std::FILE* out, bool shown, uint64_t total_bytes, std::string steps);
  /* What the build library calls after each unit (vexil_progress_callback). */
  static int report(void* self, uint64_t done, uint64_t total);
  /* Ends the bar's line, when one was drawn. */
  void finish();

  /* The bar's text for `done` of `total` after `seconds`. */
  static std::string render(uint64_t done, uint64_t total, double seconds, uint64_t total_bytes,
                            const std::string& steps);

 private:
  std::FILE* out_;
  bool shown_;
  bool drawn_ = false;
  uint64_t total_bytes_;
  std::string steps_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

#endif
