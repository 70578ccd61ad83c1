/*
 * The lock of a structure directory: "vexil.lock" in it, held with flock for a whole run of
 * the build program, so that a second build of the same directory is refused while one runs
 * instead of mixing its files with the first one's. While a build of k_val has not written its
 * manifest, the lock file says "building k<k_val>"; once the structure is complete it is
 * emptied. The file itself stays, so a reader can tell the leftovers of a build that was
 * stopped (the lock file names its k) from a structure written before manifests (no mention).
 */
#ifndef VEXIL_BUILD_LOCK_H
#define VEXIL_BUILD_LOCK_H

#include <cstdint>

/* The held lock of one directory. */
typedef struct _build_lock {
  int fd; /* the open lock file, -1 when not held */
} build_lock;

/* Formats "<dir>/vexil.lock" into buf (PATH_BUFFER_SIZE chars). */
void format_lock_file_name_in(char* buf, const char* dir);
/* Takes the lock of dir without waiting and marks a build of k_val as started.
 * @return 0; EWOULDBLOCK when another process holds it; another errno value when the lock file
 * cannot be created or written (a link or a special file in its place is refused). */
int acquire_build_lock(build_lock* lock, const char* dir, uint32_t k_val);
/* Marks the build of the lock as complete (its manifest is written). @return 0 or an errno value. */
int mark_build_complete(build_lock* lock);
/* Releases the lock; accepts a lock that is not held. */
void release_build_lock(build_lock* lock);
/* Whether a build of k_val in dir started and has not completed: it runs now, or it stopped
 * before writing its manifest. */
bool build_unfinished(const char* dir, uint32_t k_val);

#endif
