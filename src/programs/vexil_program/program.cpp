#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// malloc_trim is glibc's (features.h, through the headers above, names the C library).
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "tree/build_lock.h"
#include "programs/vexil_program/program.h"
#include "tree/build_stages.h"
#include "tree/manifest.h"
#include "tree/geometry.h"
#include "tree/structure_files.h"
#include "tree/tree.h"
#include "tree/working_state.h"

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

// Hands the pages of the heap's free chunks back to the system. The build's many arrays are
// freed in no particular order, so pages between chunks still in use would otherwise stay
// resident under the query run's own allocations and add to the program's peak.
void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void release_vector_new_2(kdata* kd) {
  if (kd->vector_new_2 == nullptr) return;
  for (uint32_t i = 0; i < kd->tau; i++) free(kd->vector_new_2[i]);
  free(kd->vector_new_2);
  kd->vector_new_2 = nullptr;
}

// The numeric arguments in their order after the raster path, each with the name the usage
// gives it and the width of the field it fills: a number that does not fit would wrap.
struct numeric_argument {
  const char* name;
  int bits;
};
constexpr int NUMERIC_ARGUMENT_COUNT = 9;
constexpr numeric_argument NUMERIC_ARGUMENTS[NUMERIC_ARGUMENT_COUNT] = {{"[nz]", 32},
                                                                        {"[ny]", 32},
                                                                        {"[nx]", 32},
                                                                        {"[unsigned/signed]", 8},
                                                                        {"[k_val]", 16},
                                                                        {"[delta]", 32},
                                                                        {"[get_cell_checking]", 8},
                                                                        {"[build_type]", 8},
                                                                        {"[reorder_type]", 8}};

// Reads the numeric arguments present (reorder_type is optional) into values, in their order.
// @return 0, or STATUS_FAILURE after the message of the first one that is refused.
int read_numeric_arguments(int argc, char** argv, uint32_t* values) {
  for (int i = 0; i < NUMERIC_ARGUMENT_COUNT && i + 2 < argc; i++) {
    const numeric_argument& a = NUMERIC_ARGUMENTS[i];
    if (parse_argument(argv[i + 2], a.name, a.bits, &values[i]) != 0) return STATUS_FAILURE;
  }
  return 0;
}

// Refuses arguments that cannot be processed. @return 0, or the exit status after a message.
int check_arguments(const working_state_params& params, char build_type) {
  if (params.k_val < 2) {
    fprintf(stderr, "Error: [k_val] must be at least 2 (got %u).\n", params.k_val);
    return STATUS_FAILURE;
  }
  if (params.nz == 0 || params.ny == 0 || params.nx == 0) {
    fprintf(stderr, "Error: [nz], [ny] and [nx] must be at least 1 (got %u, %u, %u).\n", params.nz, params.ny,
            params.nx);
    return STATUS_FAILURE;
  }
  if (params.nz > MAX_BANDS) {
    fprintf(stderr, "Error: [nz] must be at most %u bands (got %u).\n", MAX_BANDS, params.nz);
    return STATUS_FAILURE;
  }
  if (params.ny > MAX_BAND_SIDE || params.nx > MAX_BAND_SIDE) {
    // Also what a negative size becomes once narrowed to 32 bits.
    fprintf(stderr, "Error: [ny] and [nx] must be at most %u (got %u, %u); no larger band fits a tree.\n",
            MAX_BAND_SIDE, params.ny, params.nx);
    return STATUS_FAILURE;
  }
  if (params.nx == 1 && params.ny == 1) {
    fprintf(stderr, "Error: a band of 1 x 1 cells cannot be subdivided; [ny] or [nx] must be at least 2.\n");
    return STATUS_FAILURE;
  }
  if (build_type == 0 && params.tau == 0) {
    fprintf(stderr, "Error: [delta] must be at least 1 for the regular-grouping build.\n");
    return STATUS_FAILURE;
  }
  // delta buffers are allocated (and delta + 1 slots) unless the irregular grouping replaces it.
  if (build_type != 1 && params.tau > MAX_BANDS) {
    fprintf(stderr, "Error: [delta] must be at most %u (got %u).\n", MAX_BANDS, params.tau);
    return STATUS_FAILURE;
  }
  // Any other sample type would be read as zeros and built into an all-zero structure.
  if (params.data_type != 2 && params.data_type != 3) {
    fprintf(stderr, "Error: [unsigned/signed] must be 2 (unsigned) or 3 (signed) (got %u).\n", params.data_type);
    return STATUS_FAILURE;
  }
  return 0;
}

