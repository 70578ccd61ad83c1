/*
 * Draws a build's progress as one line of text that is overwritten in place. The build calls the
 * static report with the bar as an untyped pointer; report limits how often it draws and leaves
 * the text to render, which depends only on its arguments. finish must come last, to end the open
 * line.
 */
#include "vx/progress_bar.h"

#include <cmath>
#include <utility>

namespace {

constexpr int BAR_WIDTH = 30;
constexpr double REDRAW_SECONDS = 0.1;

std::string format_duration(double seconds) {
  const long s = static_cast<long>(std::lround(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

progress_bar::progress_bar(std::FILE* out, bool shown, uint64_t total_bytes, std::string steps)
    : out_(out),
      shown_(shown),
      total_bytes_(total_bytes),
      steps_(std::move(steps)),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

std::string progress_bar::render(uint64_t done, uint64_t total, double seconds, uint64_t total_bytes,
                                 const std::string& steps) {
  // A total of 0 counts as complete. done must not exceed total, or the count of dots below would
  // go negative.
  const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  // Rounded down: 45 of 100 gives 13.5, so 13 marks and 17 dots, and the bar is full only at the
  // end.
  const int filled = static_cast<int>(fraction * BAR_WIDTH);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(BAR_WIDTH - filled), '.');
  // The rate counts the source's bytes behind the steps done, whatever a step stands for.
  const double mb = fraction * static_cast<double>(total_bytes) / 1e6;
  char text[160];
  // Assumes a steady pace: a quarter done after 10 seconds leaves 10 * (4 - 1) = 30, shown as
  // 0:30.
  const std::string left = done == 0 || seconds <= 0 ? "?" : format_duration(seconds * (1.0 / fraction - 1.0));
  std::snprintf(text, sizeof text, "[%s] %llu/%llu %s  %.1f MB/s  %s left", bar.c_str(),
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), steps.c_str(),
                seconds > 0 ? mb / seconds : 0.0, left.c_str());
  return text;
}

int progress_bar::report(void* self, uint64_t done, uint64_t total) {
  progress_bar* bar = static_cast<progress_bar*>(self);
  if (!bar->shown_) return 0;
  const auto now = std::chrono::steady_clock::now();
  // The first call and the final one are drawn whatever the time since the last redraw.
  if (done != total && std::chrono::duration<double>(now - bar->last_).count() < REDRAW_SECONDS && bar->drawn_)
    return 0;
  bar->last_ = now;
  const double seconds = std::chrono::duration<double>(now - bar->start_).count();
  // \r back to the line's start, the bar, then \033[K clears what a longer line left.
  std::fprintf(bar->out_, "\r%s\033[K", render(done, total, seconds, bar->total_bytes_, bar->steps_).c_str());
  std::fflush(bar->out_);
  bar->drawn_ = true;
  return 0;
}

void progress_bar::finish() {
  if (drawn_) std::fputc('\n', out_);
  // Cleared so that a second call adds no empty line.
  drawn_ = false;
}
