/*
 * The files of one raster written by vx, staged: they are written under temporary names beside
 * the target ("<stem>~vx<pid>_<nonce><ext>", and whatever sidecar names a GDAL driver derives
 * from it, such as ENVI's .hdr or GDAL's .aux.xml), then renamed to the target's names only once
 * the whole set is written. A failed write leaves what was there and nothing else; a symbolic
 * link at the target is replaced, never written through. Temporary files of an earlier vx that
 * was killed (its pid no longer runs) are removed when the next write to the same target starts.
 */
#ifndef VX_STAGED_OUTPUT_H
#define VX_STAGED_OUTPUT_H

#include <string>
#include <vector>

class staged_output {
 public:
  staged_output() = default;
  ~staged_output() { abandon(); }
  staged_output(const staged_output&) = delete;
  staged_output& operator=(const staged_output&) = delete;

  /* Removes stale temporary files of target and creates the main temporary file (empty).
   * @return true, or false with *why (the system's reason). */
  bool begin(const std::string& target, std::string* why);
  /* The main temporary file to write the raster into. */
  const std::string& temporary() const { return temporary_; }
  /* Renames every staged file (`written`, as the driver lists its files, plus those named from
   * the temporary file in its directory) to its final name, the main file last.
   * @return true, or false with *why (what is left staged is removed). */
  bool commit(const std::vector<std::string>& written, std::string* why);
  /* Removes every staged file; nothing after a commit. */
  void abandon();

 private:
  // The staged files' names in dir_, the main one included.
  std::vector<std::string> staged_names(const std::vector<std::string>& written) const;

  std::string dir_;        // the target's directory, "." for none
  std::string stem_;       // the target's name without its extension
  std::string prefix_;     // what every staged name starts with: stem_ + "~vx<pid>_<nonce>"
  std::string temporary_;  // dir_ + "/" + prefix_ + extension, "" when none is staged
};

#endif
