/*
 * Overview levels: computation, resampling choice and storage (overview_levels.h).
 */
#include "builder/overview_levels.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "compact/compact_build.h"
#include "compact/compact_format.h"
#include "georeferencing/georef_record.h"
#include "status/error_status.h"

namespace {

/* floor(a / b) for b > 0, also for a negative a (C++ division truncates towards zero). */
int64_t floor_divide(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The same 16 bits read as -1 in a signed raster and 65535 in an unsigned one. Averages and nodata
// comparisons both go through this reading, so level_nodata.value has to be in the same terms.
int32_t sample_value(uint16_t s, bool is_signed) {
  return is_signed ? static_cast<int32_t>(static_cast<int16_t>(s)) : static_cast<int32_t>(s);
}

// Compares a prefix and folds only the case of value, so word must be given in upper case.
// "nearest neighbour" matches "NEAREST"; a value shorter than word never does.
bool starts_with_word(const std::string& value, const char* word) {
  const size_t n = std::strlen(word);
  if (value.size() < n) return false;
  for (size_t i = 0; i < n; i++) {
    // The cast matters: toupper is undefined for a negative char other than EOF, which a non-ASCII
    // byte can be where char is signed.
    if (std::toupper(static_cast<unsigned char>(value[i])) != word[i]) return false;
  }
  return true;
}

/* Whether an item RESAMPLING of any domain asks for a value-keeping resampling. */
bool domains_ask_nearest(const georef_domains& domains) {
  for (const auto& domain : domains) {
    for (const auto& item : domain.second) {
      // The key is matched exactly, in upper case, while its value may be in either case.
      if (item.first == "RESAMPLING" &&
          (starts_with_word(item.second, "NEAREST") || starts_with_word(item.second, "MODE")))
        return true;
    }
  }
  return false;
}

// Stores byte by byte, lowest first, so the result does not depend on the host's byte order or on
// p's alignment: 0x01020304 becomes 04 03 02 01.
void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void store_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

/* Appends the whole file at path to *out. @return false when it cannot be read. */
bool append_file(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + got);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart, and
  // it must be asked before fclose. On failure the bytes read so far stay in *out.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

/* The options a level is built with: the raster's unit shape and threads, nothing else. */
vexil_build_options level_options(const vexil_build_options* options, bool keep_units) {
  vexil_build_options o;
  // The defaults come first, so every option not copied below, such as the metadata, keeps its
  // default instead of the raster's value.
  vexil_build_options_init(&o);
  o.layout = VEXIL_LAYOUT_COMPACT;
  o.threads = options->threads;
  if (keep_units) {
    o.unit_x = options->unit_x;
    o.unit_y = options->unit_y;
    o.unit_z = options->unit_z;
  }
  return o;
}

}  // namespace

void compute_level(const vexil_raster_view& raster, uint32_t factor, bool nearest,
                   const std::vector<level_nodata>& nodata, computed_level* out) {
  // Rounds up so that cells left over at the right and bottom edges get a block of their own: 1001
  // columns at factor 4 give 251, the last block holding column 1000 alone.
  const uint32_t nx = (raster.nx + factor - 1) / factor, ny = (raster.ny + factor - 1) / factor;
  const bool is_signed = raster.is_signed != 0;
  out->nx = nx;
  out->ny = ny;
  // The cast comes first so that the whole product is computed in size_t rather than in 32 bits.
  out->samples.assign(static_cast<size_t>(nx) * ny * raster.nz, 0);
  for (uint32_t z = 0; z < raster.nz; z++) {
    const uint16_t* band = raster.samples + static_cast<size_t>(z) * raster.ny * raster.nx;
    uint16_t* level = out->samples.data() + static_cast<size_t>(z) * ny * nx;
    // An empty nodata vector means that no band has one, so the index is checked before the entry
    // is read.
    const bool has_nodata = z < nodata.size() && nodata[z].present;
    const int32_t nd = has_nodata ? nodata[z].value : 0;
    for (uint32_t y = 0; y < ny; y++) {
      // The end is cut at the raster's edge. y0 itself is always inside, because ny was rounded
      // up, so a block has at least one row.
      const uint32_t y0 = y * factor, y1 = std::min(raster.ny, y0 + factor);
      for (uint32_t x = 0; x < nx; x++) {
        const uint32_t x0 = x * factor, x1 = std::min(raster.nx, x0 + factor);
        if (nearest) {
          // Copies the raw 16 bits, so a level holds only values found in the band, as palette
          // indexes need; a nodata cell is copied like any other.
          level[static_cast<size_t>(y) * nx + x] = band[static_cast<size_t>(y0) * raster.nx + x0];
          continue;
        }
        // 64 bits are needed: a 256 x 256 block of 65535 already sums to 4294901760, beyond a
        // signed 32-bit integer.
        int64_t sum = 0, n = 0;
        for (uint32_t yy = y0; yy < y1; yy++) {
          const uint16_t* row = band + static_cast<size_t>(yy) * raster.nx;
          for (uint32_t xx = x0; xx < x1; xx++) {
            const int32_t v = sample_value(row[xx], is_signed);
            // Skipped cells count neither in the sum nor in n. With nodata 0, a block of 0, 0, 10,
            // 20 averages to 15, not 8.
            if (has_nodata && v == nd) continue;
            sum += v;
            n++;
          }
        }
        // Half up: floor(sum / n + 1/2) = floor((2 sum + n) / 2n), exact in integers.
        const int64_t mean = n == 0 ? nd : floor_divide(2 * sum + n, 2 * n);
        // The mask keeps the two's complement bits of a negative mean. Cells -1 and -2 give sum -3
        // and n 2, so floor(-4 / 4) = -1, stored as 0xFFFF; cells 1 and 2 give floor(8 / 4) = 2.
        level[static_cast<size_t>(y) * nx + x] = static_cast<uint16_t>(static_cast<int32_t>(mean) & 0xFFFF);
      }
    }
  }
}

bool metadata_asks_nearest(const char* metadata, size_t length) {
  if (metadata == nullptr || length == 0) return false;
  georef_record record;
  // Metadata that does not parse as a georeferencing record asks for nothing, so AUTO then falls
  // back to the mean.
  if (georef_parse(std::string(metadata, length), &record) != 0) return false;
  if (domains_ask_nearest(record.metadata)) return true;
  for (const georef_band& band : record.bands) {
    // One band with a colour table, a palette or a RESAMPLING item is enough: the answer applies
    // to all bands of the level.
    if (!band.color_table.empty() || band.color_interpretation == "Palette" || domains_ask_nearest(band.metadata))
      return true;
  }
  return false;
}

std::vector<level_nodata> nodata_of_metadata(const char* metadata, size_t length, uint32_t nz, bool is_signed) {
  std::vector<level_nodata> out;
  georef_record record;
  if (metadata == nullptr || length == 0 || georef_parse(std::string(metadata, length), &record) != 0) return out;
  const double lowest = is_signed ? -32768.0 : 0.0, highest = is_signed ? 32767.0 : 65535.0;
  for (uint32_t z = 0; z < nz && z < record.bands.size(); z++) {
    // The range is tested before the cast, because converting an out-of-range double to int32_t is
    // undefined; NaN fails the range test too. So -9999 in an unsigned raster, or 0.5 in either
    // kind, is ignored.
    const georef_number& nd = record.bands[z].nodata;
    // A value no cell can hold leaves no cell out.
    if (!nd.present || !(nd.value >= lowest && nd.value <= highest) || static_cast<int32_t>(nd.value) != nd.value)
      continue;
    // The first usable value sizes the vector for all nz bands, marked absent; later calls find
    // that size and change nothing. If only band 2 of 3 has a value, the result is absent,
    // present, absent.
    out.resize(nz, level_nodata{false, 0});
    out[z] = level_nodata{true, static_cast<int32_t>(nd.value)};
  }
  return out;
}

// gather_levels and compute_level do not repeat these checks: they read the arrays and divide by
// the factors as given.
int check_overview_options(const vexil_raster_view* raster, const vexil_build_options* options, vexil_error* error) {
  if (options->overview_level_count != 0 && options->overview_factor_count != 0) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "give overview levels or overview factors, not both");
  }
  if (options->overview_resampling < VEXIL_RESAMPLE_AUTO || options->overview_resampling > VEXIL_RESAMPLE_NEAREST) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "unknown overview resampling %d", options->overview_resampling);
  }
  const uint32_t given = options->overview_level_count, factors = options->overview_factor_count;
  if (given > VEXIL_MAX_OVERVIEWS || factors > VEXIL_MAX_OVERVIEWS) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "at most %u overview levels", VEXIL_MAX_OVERVIEWS);
  }
  if ((given != 0 && options->overview_levels == nullptr) || (factors != 0 && options->overview_factors == nullptr)) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "overview levels or factors counted but not given (NULL)");
  }
  for (uint32_t i = 0; i < factors; i++) {
    const uint32_t f = options->overview_factors[i];
    const uint32_t before = i == 0 ? 1 : options->overview_factors[i - 1];
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 6 & 5 is 4. Starting
    // before at 1 lets the first factor be 2; steps may be skipped, as in 2, 8.
    if (f < 2 || (f & (f - 1)) != 0 || f <= before) {
      return set_error(error, VEXIL_ERROR_ARGUMENT,
                       "overview factors must be increasing powers of two from 2 (factor %u is %u)", i + 1, f);
    }
  }
  uint32_t nx = raster->nx, ny = raster->ny;
  for (uint32_t i = 0; i < given; i++) {
    const vexil_raster_view& l = options->overview_levels[i];
    // One side may stay the same as long as the other shrinks, so a 100 x 1 raster can have a 50 x
    // 1 level.
    const bool smaller = l.nx >= 1 && l.ny >= 1 && l.nx <= nx && l.ny <= ny && (l.nx < nx || l.ny < ny);
    if (l.samples == nullptr || l.nz != raster->nz || l.is_signed != raster->is_signed || !smaller) {
      return set_error(error, VEXIL_ERROR_ARGUMENT,
                       "overview level %u (%u x %u x %u) must have the raster's bands and sign and be smaller than "
                       "%u x %u",
                       i + 1, l.nx, l.ny, l.nz, nx, ny);
    }
    // The next level is measured against this one, not against the raster, so sizes must fall from
    // level to level.
    nx = l.nx;
    ny = l.ny;
  }
  return VEXIL_OK;
}