// A raster shorter than its announced size would be built from missing samples. A directory
// opens like a file on Linux and only its reads fail, so anything but a regular file is refused.
int check_raster_size(const char* raster_file, const working_state_params& params) {
  struct stat st;
  if (stat(raster_file, &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(stderr, "\nRaster file is not a regular file: %s. ", raster_file);
    return STATUS_INPUT_FILE;
  }
  const uint64_t expected = static_cast<uint64_t>(params.nz) * params.ny * params.nx * 2;
  const int64_t actual = get_file_size(raster_file);
  if (actual < 0) {
    fprintf(stderr, "\nCannot read raster file %s. ", raster_file);
    return STATUS_INPUT_FILE;
  }
  if (static_cast<uint64_t>(actual) < expected) {
    fprintf(stderr, "\nRaster file too short: %s holds %lld bytes, %u bands of %u x %u samples need %llu. ",
            raster_file, static_cast<long long>(actual), params.nz, params.ny, params.nx,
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

// Takes the lock of ./data5/ for a build of k_val and removes the manifest of k_val, which the
// build writes again once its files are complete. @return 0, or 1 after a message.
int take_structure_directory(build_lock* lock, uint16_t k_val) {
  const int error = acquire_build_lock(lock, STRUCTURE_DIR, k_val);
  if (error == EWOULDBLOCK) {
    fprintf(stderr,
            "Error: another build is running in \"./data5/\" (it holds ./data5/vexil.lock); wait for it to end.\n");
    return STATUS_FAILURE;
  }
  if (error != 0) {
    fprintf(stderr, "Error: Cannot create file ./data5/vexil.lock (%s)\n", strerror(error));
    return STATUS_FAILURE;
  }
  if (remove_manifest(STRUCTURE_DIR, k_val) != 0) {
    char name[PATH_BUFFER_SIZE];
    format_manifest_file_name_in(name, STRUCTURE_DIR, k_val);
    fprintf(stderr, "Error: Cannot remove file %s\n", name);
    release_build_lock(lock);
    return STATUS_FAILURE;
  }
  return 0;
}

// What the start-up does between the geometry and the allocation of the working state.
struct start_up {
  char build_type;
  char get_cell_checking;
};

// Prints the geometry, then refuses a build larger than the machine's memory. @return 0, or
// the exit status after a message.
int report_geometry_and_check_memory(const kdata* kd, const geometry* g, void* context) {
  const start_up* s = static_cast<const start_up*>(context);
  printf("1st step x_log: %0.19f\n", g->x_log);
  printf("1st step y_log: %0.19f\n", g->y_log);
  printf("Tree depth: %d\n", kd->td);
  printf("nx_new: %d\n", kd->nx_new);
  printf("ny_new: %d\n", kd->nx_new);
  if (check_build_memory(kd, s->build_type, s->get_cell_checking) != 0) return STATUS_FAILURE;
  return 0;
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

// Allocates the band buffers in their order. A band is held as its ny rows of nx cells (the
// builders read cells past them as 0), not as the padded square. @return 0 or the exit status
// of the failure.
int allocate_band_buffers(run_buffers* b, kdata* kd) {
  const size_t q = kd->nx_new / kd->k_val;
  b->count = kd->tau;
  kd->band_stride = kd->nx;
  int status = allocate_buffers(&b->vector_old, kd->tau, static_cast<size_t>(kd->nx) * kd->ny, STATUS_TABLE_ALLOCATION);
  if (status == 0) {
    status = allocate_buffers(&b->vector_new, kd->tau, static_cast<size_t>(kd->nx) * kd->ny, STATUS_FAILURE);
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
  working_state_params params;
  memset(&params, 0, sizeof params);
  params.data_type = 2;
  params.k_val = 2;
  params.tau = 2;
  params.encoder_type = DACS;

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

  uint32_t values[NUMERIC_ARGUMENT_COUNT] = {0};
  int status = read_numeric_arguments(argc, argv, values);
  if (status != 0) return status;
  params.nz = values[0];
  params.ny = values[1];
  params.nx = values[2];
  params.data_type = static_cast<uint8_t>(values[3]);
  params.k_val = static_cast<uint16_t>(values[4]);
  params.tau = values[5];
  const char get_cell_checking = static_cast<char>(values[6]);
  const char build_type = static_cast<char>(values[7]);
  if (argc > 10) params.reorder_type = static_cast<uint8_t>(values[8]);

  status = check_arguments(params, build_type);
  if (status == 0) status = check_raster_size(command_line_file_name, params);
  if (status == 0 && (build_type == 0 || build_type == 1)) status = check_output_directory();
  if (status != 0) return status;

  if (build_type == 1) params.tau = 6;

  start_up steps = {build_type, get_cell_checking};
  status = setup_working_state(&kd, &params, report_geometry_and_check_memory, &steps);
  if (status != 0) {
    free_memory(&kd);
    return STATUS_FAILURE;
  }
  // The positions are read only after the build; a file that cannot hold them is refused before
  // the build replaces what ./data5/ holds.
  if (build_type == 0 || build_type == 1) status = check_random_locations(prog_file_name);
  if (status != 0) {
    free_memory(&kd);
    return status;
  }

  run_buffers buffers;
  status = allocate_band_buffers(&buffers, &kd);
  // A build owns ./data5/ from its first file to the end of its timed queries; its structure
  // has no manifest until every file is in place.
  build_lock lock{-1};
  if (status == 0 && (build_type == 0 || build_type == 1)) status = take_structure_directory(&lock, kd.k_val);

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
    if (build_type == 0 || build_type == 1) {
      release_band_buffers(&buffers);
      // The structure is on disk: the query run needs none of the build's arrays.
      release_build_arrays(&kd);
      return_free_memory();
    }
  }
  if (status == 0 && (build_type == 0 || build_type == 1)) {
    status = write_build_manifest(&kd, build_type == 1, command_line_file_name, reordered_vector);
    if (status == 0 && mark_build_complete(&lock) != 0) {
      fprintf(stderr, "Error: Cannot write file ./data5/vexil.lock\n");
      status = STATUS_FAILURE;
    }
  }
  if (status == 0) {
    status = run_final_phase(&kd, build_type, reordered_vector, command_line_file_name, prog_dir, prog_file_name);
  }

  release_band_buffers(&buffers);
  release_vector_new_2(&kd);
  free_memory(&kd);
  release_build_lock(&lock);
  return status;
}
