/*
 * Atomic replacement of a structure: a build goes into a staging directory beside OUT
 * ("<OUT>.vx-<pid>-XXXXXX", on OUT's file system) and is put in OUT's place only once complete,
 * so that at every moment OUT holds the old structure or the new one whole, a tree directory or
 * a compact file on either side.
 *
 * The swap is renameat2(RENAME_EXCHANGE): the new structure takes OUT's name and the old one the
 * staging name in one step, and the staging directory is then removed. Where the file system
 * refuses the exchange, OUT is first renamed into the staging directory (as "old") and the new
 * structure renamed into place: the staging directory is then the journal of the swap, and a
 * later build into OUT finds it (its owner's pid no longer runs) and renames "old" back when OUT
 * is missing. A directory OUT keeps the user's files, those of the trees of other k among them:
 * they are hard-linked into the new directory before the swap (a subdirectory is refused, as
 * nothing would keep it whole). Only the lock and the files of the k built go (of every k
 * with VEXIL_REPLACE_EVERY_K, as vx does: its OUT is one structure). A compact file
 * takes the place of a directory only when it holds nothing but tree structures.
 *
 * This module owns the process's one current staging path, so that a signal handler can remove
 * it (remove_staging_on_signal). Nothing here prints or exits.
 */
#ifndef VEXIL_BUILDER_ATOMIC_INSTALL_H
#define VEXIL_BUILDER_ATOMIC_INSTALL_H

#include <string>

#include "vexil/build.h"

/* Where a failure of build_and_install happened. */
enum { INSTALL_STAGE_CHECK = 0, INSTALL_STAGE_BUILD = 1, INSTALL_STAGE_INSTALL = 2 };

/* Whether `name` is a file a tree build writes into its directory, under its temporary name too
 * (vexil.lock, k<k>_data.dat, k<k>_order.dat, k<k>_manifest.json, k<k>_metadata.json,
 * k<k>_Max_<b>.dat, k<k>_Min_<b>.dat, each maybe followed by .<pid>.tmp; overview_<n>.vxc, each
 * maybe followed by the compact writer's .partXXXXXX). */
bool is_tree_file(std::string name);
/* The k of such a file (the names of tree/tree_files.h), 0 for vexil.lock and the overview
 * levels (which every tree build replaces), -1 for a name that is none of them. */
int tree_file_k(std::string name);

/* Whether the directory dir holds only files of tree structures (or nothing). */
bool holds_only_structure_files(const std::string& dir);

/* Removes the staging directories of out whose owner no longer runs; one holding the old
 * structure of an interrupted swap ("old") is renamed back to out first when out is missing. */
void clean_stale_staging(const std::string& out);

/* Builds raster into a fresh staging directory beside out_path and installs it there, as
 * vexil_build_typed_replace does (vexil/build.h). *stage says where a failure happened; the message
 * names out_path, never the staging path. @return a vexil status. */
int build_and_install(const vexil_typed_raster_view* raster, const char* out_path, const vexil_build_options* options,
                      const char* source_path, int flags, int* stage, vexil_error* error);

/* Async-signal-safe: removes the current staging directory, if any, after renaming an old
 * structure in it back to OUT (an interrupted fallback swap). For a handler of SIGINT, SIGTERM
 * and SIGHUP, which then re-raises the signal. */
void remove_staging_on_signal(void);

/* Test hook: sends the process SIGKILL when the environment variable VEXIL_TEST_KILL_AT_STEP is
 * `step` (another signal when it is "<step>:<signal number>"), so that a test can stop an
 * install at each of its steps. Steps: 1 staging directory made, 2 structure built, 3 the user's
 * files linked into it, 4 swapped (or, without the exchange, OUT moved into the staging
 * directory), 5 the new structure renamed into place (without the exchange). An export: 1 every
 * file written, 1 + i after the i-th rename. */
void stop_at_test_step(int step);

#endif