void gather_levels(const vexil_raster_view* raster, const vexil_build_options* options,
                   std::vector<computed_level>* storage, std::vector<vexil_raster_view>* levels) {
  levels->clear();
  for (uint32_t i = 0; i < options->overview_level_count; i++) levels->push_back(options->overview_levels[i]);
  if (options->overview_factor_count == 0) return;
  // A metadata_length of 0 with text present means that the text ends at its NUL.
  const size_t length = options->metadata == nullptr    ? 0
                        : options->metadata_length != 0 ? options->metadata_length
                                                        : std::strlen(options->metadata);
  const bool nearest =
      options->overview_resampling == VEXIL_RESAMPLE_NEAREST ||
      (options->overview_resampling == VEXIL_RESAMPLE_AUTO && metadata_asks_nearest(options->metadata, length));
  const std::vector<level_nodata> nodata =
      nearest ? std::vector<level_nodata>()
              : nodata_of_metadata(options->metadata, length, raster->nz, raster->is_signed != 0);
  storage->resize(options->overview_factor_count);
  for (uint32_t i = 0; i < options->overview_factor_count; i++) {
    computed_level& c = (*storage)[i];
    // Each level is computed from the full raster, not from the level before, so rounding does not
    // build up. A row 0, 1, 0, 0 at factor 4 gives 0, while halving twice would give 1, 0 and then
    // 1.
    compute_level(*raster, options->overview_factors[i], nearest, nodata, &c);
    // The view points into c.samples, so *storage must outlive *levels and stay unchanged while
    // they are used.
    levels->push_back(vexil_raster_view{c.nx, c.ny, raster->nz, raster->is_signed, c.samples.data()});
  }
}

