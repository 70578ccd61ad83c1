/*
 * What the files of the atomic install share inside src/builder: the names in a staging
 * directory, the current staging path a signal handler removes, and the phase of its swap,
 * which says whether OUT's old structure sits in the staging directory and must go back first.
 */
#ifndef VEXIL_BUILDER_STAGING_STATE_H
#define VEXIL_BUILDER_STAGING_STATE_H

#include <string>

/* A staging directory is "<OUT>" STAGING_INFIX "<pid>-XXXXXX". */
constexpr const char* STAGING_INFIX = ".vx-";
/* In it: the structure being built, and OUT's old structure during a swap without exchange. */
constexpr const char* BUILT_NAME = "structure";
constexpr const char* OLD_NAME = "old";

/* Phases of the current staging directory. */
enum {
  STAGING_NONE = 0,     /* none, or nothing a signal handler must do */
  STAGING_BUILDING = 1, /* it holds nothing of the user's: removed whole */
  STAGING_OLD_MOVED = 2 /* OUT's old structure may be in it as OLD_NAME: renamed back first */
};

/* path without the slashes that end it ("/" stays). */
std::string strip_trailing_slashes(std::string path);
/* Renames from to to only when to does not exist. @return 0, or -1 with errno (EEXIST). */
int rename_without_replacing(const char* from, const char* to);
/* Removes path, a file or a directory of files and directories (three levels). */
void remove_path(const std::string& path);
/* Records the current staging directory of a build into out (for remove_staging_on_signal). */
void set_current_staging(const std::string& staging, const std::string& out);
/* Sets the phase of the current staging directory (kept at STAGING_NONE when there is none). */
void set_staging_phase(int phase);
/* Forgets the current staging directory (it is removed). */
void clear_current_staging();

#endif
