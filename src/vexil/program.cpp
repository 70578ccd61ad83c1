#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexil/driver.h"
#include "vexil/geometry.h"
#include "vexil/structure_files.h"
#include "vexil/vexil.h"
#include "vexil/working_state.h"

namespace {

// Exit statuses of the early failures.
constexpr int STATUS_FAILURE = 1;
constexpr int STATUS_TABLE_ALLOCATION = 254;
constexpr int STATUS_INPUT_FILE = 255;

// Longest band side: a tree over a larger band has more nodes than 32-bit list indexes reach,
// whatever k_val (a side of 65536 pads to at least 65536 x 65536 cells).
constexpr uint32_t MAX_BAND_SIDE = 65535;

// The band buffers and query positions the program owns for the whole run.
struct run_buffers {
  uint32_t count = 0;
  uint16_t** vector_old = nullptr;
  int32_t** vector_new = nullptr;
};

void release_band_buffers(run_buffers* b) {
  for (uint32_t i = 0; i < b->count; i++) {
    if (b->vector_new != nullptr) free(b->vector_new[i]);
    if (b->vector_old != nullptr) free(b->vector_old[i]);
  }
  free(b->vector_new);
  free(b->vector_old);
  b->vector_new = nullptr;
  b->vector_old = nullptr;
}

void release_vector_new_2(kdata* kd) {
  if (kd->vector_new_2 == nullptr) return;
  for (uint32_t i = 0; i < kd->tau; i++) free(kd->vector_new_2[i]);
  free(kd->vector_new_2);
  kd->vector_new_2 = nullptr;
}

// Refuses arguments that cannot be processed. @return 0, or the exit status after a message.
int check_arguments(const kdata& kd, char build_type) {
  if (kd.k_val < 2) {
    fprintf(stderr, "Error: [k_val] must be at least 2 (got %u).\n", kd.k_val);
    return STATUS_FAILURE;
  }
  if (kd.nz == 0 || kd.ny == 0 || kd.nx == 0) {
    fprintf(stderr, "Error: [nz], [ny] and [nx] must be at least 1 (got %u, %u, %u).\n", kd.nz, kd.ny, kd.nx);
    return STATUS_FAILURE;
  }
  if (kd.nz > MAX_BANDS) {
    fprintf(stderr, "Error: [nz] must be at most %u bands (got %u).\n", MAX_BANDS, kd.nz);
    return STATUS_FAILURE;
  }
  if (kd.ny > MAX_BAND_SIDE || kd.nx > MAX_BAND_SIDE) {
    // Also what a negative size becomes once narrowed to 32 bits.
    fprintf(stderr, "Error: [ny] and [nx] must be at most %u (got %u, %u); no larger band fits a tree.\n",
            MAX_BAND_SIDE, kd.ny, kd.nx);
    return STATUS_FAILURE;
  }
  if (kd.nx == 1 && kd.ny == 1) {
    fprintf(stderr, "Error: a band of 1 x 1 cells cannot be subdivided; [ny] or [nx] must be at least 2.\n");
    return STATUS_FAILURE;
  }
  if (build_type == 0 && kd.tau == 0) {
    fprintf(stderr, "Error: [delta] must be at least 1 for the regular-grouping build.\n");
    return STATUS_FAILURE;
  }
  // delta buffers are allocated (and delta + 1 slots) unless the irregular grouping replaces it.
  if (build_type != 1 && kd.tau > MAX_BANDS) {
    fprintf(stderr, "Error: [delta] must be at most %u (got %u).\n", MAX_BANDS, kd.tau);
    return STATUS_FAILURE;
  }
  return 0;
}

// A raster shorter than its announced size would be built from missing samples. A directory
// opens like a file on Linux and only its reads fail, so anything but a regular file is refused.
int check_raster_size(const char* raster_file, const kdata& kd) {
  struct stat st;
  if (stat(raster_file, &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(stderr, "\nRaster file is not a regular file: %s. ", raster_file);
    return STATUS_INPUT_FILE;
  }
  const uint64_t expected = static_cast<uint64_t>(kd.nz) * kd.ny * kd.nx * 2;
  const int64_t actual = get_file_size(raster_file);
  if (actual < 0) {
    fprintf(stderr, "\nCannot read raster file %s. ", raster_file);
    return STATUS_INPUT_FILE;
  }
  if (static_cast<uint64_t>(actual) < expected) {
    fprintf(stderr, "\nRaster file too short: %s holds %lld bytes, %u bands of %u x %u samples need %llu. ",
            raster_file, static_cast<long long>(actual), kd.nz, kd.ny, kd.nx,
            static_cast<unsigned long long>(expected));
    return STATUS_INPUT_FILE;
  }
  return 0;
}

// The builds write into ./data5/, which the program never creates.
int check_output_directory() {
  struct stat st;
  if (stat("./data5", &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "Error: the output directory \"./data5/\" does not exist; create it before a build.\n");
    return STATUS_FAILURE;
  }
  if (access("./data5", W_OK | X_OK) != 0) {
    fprintf(stderr, "Error: the output directory \"./data5/\" is not writable.\n");
    return STATUS_FAILURE;
  }
  return 0;
}

// Nodes of a complete tree of td levels, sum of k^(2j) for j < td; UINT64_MAX when that overflows.
uint64_t complete_tree_nodes(uint16_t k_val, int32_t td) {
  const uint64_t k2 = static_cast<uint64_t>(k_val) * k_val;
  uint64_t level = 1;
  uint64_t nodes = 0;
  for (int32_t j = 0; j < td; j++) {
    if (nodes > UINT64_MAX - level) return UINT64_MAX;
    nodes += level;
    if (j + 1 < td && level > UINT64_MAX / k2) return UINT64_MAX;
    level *= k2;
  }
  return nodes;
}

// Bytes that a build certainly writes, whatever the data: each slot it builds in is cleared
// over the capacity of a complete tree (vmax and vmin 4 bytes, t and eqB 1 byte, lmax and lmin
// 4 bytes per node), and each band buffer it reads into is filled (the raw band as uint16, the
// padded square as int32). The arrays are allocated zero-filled and cost nothing until then.
// `nodes` is at most UINT32_MAX, so nothing here overflows.
uint64_t bytes_written_by_build(const kdata& kd, uint64_t nodes, char build_type, char get_cell_checking) {
  uint64_t slots = 0;
  uint64_t buffers = 0;
  if (build_type == 0) {
    // Band b uses buffer and slot b mod delta; its trial snapshot uses slot delta.
    buffers = kd.tau < kd.nz ? kd.tau : kd.nz;
    slots = buffers + (kd.tau > 1 && kd.nz > 1 ? 1 : 0);
  } else if (build_type == 1) {
    // Every band is built in slot 0 and its first alternative in slot 1; the check reads into
    // buffer 3.
    slots = kd.nz > 1 ? 2 : 1;
    buffers = slots + (get_cell_checking != 0 ? 1 : 0);
  }
  const uint64_t side = kd.nx_new;
  const uint64_t per_slot = 18 * nodes;
  const uint64_t per_buffer = 4 * side * side + 2ull * kd.nx * kd.ny;
  return slots * per_slot + buffers * per_buffer;
}

// Refuses, before anything is allocated, a build that would exhaust the machine's memory only
// once it is under way. A tree beyond 32-bit list indexes is left to initialize, which refuses it.
int check_memory(const kdata& kd, char build_type, char get_cell_checking) {
  const uint64_t nodes = complete_tree_nodes(kd.k_val, kd.td);
  if (nodes > UINT32_MAX) return 0;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  const uint64_t available = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  const uint64_t needed = bytes_written_by_build(kd, nodes, build_type, get_cell_checking);
  if (needed <= available) return 0;
  fprintf(stderr,
          "Error: not enough memory: bands padded to %u x %u cells with k_val %u need at least %llu MiB, this "
          "machine has %llu MiB; use a larger [k_val] or smaller bands.\n",
          kd.nx_new, kd.nx_new, static_cast<unsigned>(kd.k_val), static_cast<unsigned long long>(needed >> 20),
          static_cast<unsigned long long>(available >> 20));
  return STATUS_FAILURE;
}

// Allocates a zeroed table of `count` buffers of `samples` entries each. @return 0, or
// STATUS_TABLE_ALLOCATION when the table fails and `row_status` (after the message) when a buffer does.
template <typename T>
int allocate_buffers(T*** table, uint32_t count, size_t samples, int row_status) {
  *table = static_cast<T**>(calloc(count, sizeof(T*)));
  if (*table == nullptr) return STATUS_TABLE_ALLOCATION;
  for (uint32_t i = 0; i < count; i++) {
    (*table)[i] = static_cast<T*>(calloc(samples > 0 ? samples : 1, sizeof(T)));
    if ((*table)[i] == nullptr) {
      fprintf(stderr, "\nError allocating memory. ");
      return row_status;
    }
  }
  return 0;
}

// Allocates the band buffers in their order. @return 0 or the exit status of the failure.
int allocate_band_buffers(run_buffers* b, kdata* kd) {
  const size_t q = kd->nx_new / kd->k_val;
  b->count = kd->tau;
  int status = allocate_buffers(&b->vector_old, kd->tau, static_cast<size_t>(kd->nx) * kd->ny, STATUS_TABLE_ALLOCATION);
  if (status == 0) {
    status = allocate_buffers(&b->vector_new, kd->tau, static_cast<size_t>(kd->nx_new) * kd->nx_new, STATUS_FAILURE);
  }
  if (status == 0) status = allocate_buffers(&kd->vector_new_2, kd->tau, q * q, STATUS_FAILURE);
  return status;
}

// Reads the positions and runs the query run the build selects. @return the exit status.
int run_final_phase(kdata* kd, char build_type, const std::vector<uint16_t>& order, const char* raster_file,
                    const char* prog_dir, const char* prog_file_name) {
  printf("Getting random numbers from files....\n");
  std::vector<uint32_t> nx_random(NUM_OF_ITERATIONS, 0);
  std::vector<uint32_t> ny_random(NUM_OF_ITERATIONS, 0);
  std::vector<uint32_t> nz_random(NUM_OF_ITERATIONS, 0);
  if (read_random_locations(prog_file_name, nx_random.data(), ny_random.data(), nz_random.data()) != 0) {
    return STATUS_FAILURE;
  }
  // A query run that cannot read the structure or its positions has reported why; the program
  // then ends with status 1 rather than claiming a successful run.
  int status = 0;
  if (build_type == 0 && kd->tau == 1 && kd->encoder_type == DACS) {
    printf("Running test_get_cell...\n");
    status = test_get_cell(DACS, kd, raster_file, prog_dir, prog_file_name, kd->k_val, kd->data_type, kd->nx, kd->ny,
                           kd->nx_new, nx_random.data(), ny_random.data(), nz_random.data());
  } else if (build_type == 1 && kd->encoder_type == DACS) {
    printf("Running test_get_cell_v2()...\n");
    status = test_get_cell_v2(DACS, kd, order, raster_file, prog_dir, prog_file_name, kd->k_val, kd->data_type, kd->nx,
                              kd->ny, kd->nx_new, nx_random.data(), ny_random.data(), nz_random.data());
  }
  return status;  // 0, 1, or 3 for a Max list that cannot be read
}

}  // namespace

int vexil_main(int argc, char** argv) {
  static char command_line_file_name[PATH_BUFFER_SIZE];
  static char prog_file_name[PATH_BUFFER_SIZE];
  static char prog_dir[PATH_BUFFER_SIZE];
  memset(command_line_file_name, 0, sizeof command_line_file_name);
  memset(prog_file_name, 0, sizeof prog_file_name);
  memset(prog_dir, 0, sizeof prog_dir);
  kdata kd;
  memset(&kd, 0, sizeof kd);
  kd.data_type = 2;
  kd.k_val = 2;
  kd.tau = 2;
  kd.encoder_type = DACS;

  if (argc < 10) return print_help_message();

  if (strlen(argv[1]) >= PATH_BUFFER_SIZE) {
    fprintf(stderr, "\nRaster file path too long: at most %d characters. ", PATH_BUFFER_SIZE - 1);
    return STATUS_INPUT_FILE;
  }
  snprintf(command_line_file_name, sizeof command_line_file_name, "%s", argv[1]);
  if (file_exists(command_line_file_name) == -1) {
    fprintf(stderr, "\nFile does not exist. ");
    return STATUS_INPUT_FILE;
  }
  if (get_base_name(command_line_file_name, prog_file_name) == -1) {
    fprintf(stderr, "\nCannot get file name. ");
    return STATUS_INPUT_FILE;
  }
  get_dir(prog_dir);

  kd.nz = static_cast<uint32_t>(convert_argument(argv[2]));
  kd.ny = static_cast<uint32_t>(convert_argument(argv[3]));
  kd.nx = static_cast<uint32_t>(convert_argument(argv[4]));
  kd.data_type = static_cast<uint8_t>(convert_argument(argv[5]));
  kd.k_val = static_cast<uint16_t>(convert_argument(argv[6]));
  kd.tau = static_cast<uint32_t>(convert_argument(argv[7]));
  const char get_cell_checking = static_cast<char>(convert_argument(argv[8]));
  const char build_type = static_cast<char>(convert_argument(argv[9]));
  if (argc > 10) kd.reorder_type = static_cast<uint8_t>(convert_argument(argv[10]));

  int status = check_arguments(kd, build_type);
  if (status == 0) status = check_raster_size(command_line_file_name, kd);
  if (status == 0 && (build_type == 0 || build_type == 1)) status = check_output_directory();
  if (status != 0) return status;

  const geometry g = compute_geometry(kd.nx, kd.ny, kd.k_val);
  printf("1st step x_log: %0.19f\n", g.x_log);
  printf("1st step y_log: %0.19f\n", g.y_log);
  kd.td = g.td;
  printf("Tree depth: %d\n", kd.td);
  kd.nx_new = g.nx_new;
  printf("nx_new: %d\n", kd.nx_new);
  printf("ny_new: %d\n", kd.nx_new);

  if (build_type == 1) kd.tau = 6;

  status = check_memory(kd, build_type, get_cell_checking);
  if (status != 0) return status;
  if (initialize(&kd) == 1) {
    free_memory(&kd);
    return STATUS_FAILURE;
  }

  run_buffers buffers;
  status = allocate_band_buffers(&buffers, &kd);

  std::vector<uint16_t> reordered_vector;
  if (status == 0) {
    if (kd.reorder_type == REORDER_RANDOM) {
      shuffle_array(static_cast<int32_t>(kd.nz), reordered_vector);
    } else {
      for (uint32_t i = 0; i < kd.nz; i++) reordered_vector.push_back(static_cast<uint16_t>(i));
    }
    if (build_type == 0) {
      status = regular_grouping_build(&kd, command_line_file_name, buffers.vector_old, buffers.vector_new,
                                      get_cell_checking);
    } else if (build_type == 1) {
      status = irregular_grouping_build(&kd, command_line_file_name, buffers.vector_old, buffers.vector_new,
                                        reordered_vector);
      if (status == 0) {
        status = write_irregular_structure(&kd, command_line_file_name, buffers.vector_old, buffers.vector_new,
                                           reordered_vector, get_cell_checking);
      }
    }
    if (build_type == 0 || build_type == 1) release_band_buffers(&buffers);
  }
  if (status == 0) {
    status = run_final_phase(&kd, build_type, reordered_vector, command_line_file_name, prog_dir, prog_file_name);
  }

  release_band_buffers(&buffers);
  release_vector_new_2(&kd);
  free_memory(&kd);
  return status;
}