int build_compact_with_levels(const vexil_raster_view* raster, const char* out_path, const vexil_build_options* options,
                              const std::vector<vexil_raster_view>& levels, vexil_error* error) {
  if (levels.empty()) return compact_build(raster, out_path, options, error);
  // Each level as a whole file, built beside out_path and read back, then the section: count,
  // offsets and lengths, the files one after the other.
  const vexil_build_options o = level_options(options, true);
  const uint64_t head = compact::OVERVIEWS_HEAD_BYTES + compact::OVERVIEW_ENTRY_BYTES * levels.size();
  // The head is reserved first, as zeros, because each entry's offset and length are known only
  // once its file has been appended.
  std::vector<uint8_t> section(head, 0);
  store_le32(section.data(), static_cast<uint32_t>(levels.size()));
  for (size_t i = 0; i < levels.size(); i++) {
    // The pid keeps two processes building to the same out_path from sharing a level file.
    const std::string path = std::string(out_path) + ".level" + std::to_string(i + 1) + "-" + std::to_string(getpid());
    int status = compact_build(&levels[i], path.c_str(), &o, error);
    if (status == VEXIL_ERROR_WRITE && error != nullptr) {
      // The level's file is the build's own business: the caller hears of out_path and the reason.
      const char* reason = std::strstr(error->message, " (");
      const std::string why = reason != nullptr ? reason : "";
      set_error(error, status, "cannot write %s%s", out_path, why.c_str());
    }
    // Offsets count from the start of the section, head included: the first level starts at head,
    // and if it takes 100 bytes the second starts at head + 100.
    const size_t at = section.size();
    if (status == VEXIL_OK && !append_file(path, &section)) {
      status = set_error(error, VEXIL_ERROR_WRITE, "cannot read back the overview level written at %s", path.c_str());
    }
    // Runs before the status is looked at, so the level's file is removed after a failure as well.
    unlink(path.c_str());
    if (status != VEXIL_OK) return status;
    // Taken afresh after the append, since growing section may have moved its bytes.
    uint8_t* entry = section.data() + compact::OVERVIEWS_HEAD_BYTES + compact::OVERVIEW_ENTRY_BYTES * i;
    store_le64(entry, at);
    store_le64(entry + 8, section.size() - at);
  }
  // Holds a pointer into section, which must therefore not change until the build below returns.
  const compact_section_data extra = {compact::SECTION_OVERVIEWS, 0, section.data(), section.size()};
  return compact_build_with_sections(raster, out_path, options, &extra, 1, error);
}

std::string tree_overview_name(uint32_t n) { return "overview_" + std::to_string(n) + ".vxc"; }

int write_tree_levels(const char* dir, const vexil_build_options* options, const std::vector<vexil_raster_view>& levels,
                      vexil_error* error) {
  // Unlike the levels inside a compact file, these keep the default unit shape; only the thread
  // count is taken from options.
  const vexil_build_options o = level_options(options, false);
  for (size_t i = 0; i < levels.size(); i++) {
    const std::string path = std::string(dir) + "/" + tree_overview_name(static_cast<uint32_t>(i + 1));
    const int status = compact_build(&levels[i], path.c_str(), &o, error);
    if (status != VEXIL_OK) return status;
  }
  // Levels of an earlier build beyond the new ones would read as this raster's.
  for (uint32_t n = static_cast<uint32_t>(levels.size()) + 1; n <= VEXIL_MAX_OVERVIEWS; n++) {
    // The result is ignored because usually there is no such file. With 2 new levels, the names
    // from overview_3.vxc up to VEXIL_MAX_OVERVIEWS are tried.
    unlink((std::string(dir) + "/" + tree_overview_name(n)).c_str());
  }
  return VEXIL_OK;
}
