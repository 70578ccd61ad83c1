/*
 * The build stages of the tree, as the vexil program and the build library (src/builder) drive
 * them: the band order, the two grouping strategies, the files of the irregular structure and the
 * manifest of a finished build.
 *
 * Stages return an int status: 0 success, 1 most failures. A stage that fails has printed its
 * message and stops at once, so that nothing of what would have followed is printed or written;
 * its callers only release what they hold and pass the status on. A DACs list file that cannot
 * be read gives status 3 after loadFT's "Reading error%d".
 */
#ifndef VEXIL_BUILD_STAGES_H
#define VEXIL_BUILD_STAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "tree/band_reader.h"
#include "tree/tree.h"

/* Status of a build whose band_done callback (tree.h) asked it to stop; vexil never sets one. */
constexpr int BUILD_STOPPED = 4;

/* ---- band_order.cpp --------------------------------------------------------------------------- */

/* Appends 0 ... nz - 1 to my_vector (empty on entry) and shuffles it, seeding rand with the
 * current time. @return 0. */
int32_t shuffle_array(int32_t nz, std::vector<uint16_t>& my_vector);
/* The same with a given seed. */
int32_t shuffle_array_seeded(int32_t nz, std::vector<uint16_t>& my_vector, unsigned seed);
/* Comparator: true when a.data > b.data (false when either is NaN). */
bool sort_bands(const reorder& a, const reorder& b);
/* Writes the band order as nz little-endian uint16 into fname. @return 0, or 1 on failure. */
int write_band_order(const char* fname, const std::vector<uint16_t>& order);

/* ---- regular_build.cpp ------------------------------------------------------------------------ */

/* Builds every band with regular grouping (every tau-th band a snapshot), writes the data
 * file, "len.txt" and the dumps, checks every cell when asked, prints both totals.
 * vector_old / vector_new: tau band buffers each. @return 0, or 1 when a file cannot be written or
 * a band of the raster cannot be read (the build stops there). */
int regular_grouping_build(kdata* kd, const char* raster_file, uint16_t** vector_old, int32_t** vector_new,
                           char get_cell_checking);
/* The same with the bands from `source`, the files in structure_dir_of(kd); a quiet build
 * (kd->quiet) writes neither len.txt nor the dumps. @return also BUILD_STOPPED. */
int regular_grouping_build(kdata* kd, const band_source* source, uint16_t** vector_old, int32_t** vector_new,
                           char get_cell_checking);

/* ---- irregular_build.cpp ---------------------------------------------------------------------- */

/* Band just before curr_pos in my_vector (prev_index nonzero) or the nearest earlier band
 * whose snapshot flag is set (prev_index 0); -1 when there is none or curr_pos is absent. */
int32_t get_prev_snapshot_random(const sB_data* sB, const std::vector<uint16_t>& my_vector, uint16_t nz,
                                 int32_t curr_pos, int8_t prev_index);
/* Largest band number below curr_pos whose snapshot flag is set, or -1. */
int32_t get_prev_snapshot(const sB_data* sB, int32_t curr_pos);
/* Chooses band by band, in the order given, between a snapshot and the encodings against
 * earlier snapshots, keeping the cheapest in the final arrays. vector_old / vector_new: at
 * least 3 band buffers each. @return 0, or 1 when a list file cannot be written or a band of the
 * raster cannot be read (the build stops there). */
int irregular_grouping_build(kdata* kd, const char* raster_file, uint16_t** vector_old, int32_t** vector_new,
                             const std::vector<uint16_t>& order);
/* The same with the bands from `source`, the files in structure_dir_of(kd). @return also
 * BUILD_STOPPED. */
int irregular_grouping_build(kdata* kd, const band_source* source, uint16_t** vector_old, int32_t** vector_new,
                             const std::vector<uint16_t>& order);

/* ---- irregular_output.cpp --------------------------------------------------------------------- */

/* Writes the irregular structure from the final arrays, prints its sizes, reads it back,
 * checks every cell when asked (buffers 3 of vector_old / vector_new) and prints the report.
 * @return 0, 1 when a file cannot be written or read back, or 3 when a Max list cannot be loaded. */
int write_irregular_structure(kdata* kd, const char* raster_file, uint16_t** vector_old, int32_t** vector_new,
                              const std::vector<uint16_t>& order, char get_cell_checking);
/* First half of the above: writes the data file, the band order file and every band's Max and
 * Min file from the final arrays into structure_dir_of(kd), and prints their sizes on disk
 * (unless kd->quiet). @return 0, or 1. */
int write_irregular_files(kdata* kd, const std::vector<uint16_t>& order);
/* Second half: reads the data file back, checks every cell when asked and prints the report.
 * @return 0, 1 after "Reading error" or another message, or 3 after "Reading error%d" when a Max
 * list cannot be loaded (the number as loadFT gives it). */
int read_back_irregular_structure(kdata* kd, const char* raster_file, uint16_t** vector_old, int32_t** vector_new,
                                  const std::vector<uint16_t>& order, char get_cell_checking);

/* ---- build_manifest.cpp ------------------------------------------------------------------- */

/* Writes the manifest of the structure just built in STRUCTURE_DIR: geometry, grouping, sample
 * type, the raster, the band order (processing order; the natural one for a regular build) and
 * the size and XXH64 of its data file, order file (irregular) and every Max and Min file.
 * @return 0, or 1 after "Error: Cannot read file <name>\n" or "Error: Cannot write file <name>\n",
 * with errno the reason. */
int write_build_manifest(const kdata* kd, bool irregular, const char* raster_file, const std::vector<uint16_t>& order);
/* The same into `dir`, for a raster recorded as raster_name of raster_size bytes, with the files
 * more_files of dir (names in dir) recorded after those of the structure. */
int write_build_manifest_in(const kdata* kd, bool irregular, const char* dir, const std::string& raster_name,
                            uint64_t raster_size, const std::vector<uint16_t>& order,
                            const std::vector<std::string>& more_files);

#endif
