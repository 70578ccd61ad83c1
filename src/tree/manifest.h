/*
 * The manifest of a structure, "k<k>_manifest.json" beside its files: what was built (format,
 * program version, grouping, geometry, sample type, the raster it came from, the band order)
 * and, for every file of the structure, its name, size and XXH64 checksum. A build writes it
 * last, so a structure with a manifest is complete; readers take the geometry from it and
 * check the files against it before using them.
 *
 * The manifest names files of its own directory only: a name with a path separator, "." or
 * ".." is refused when it is read.
 */
#ifndef VEXIL_MANIFEST_H
#define VEXIL_MANIFEST_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

/* The format name and version a manifest declares. */
constexpr const char* MANIFEST_FORMAT = "vexil-tree-structure";
constexpr uint32_t MANIFEST_FORMAT_VERSION = 1;

/* One file of a structure as the manifest records it. */
typedef struct _manifest_file {
  std::string name; /* a file name in the manifest's directory */
  uint64_t size;    /* bytes */
  uint64_t xxh64;   /* XXH64 of the whole file, seed 0 */
} manifest_file;

/* What a manifest records. */
typedef struct _structure_manifest {
  std::string program_version;      /* version of the program that built it */
  bool irregular;                   /* grouping: irregular (true) or regular (false) */
  uint32_t delta;                   /* regular grouping: the group length; irregular: 0 */
  uint32_t nx, ny, nz;              /* columns, rows, bands of the raster */
  uint32_t k;                       /* arity */
  uint32_t tree_depth;              /* tree levels */
  uint32_t padded_side;             /* k^(tree_depth - 1) */
  bool is_signed;                   /* sample type: signed (3) or unsigned (2) 16-bit */
  std::string raster_name;          /* final path component of the raster file */
  uint64_t raster_size;             /* bytes of the raster file */
  std::vector<uint16_t> band_order; /* bands in processing order */
  std::vector<manifest_file> files; /* every file of the structure */
  bool sealed;                      /* read back: it carried its own checksum, and that matched */
} structure_manifest;

/* Formats "<dir>/k<k>_manifest.json" into buf (PATH_BUFFER_SIZE chars). */
void format_manifest_file_name_in(char* buf, const char* dir, uint32_t k_val);

/* XXH64 and size of the regular file `name`, streamed. @return 0, or an errno value. */
int checksum_file(const char* name, uint64_t* size, uint64_t* xxh64);

/* The manifest as JSON text on one line, ending with a newline; its last field is its own
 * checksum, "manifest_xxh64": XXH64 (seed 0) of the text with that field left out. */
std::string manifest_to_json(const structure_manifest& m);
/* Checks the manifest text's own checksum: *sealed true when it has one and it matches, false
 * when it has none (a manifest of an older build). @return 0, or 1 (damaged) with *why. */
int check_manifest_checksum(const std::string& text, bool* sealed, std::string* why);

/* Parses and checks JSON text: its checksum when it has one (a manifest without one may hold
 * only the keys older builds wrote), every key present with its type and range, the format name and
 * version ours, the geometry consistent, the band order a permutation, the file names plain.
 * @return 0, or 1 with *why saying what is wrong. */
int manifest_from_json(const std::string& text, structure_manifest* m, std::string* why);

/* Writes the manifest of k_val into dir under a temporary name and renames it into place.
 * @return 0, or an errno value. */
int write_manifest(const char* dir, uint32_t k_val, const structure_manifest& m);
/* Reads the manifest of k_val in dir. @return 0; -1 when there is none (*why empty); 1 when it
 * cannot be read or is not a manifest of ours, 2 when it is damaged: its text does not match its
 * own checksum, or it has none and a key that no manifest without one had (*why says how, without
 * "it is damaged"). m->sealed tells whether it had a checksum. */
int read_manifest(const char* dir, uint32_t k_val, structure_manifest* m, std::string* why);
/* Removes the manifest of k_val in dir, if any. @return 0, or an errno value. */
int remove_manifest(const char* dir, uint32_t k_val);

/* Fills m->files with the name, size and checksum of each of `names` in dir.
 * @return 0, or an errno value naming the first file that cannot be read in *failed. */
int record_files(const char* dir, const std::vector<std::string>& names, structure_manifest* m, std::string* failed);

/* Checks every file of m in dir: size first, then checksum. Writes one line to `report` per
 * file that is missing, of another size or another checksum. @return the number of such files. */
uint32_t verify_files(const char* dir, const structure_manifest& m, FILE* report, bool check_sums);

#endif
