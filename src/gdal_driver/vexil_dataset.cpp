/*
 * Presents a VEXIL structure, a compact file or a tree directory, as a read-only GDAL dataset.
 * Open gets a structure handle by range reads, from memory or through the library's own path,
 * parses the georeferencing record, and lets set_up turn the two into a size, bands and metadata.
 * Stored overview levels become datasets with handles of their own, set up the same way from a
 * scaled copy of the record. Block, band and dataset reads that GDAL's overview or resampling code
 * does not take meet in read_request, which decodes a window or single cells and passes wide
 * values on to read_wide.
 */
#include "gdal_driver/vexil_dataset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gdal_driver/georef_gdal.h"
#include "vexil/remote.h"

namespace {

// Spelled as characters, not as a string literal, so there is no closing zero and sizeof is
// exactly the 8 bytes to compare.
constexpr char COMPACT_MAGIC[8] = {'V', 'X', 'C', 'O', 'M', 'P', 'C', 'T'};

// A short file or a directory may leave fewer than 8 header bytes, so the count is tested before
// memcmp reads them.
bool is_compact(const GDALOpenInfo* info) {
  return info->nHeaderBytes >= 8 && std::memcmp(info->pabyHeader, COMPACT_MAGIC, sizeof COMPACT_MAGIC) == 0;
}

// Declared ahead because is_tree_directory uses it before its definition.
bool is_network_path(const char* path);

// A tree directory holds k<k>_manifest.json for the k of its build. A tree stays local: a
// network path is never listed.
bool is_tree_directory(const GDALOpenInfo* info) {
  if (!info->bIsDirectory || is_network_path(info->pszFilename)) return false;
  // The list may be null for a directory that cannot be read; the loop tests for that and the
  // answer is then false.
  char** names = VSIReadDir(info->pszFilename);
  bool found = false;
  for (char** name = names; name != nullptr && *name != nullptr && !found; ++name) {
    const char* n = *name;
    // At least one digit must follow the k: k12_manifest.json goes on to the suffix test,
    // k_manifest.json is skipped here.
    if (n[0] != 'k' || !std::isdigit(static_cast<unsigned char>(n[1]))) continue;
    const char* rest = n + 1;
    while (std::isdigit(static_cast<unsigned char>(*rest))) rest++;
    // The whole remainder must match, so a name with more text after .json does not count.
    found = std::strcmp(rest, "_manifest.json") == 0;
  }
  CSLDestroy(names);
  return found;
}

// The unit's x and y of a compact file: header bytes 32 ... 39, two little-endian u32
// (compact/compact_format.h), read once vexil_open has checked the header.
void read_unit_shape(const GByte* header, size_t size, int* unit_x, int* unit_y) {
  // On a header too short, or a unit out of range below, the outputs stay untouched, so the
  // caller's defaults hold.
  if (size < 40) return;
  // Built byte by byte so that the result does not depend on the host's byte order: bytes 10 01 00
  // 00 (hex) give 0x110, or 272.
  auto u32 = [header](size_t at) {
    return static_cast<uint32_t>(header[at]) | static_cast<uint32_t>(header[at + 1]) << 8 |
           static_cast<uint32_t>(header[at + 2]) << 16 | static_cast<uint32_t>(header[at + 3]) << 24;
  };
  const uint32_t ux = u32(32), uy = u32(36);
  // Both numbers are checked before either is stored, so a bad y cannot leave a new x beside a
  // default y.
  if (ux < 1 || ux > 64 || uy < 1 || uy > 64) return;
  *unit_x = static_cast<int>(ux);
  *unit_y = static_cast<int>(uy);
}

// The whole of a virtual file, or false.
bool read_virtual_file(const char* path, std::vector<uint8_t>* bytes) {
  VSILFILE* f = VSIFOpenL(path, "rb");
  if (f == nullptr) return false;
  bool ok = VSIFSeekL(f, 0, SEEK_END) == 0;
  const vsi_l_offset size = ok ? VSIFTellL(f) : 0;
  // The position after seeking to the end is the size; an empty file counts as a failure, and the
  // rewind is needed before the read.
  ok = ok && size > 0 && VSIFSeekL(f, 0, SEEK_SET) == 0;
  if (ok) {
    bytes->resize(static_cast<size_t>(size));
    ok = VSIFReadL(bytes->data(), 1, bytes->size(), f) == bytes->size();
  }
  // Reached on success and failure alike once the file is open, so the handle does not leak.
  VSIFCloseL(f);
  return ok;
}

// GDAL's type of values wider than 16 bits.
GDALDataType wide_gdal_type(int data_type) {
  switch (data_type) {
    case VEXIL_TYPE_UINT32:
      return GDT_UInt32;
    case VEXIL_TYPE_INT32:
      return GDT_Int32;
    case VEXIL_TYPE_FLOAT32:
      return GDT_Float32;
    // Callers ask only when wide() holds, so Float64 is the type left over.
    default:
      return GDT_Float64;
  }
}

// GDAL's file systems over a network: a compact file there is read by ranges, not whole.
bool is_network_path(const char* path) {
  // Both spellings of vsicurl are listed because its options form puts a question mark where the
  // slash would be. Only the start of the path is compared, so an archive path that wraps a
  // network one does not match.
  static const char* const PREFIXES[] = {"/vsicurl/", "/vsicurl?", "/vsis3/",    "/vsigs/",      "/vsiaz/",
                                         "/vsiadls/", "/vsioss/",  "/vsiswift/", "/vsiwebhdfs/", "/vsihdfs/"};
  for (const char* prefix : PREFIXES) {
    if (STARTS_WITH_CI(path, prefix)) return true;
  }
  return false;
}

// A VSI file behind vexil/remote.h's callbacks; the library calls them one at a time.
struct vsi_source {
  VSILFILE* file;
  // Taken once when the file is opened, so vsi_size needs no seek.
  uint64_t size;
};

// Returns 0 for success and 1 with a message for failure; a short read is a failure. Seek and read
// share the handle's one position, so overlapping calls would read from the wrong place.
int vsi_read(void* user, uint64_t offset, size_t length, void* buffer, char* message) {
  vsi_source* s = static_cast<vsi_source*>(user);
  if (VSIFSeekL(s->file, offset, SEEK_SET) == 0 && VSIFReadL(buffer, 1, length, s->file) == length) return 0;
  snprintf(message, VEXIL_READER_MESSAGE_SIZE, "%s", CPLGetLastErrorMsg());
  return 1;
}

int vsi_size(void* user, uint64_t* bytes) {
  *bytes = static_cast<vsi_source*>(user)->size;
  return 0;
}

// Ends the ownership begun in open_by_ranges, of the file as well as of the vsi_source allocated
// there.
void vsi_close(void* user) {
  vsi_source* s = static_cast<vsi_source*>(user);
  VSIFCloseL(s->file);
  delete s;
}

// Opens the compact file of info (a network path) through VSI range reads, taking over the file
// that GDAL opened to read its header, so that no second open asks the server again.
int open_by_ranges(GDALOpenInfo* info, vexil_structure** out, vexil_error* error) {
  VSILFILE* f = info->fpL;
  // Clearing fpL hands the file over: GDALOpenInfo closes whatever it still holds, which would
  // pull the handle away from the reader.
  info->fpL = nullptr;
  if (f == nullptr) f = VSIFOpenL(info->pszFilename, "rb");
  // The seek to the end also prepares VSIFTellL below, which reports the size. On failure no
  // vsi_source owns the file yet, so it is closed here.
  if (f == nullptr || VSIFSeekL(f, 0, SEEK_END) != 0) {
    if (f != nullptr) VSIFCloseL(f);
    snprintf(error->message, sizeof error->message, "cannot read %s", info->pszFilename);
    return VEXIL_ERROR_LOAD;
  }
  vexil_reader reader;
  // Fields not assigned below stay zero.
  std::memset(&reader, 0, sizeof reader);
  reader.size = sizeof reader;
  reader.user = new vsi_source{f, static_cast<uint64_t>(VSIFTellL(f))};
  reader.read = vsi_read;
  reader.file_size = vsi_size;
  reader.close = vsi_close;
  return vexil_open_reader(&reader, nullptr, out, error);
}

// The GDAL type the record names when it agrees with the samples' sign, else the samples' own.
GDALDataType band_type(const georef_record& record, bool is_signed) {
  // Only GDT_Int16 counts as signed. A record of GDT_Byte over unsigned samples is kept; a record
  // of GDT_UInt16 over signed samples disagrees, and the band becomes GDT_Int16.
  const GDALDataType type = georef_gdal_type(record.data_type);
  const bool signed_type = type == GDT_Int16;
  if (type != GDT_Unknown && signed_type == is_signed) return type;
  return is_signed ? GDT_Int16 : GDT_UInt16;
}

// GDAL's nearest-neighbour source column of buffer column i: the centre of the buffer cell
// mapped into the window, as GDAL's own reads choose it (the same small bias keeps a centre
// that falls on a cell edge in the cell to its left).
int source_index(double offset, double increment, int i, int first, int last) {
  // Ten columns read into four cells give an increment of 2.5 and centres 1.25, 3.75, 6.25 and
  // 8.75, so columns 1, 3, 6 and 8. With four columns into two, the centres 1 and 3 lie on edges
  // and columns 1 and 3 are taken.
  const double centre = offset + (i + 0.5) * increment + 1e-10;
  // A fractional window can reach past the whole-cell one; the clamp keeps the index inside the
  // cells that are decoded.
  return std::clamp(static_cast<int>(std::floor(centre)), first, last);
}

}  // namespace

// Closes this dataset's own handle; the levels in overviews_ are datasets that close theirs.
VexilDataset::~VexilDataset() { vexil_close(structure_); }

// The header test comes first, so a directory is listed only when the magic is absent.
int VexilDataset::Identify(GDALOpenInfo* info) { return is_compact(info) || is_tree_directory(info) ? TRUE : FALSE; }

// Returns null without an error for anything that is not a VEXIL structure, which lets GDAL try
// its other drivers. Once the format is recognised, each failure is reported.
GDALDataset* VexilDataset::Open(GDALOpenInfo* info) {
  const bool compact = is_compact(info);
  if (!compact && !is_tree_directory(info)) return nullptr;
  if (info->eAccess == GA_Update) {
    CPLError(CE_Failure, CPLE_NotSupported, "VEXIL: a structure opens read-only");
    return nullptr;
  }
  std::unique_ptr<VexilDataset> ds(new VexilDataset());
  vexil_error error{};
  // Block size for a tree, and for a compact file whose header gives no usable unit.
  int unit_x = VEXIL_TREE_BLOCK, unit_y = VEXIL_TREE_BLOCK;
  const bool is_virtual = STARTS_WITH(info->pszFilename, "/vsi");
  int status;
  // Must be tested before is_virtual, since the network prefixes begin with /vsi too and would
  // otherwise be read whole.
  if (compact && is_network_path(info->pszFilename)) {
    status = open_by_ranges(info, &ds->structure_, &error);
    if (status == VEXIL_OK) {
      // The header bytes are a buffer of their own in info, so they remain readable after
      // open_by_ranges has taken the file.
      read_unit_shape(info->pabyHeader, static_cast<size_t>(info->nHeaderBytes), &unit_x, &unit_y);
    }
  } else if (compact && is_virtual) {
    std::vector<uint8_t> bytes;
    if (!read_virtual_file(info->pszFilename, &bytes)) {
      CPLError(CE_Failure, CPLE_OpenFailed, "VEXIL: cannot read %s", info->pszFilename);
      return nullptr;
    }
    status = vexil_open_memory(bytes.data(), bytes.size(), nullptr, &ds->structure_, &error);
    if (status == VEXIL_OK) read_unit_shape(bytes.data(), bytes.size(), &unit_x, &unit_y);
  } else {
    vexil_open_options options;
    vexil_open_options_init(&options);
    status = vexil_open(info->pszFilename, &options, &ds->structure_, &error);
    if (status == VEXIL_OK && compact) {
      read_unit_shape(info->pabyHeader, static_cast<size_t>(info->nHeaderBytes), &unit_x, &unit_y);
    }
  }
  if (status != VEXIL_OK) {
    CPLError(CE_Failure, CPLE_OpenFailed, "VEXIL: %s", error.message);
    return nullptr;
  }
  const char* text = nullptr;
  size_t length = 0;
  vexil_read_metadata(ds->structure_, &text, &length);
  georef_parse(std::string(text, length), &ds->record_);
  // The order matters: set_up needs structure_ and the parsed record_, and open_overviews divides
  // by the size that set_up stores in info_.
  ds->set_up(unit_x, unit_y, true);
  ds->open_overviews();
  ds->SetDescription(info->pszFilename);
  return ds.release();
}

// Serves the full raster and the overview levels; structure_ and record_ must be filled in
// beforehand. Levels pass with_metadata as false and so do not take the record's metadata domains.
void VexilDataset::set_up(int unit_x, int unit_y, bool with_metadata) {
  vexil_describe(structure_, &info_);
  nRasterXSize = static_cast<int>(info_.nx);
  nRasterYSize = static_cast<int>(info_.ny);
  eAccess = GA_ReadOnly;
  has_srs_ = georef_spatial_ref(record_, &srs_);
  for (const auto& domain : with_metadata ? record_.metadata : georef_domains()) {
    for (const auto& item : domain.second) {
      // The qualified call goes straight to GDALDataset's version, past any override.
      GDALDataset::SetMetadataItem(item.first.c_str(), item.second.c_str(), domain.first.c_str());
    }
  }
  data_type_ = vexil_data_type(structure_);
  // Wide values take their type from the structure alone; for 16-bit samples the record can name a
  // narrower type, such as Byte.
  GDALDataType type = wide() ? wide_gdal_type(data_type_) : band_type(record_, info_.is_signed != 0);
  // Signed bytes are Byte bands of their bytes (see georef_signed_bytes).
  signed_bytes_ = georef_signed_bytes(record_) && info_.is_signed != 0;
  // The samples are signed 16-bit values here, but the band shows their low bytes: -1 appears as
  // 255, and the PIXELTYPE item set below tells readers to take it as signed.
  if (signed_bytes_) type = GDT_Byte;
  // A block is not made larger than the raster: with a unit 64 wide and 20 columns, the block is
  // 20 wide.
  const int block_x = std::min(unit_x, nRasterXSize), block_y = std::min(unit_y, nRasterYSize);
  for (uint32_t z = 0; z < info_.nz; z++) {
    // The record may describe fewer bands than the structure holds; a band without an entry gets
    // null and keeps its default properties.
    const georef_band* entry = z < record_.bands.size() ? &record_.bands[z] : nullptr;
    const int number = static_cast<int>(z) + 1;
    // SetBand takes ownership of the band, and band numbers start at 1 where z starts at 0.
    SetBand(number, new VexilRasterBand(this, number, type, block_x, block_y, entry, with_metadata));
    if (signed_bytes_) {
      GetRasterBand(number)->GDALRasterBand::SetMetadataItem("PIXELTYPE", "SIGNEDBYTE", "IMAGE_STRUCTURE");
    }
  }
}

// Levels count from 1 in the library, while overviews_ counts from 0, so level 1 becomes
// GetOverview(0).
void VexilDataset::open_overviews() {
  const uint32_t count = vexil_overview_count(structure_);
  for (uint32_t level = 1; level <= count; level++) {
    std::unique_ptr<VexilDataset> ov(new VexilDataset());
    vexil_error error{};
    if (vexil_open_overview(structure_, level, &ov->structure_, &error) != VEXIL_OK) {
      // The full raster still reads; a quick look then decodes it.
      CPLError(CE_Warning, CPLE_AppDefined, "VEXIL: overview level %u left out: %s", level, error.message);
      // Stops instead of skipping one level, so overviews_ has no gap and index i stays level i +
      // 1.
      break;
    }
    // A copy, so that scaling the geotransform below leaves the full raster's own record alone.
    ov->record_ = record_;
    vexil_info level_info;
    vexil_describe(ov->structure_, &level_info);
    // The level covers the raster's extent with cells scaled by the sizes' ratio.
    if (ov->record_.has_geotransform) {
      // With 1000 columns and a level of 250, sx is 4 and a cell 30 wide becomes 120 wide. Real
      // sizes are used because levels need not divide evenly: 1001 over 501 is about 1.998, not 2.
      // The origin in g[0] and g[3] stays.
      const double sx = static_cast<double>(info_.nx) / level_info.nx,
                   sy = static_cast<double>(info_.ny) / level_info.ny;
      auto& g = ov->record_.geotransform;
      g[1] *= sx;
      g[2] *= sy;
      g[4] *= sx;
      g[5] *= sy;
    }
    const bool compact = level_info.layout == VEXIL_LAYOUT_COMPACT;
    ov->set_up(compact ? static_cast<int>(level_info.compact.unit_x) : VEXIL_TREE_BLOCK,
               compact ? static_cast<int>(level_info.compact.unit_y) : VEXIL_TREE_BLOCK, false);
    // The level's own overviews_ stays empty, so a read sent to it is answered from its own
    // structure and does not look for further levels.
    overviews_.push_back(std::move(ov));
  }
}

// Without a geotransform in the record, the base class supplies GDAL's default and its failure
// code.
CPLErr VexilDataset::GetGeoTransform(double* transform) {
  if (!record_.has_geotransform) return GDALDataset::GetGeoTransform(transform);
  std::copy(record_.geotransform.begin(), record_.geotransform.end(), transform);
  return CE_None;
}

const OGRSpatialReference* VexilDataset::GetSpatialRef() const { return has_srs_ ? &srs_ : nullptr; }

// Tries three routes in turn: a stored overview for a read reduced on both axes, GDAL's own code
// for resampling other than nearest neighbour, and read_request for the rest.
CPLErr VexilDataset::IRasterIO(GDALRWFlag flag, int x, int y, int width, int height, void* buffer, int buffer_x,
                               int buffer_y, GDALDataType buffer_type, int band_count, int* band_map,
                               GSpacing pixel_space, GSpacing line_space, GSpacing band_space,
                               GDALRasterIOExtraArg* extra) {
  if (flag != GF_Read) {
    CPLError(CE_Failure, CPLE_NoWriteAccess, "VEXIL: a structure opens read-only");
    return CE_Failure;
  }
  const bool resampled = buffer_x != width || buffer_y != height;
  if (buffer_x < width && buffer_y < height && !overviews_.empty()) {
    // A reduced read takes the stored level closest above the asked resolution, as GDAL's own do.
    int tried = FALSE;
    const CPLErr e = TryOverviewRasterIO(flag, x, y, width, height, buffer, buffer_x, buffer_y, buffer_type, band_count,
                                         band_map, pixel_space, line_space, band_space, extra, &tried);
    // When tried is set the overview's result is final, even an error; otherwise no level suited
    // and the full raster is read.
    if (tried) return e;
  }
  if (resampled && extra != nullptr && extra->eResampleAlg != GRIORA_NearestNeighbour) {
    // Other resamplings are GDAL's own, from blocks.
    return GDALDataset::IRasterIO(flag, x, y, width, height, buffer, buffer_x, buffer_y, buffer_type, band_count,
                                  band_map, pixel_space, line_space, band_space, extra);
  }
  return read_request(x, y, width, height, buffer, buffer_x, buffer_y, buffer_type, band_count, band_map, pixel_space,
                      line_space, band_space, extra);
}

// The common end of dataset, band and block reads. Spacings are in bytes, band_map holds numbers
// from 1, and a buffer size other than the window's means nearest neighbour.
CPLErr VexilDataset::read_request(int x, int y, int width, int height, void* buffer, int buffer_x, int buffer_y,
                                  GDALDataType buffer_type, int band_count, const int* band_map, GSpacing pixel_space,
                                  GSpacing line_space, GSpacing band_space, const GDALRasterIOExtraArg* extra) {
  // An empty request succeeds and leaves the buffer untouched. It must return here, since
  // min_element below needs a band and the increments divide by the buffer size.
  if (band_count < 1 || width < 1 || height < 1 || buffer_x < 1 || buffer_y < 1) return CE_None;
  if (wide()) {
    return read_wide(x, y, width, height, buffer, buffer_x, buffer_y, buffer_type, band_count, band_map, pixel_space,
                     line_space, band_space, extra);
  }
  // The band map may be in any order or repeat a band. For bands 4 and 2, z_lo is 1 and z_hi is 3,
  // so three planes are read, band 3 among them.
  const int z_lo = *std::min_element(band_map, band_map + band_count) - 1;
  const int z_hi = *std::max_element(band_map, band_map + band_count) - 1;
  vexil_error error{};
  GByte* const out = static_cast<GByte*>(buffer);
  std::vector<vexil_value> values;
  const vexil_window window = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                               static_cast<uint32_t>(height)};
  const size_t bands_read = static_cast<size_t>(z_hi - z_lo + 1);
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
  // The window in one call for every band between the lowest and highest asked, into values.
  const auto read_window = [&]() {
    values.resize(plane * bands_read);
    if (vexil_read_window(structure_, &window, static_cast<uint32_t>(z_lo), static_cast<uint32_t>(z_hi), values.data(),
                          values.size(), &error) != VEXIL_OK) {
      CPLError(CE_Failure, CPLE_AppDefined, "VEXIL: %s", error.message);
      return false;
    }
    as_bytes(&values);
    return true;
  };
  if (buffer_x == width && buffer_y == height) {
    if (!read_window()) return CE_Failure;
    for (int i = 0; i < band_count; i++) {
      // Planes lie one after another from z_lo: with z_lo 1, band 4 starts two planes in.
      const vexil_value* band = values.data() + static_cast<size_t>(band_map[i] - 1 - z_lo) * plane;
      for (int row = 0; row < height; row++) {
        // The decoded values are handed over as Int32, and GDALCopyWords converts them to the
        // caller's type and clamps those out of its range.
        GDALCopyWords(band + static_cast<size_t>(row) * width, GDT_Int32, sizeof(vexil_value),
                      out + i * band_space + row * line_space, buffer_type, static_cast<int>(pixel_space), width);
      }
    }
    return CE_None;
  }
  // Nearest neighbour: the source cell of every buffer cell, as GDAL picks it.
  double x_off = x, y_off = y, x_size = width, y_size = height;
  // GDAL may pass a window with fractions of a cell; using it keeps the chosen cells from shifting
  // by the rounding of x, y, width and height.
  if (extra != nullptr && extra->bFloatingPointWindowValidity) {
    x_off = extra->dfXOff;
    y_off = extra->dfYOff;
    x_size = extra->dfXSize;
    y_size = extra->dfYSize;
  }
  std::vector<int> columns(static_cast<size_t>(buffer_x)), rows(static_cast<size_t>(buffer_y));
  for (int i = 0; i < buffer_x; i++)
    columns[static_cast<size_t>(i)] = source_index(x_off, x_size / buffer_x, i, x, x + width - 1);
  for (int j = 0; j < buffer_y; j++)
    rows[static_cast<size_t>(j)] = source_index(y_off, y_size / buffer_y, j, y, y + height - 1);
  const size_t cells = static_cast<size_t>(buffer_x) * static_cast<size_t>(buffer_y);
  std::vector<vexil_value> row_values(static_cast<size_t>(buffer_x));
  // A 1000 by 1000 window into 500 by 500 cells just qualifies, 250000 times 4 being 1000000. A
  // 512 by 512 window into 300 by 300 does not, 360000 being above 262144, and is decoded whole.
  if (cells * 4 <= plane) {
    // Far fewer cells than the window holds: only those, in one call for every band.
    std::vector<vexil_position> positions;
    positions.reserve(cells * static_cast<size_t>(band_count));
    // The order is band, row, column, following band_map itself, so the copy below finds a row by
    // counting: in a buffer 100 wide and 50 high, band index 1 and row 2 start at (50 + 2) * 100 =
    // 5200.
    for (int i = 0; i < band_count; i++) {
      for (int row : rows) {
        for (int column : columns) {
          positions.push_back(
              {static_cast<uint32_t>(column), static_cast<uint32_t>(row), static_cast<uint32_t>(band_map[i] - 1)});
        }
      }
    }
    values.resize(positions.size());
    if (vexil_read_cells(structure_, positions.data(), positions.size(), values.data(), &error) != VEXIL_OK) {
      CPLError(CE_Failure, CPLE_AppDefined, "VEXIL: %s", error.message);
      return CE_Failure;
    }
    as_bytes(&values);
    for (int i = 0; i < band_count; i++) {
      for (int j = 0; j < buffer_y; j++) {
        GDALCopyWords(values.data() + (static_cast<size_t>(i) * buffer_y + j) * buffer_x, GDT_Int32,
                      sizeof(vexil_value), out + i * band_space + j * line_space, buffer_type,
                      static_cast<int>(pixel_space), buffer_x);
      }
    }
    return CE_None;
  }
  if (!read_window()) return CE_Failure;
  for (int i = 0; i < band_count; i++) {
    const vexil_value* band = values.data() + static_cast<size_t>(band_map[i] - 1 - z_lo) * plane;
    for (int j = 0; j < buffer_y; j++) {
      // rows and columns hold raster positions, while the decoded plane starts at the window's
      // corner, hence the subtraction of y here and x below.
      const vexil_value* source_row = band + static_cast<size_t>(rows[static_cast<size_t>(j)] - y) * width;
      for (int k = 0; k < buffer_x; k++)
        row_values[static_cast<size_t>(k)] = source_row[columns[static_cast<size_t>(k)] - x];
      GDALCopyWords(row_values.data(), GDT_Int32, sizeof(vexil_value), out + i * band_space + j * line_space,
                    buffer_type, static_cast<int>(pixel_space), buffer_x);
    }
  }
  return CE_None;
}

// Has no separate path for a buffer of the window's size: the increment is then 1 and the centre x
// + i + 0.5 falls in column x + i, so the tables copy straight through unless extra gives a
// fractional window.
CPLErr VexilDataset::read_wide(int x, int y, int width, int height, void* buffer, int buffer_x, int buffer_y,
                               GDALDataType buffer_type, int band_count, const int* band_map, GSpacing pixel_space,
                               GSpacing line_space, GSpacing band_space, const GDALRasterIOExtraArg* extra) {
  const GDALDataType own = wide_gdal_type(data_type_);
  const size_t size = vexil_type_size(data_type_);
  const vexil_window window = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                               static_cast<uint32_t>(height)};
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
  double x_off = x, y_off = y, x_size = width, y_size = height;
  if (extra != nullptr && extra->bFloatingPointWindowValidity) {
    x_off = extra->dfXOff;
    y_off = extra->dfYOff;
    x_size = extra->dfXSize;
    y_size = extra->dfYSize;
  }
  std::vector<int> columns(static_cast<size_t>(buffer_x)), rows(static_cast<size_t>(buffer_y));
  for (int i = 0; i < buffer_x; i++)
    columns[static_cast<size_t>(i)] = source_index(x_off, x_size / buffer_x, i, x, x + width - 1);
  for (int j = 0; j < buffer_y; j++)
    rows[static_cast<size_t>(j)] = source_index(y_off, y_size / buffer_y, j, y, y + height - 1);
  // Raw bytes for one band's window, used again for the next band, so memory does not grow with
  // the number of bands.
  std::vector<GByte> values(plane * size), row(static_cast<size_t>(buffer_x) * size);
  GByte* const out = static_cast<GByte*>(buffer);
  // Band by band: the window in the values' own type, then each buffer row (the nearest cells
  // when the buffer is of another size) converted as GDAL converts.
  for (int i = 0; i < band_count; i++) {
    vexil_error error{};
    const uint32_t z = static_cast<uint32_t>(band_map[i] - 1);
    // The last count, plane, is in values and not in bytes; the vector itself is plane * size
    // bytes long.
    if (vexil_read_window_typed(structure_, &window, z, z, data_type_, values.data(), plane, &error) != VEXIL_OK) {
      CPLError(CE_Failure, CPLE_AppDefined, "VEXIL: %s", error.message);
      // Bands copied before the failure remain in the caller's buffer.
      return CE_Failure;
    }
    for (int j = 0; j < buffer_y; j++) {
      const GByte* source_row = values.data() + static_cast<size_t>(rows[static_cast<size_t>(j)] - y) * width * size;
      for (int k = 0; k < buffer_x; k++) {
        // Copied as bytes because the value size is known only at run time; the bits, a NaN's
        // included, are unchanged until GDALCopyWords converts the row.
        std::memcpy(row.data() + static_cast<size_t>(k) * size,
                    source_row + static_cast<size_t>(columns[static_cast<size_t>(k)] - x) * size, size);
      }
      GDALCopyWords(row.data(), own, static_cast<int>(size), out + i * band_space + j * line_space, buffer_type,
                    static_cast<int>(pixel_space), buffer_x);
    }
  }
  return CE_None;
}

// Turns sign-extended values into the byte that stores them: -1 becomes 255 and -128 becomes 128.
// It must run before GDALCopyWords, which would clamp negative values to 0 for a Byte buffer.
void VexilDataset::as_bytes(std::vector<vexil_value>* values) const {
  if (!signed_bytes_) return;
  for (vexil_value& v : *values) v &= 0xFF;
}

// Copies what it needs out of entry and does not keep the pointer.
VexilRasterBand::VexilRasterBand(VexilDataset* dataset, int number, GDALDataType type, int block_x, int block_y,
                                 const georef_band* entry, bool with_metadata) {
  poDS = dataset;
  nBand = number;
  eDataType = type;
  nBlockXSize = block_x;
  nBlockYSize = block_y;
  eAccess = GA_ReadOnly;
  if (entry == nullptr) return;
  nodata_ = entry->nodata;
  scale_ = entry->scale;
  offset_ = entry->offset;
  unit_ = entry->unit;
  if (!entry->description.empty()) SetDescription(entry->description.c_str());
  // Without a name in the record, interpretation_ keeps its default.
  if (!entry->color_interpretation.empty()) {
    interpretation_ = GDALGetColorInterpretationByName(entry->color_interpretation.c_str());
  }
  if (!entry->color_table.empty()) {
    table_.reset(new GDALColorTable(GPI_RGB));
    for (size_t i = 0; i < entry->color_table.size(); i++) {
      const auto& c = entry->color_table[i];
      const GDALColorEntry color = {static_cast<short>(c[0]), static_cast<short>(c[1]), static_cast<short>(c[2]),
                                    static_cast<short>(c[3])};
      table_->SetColorEntry(static_cast<int>(i), &color);
    }
  }
  // Overview bands skip the record's metadata here, yet the nodata value, scale, offset, unit and
  // colours above are set for them as well.
  for (const auto& domain : with_metadata ? entry->metadata : georef_domains()) {
    for (const auto& item : domain.second) {
      GDALRasterBand::SetMetadataItem(item.first.c_str(), item.second.c_str(), domain.first.c_str());
    }
  }
}

CPLErr VexilRasterBand::IReadBlock(int block_x, int block_y, void* data) {
  // For 100 columns in blocks of 64, block 1 starts at column 64 and has 36 columns of data.
  const int x = block_x * nBlockXSize, y = block_y * nBlockYSize;
  const int width = std::min(nBlockXSize, nRasterXSize - x), height = std::min(nBlockYSize, nRasterYSize - y);
  const int size = GDALGetDataTypeSizeBytes(eDataType);
  // The part of an edge block outside the raster is zero.
  if (width < nBlockXSize || height < nBlockYSize) {
    std::memset(data, 0, static_cast<size_t>(nBlockXSize) * nBlockYSize * static_cast<size_t>(size));
  }
  // The line spacing is that of a full block even at the right edge, where fewer columns are read,
  // because GDAL expects rows at that stride.
  return static_cast<VexilDataset*>(poDS)->read_request(x, y, width, height, data, width, height, eDataType, 1, &nBand,
                                                        size, static_cast<GSpacing>(size) * nBlockXSize, 0, nullptr);
}

CPLErr VexilRasterBand::IRasterIO(GDALRWFlag flag, int x, int y, int width, int height, void* buffer, int buffer_x,
                                  int buffer_y, GDALDataType buffer_type, GSpacing pixel_space, GSpacing line_space,
                                  GDALRasterIOExtraArg* extra) {
  if (flag != GF_Read) {
    CPLError(CE_Failure, CPLE_NoWriteAccess, "VEXIL: a structure opens read-only");
    return CE_Failure;
  }
  const bool resampled = buffer_x != width || buffer_y != height;
  // Both axes must shrink, as in the dataset's IRasterIO; a read reduced along one axis goes on to
  // the full raster.
  if (buffer_x < width && buffer_y < height && GetOverviewCount() > 0) {
    int tried = FALSE;
    const CPLErr e = TryOverviewRasterIO(flag, x, y, width, height, buffer, buffer_x, buffer_y, buffer_type,
                                         pixel_space, line_space, extra, &tried);
    if (tried) return e;
  }
  if (resampled && extra != nullptr && extra->eResampleAlg != GRIORA_NearestNeighbour) {
    return GDALRasterBand::IRasterIO(flag, x, y, width, height, buffer, buffer_x, buffer_y, buffer_type, pixel_space,
                                     line_space, extra);
  }
  // One band is asked for, so nBand serves as a band map of length one and the band spacing of 0
  // has no effect.
  return static_cast<VexilDataset*>(poDS)->read_request(x, y, width, height, buffer, buffer_x, buffer_y, buffer_type, 1,
                                                        &nBand, pixel_space, line_space, 0, extra);
}

// The levels belong to the dataset, so all its bands report the same count.
int VexilRasterBand::GetOverviewCount() {
  return static_cast<int>(static_cast<VexilDataset*>(poDS)->overviews_.size());
}

GDALRasterBand* VexilRasterBand::GetOverview(int i) {
  const auto& levels = static_cast<VexilDataset*>(poDS)->overviews_;
  if (i < 0 || static_cast<size_t>(i) >= levels.size()) return nullptr;
  // The returned band belongs to the level's dataset and lives as long as overviews_ holds it.
  return levels[static_cast<size_t>(i)]->GetRasterBand(nBand);
}

// Callers may pass a null has; without a nodata value the 0 returned is a filler, and has is what
// tells the two apart.
double VexilRasterBand::GetNoDataValue(int* has) {
  if (has != nullptr) *has = nodata_.present ? TRUE : FALSE;
  return nodata_.present ? nodata_.value : 0;
}

// Without a stored scale the answer is 1, and GetOffset gives 0, so applying both leaves values
// unchanged.
double VexilRasterBand::GetScale(int* has) {
  if (has != nullptr) *has = scale_.present ? TRUE : FALSE;
  return scale_.present ? scale_.value : 1;
}

double VexilRasterBand::GetOffset(int* has) {
  if (has != nullptr) *has = offset_.present ? TRUE : FALSE;
  return offset_.present ? offset_.value : 0;
}

const char* VexilRasterBand::GetUnitType() { return unit_.c_str(); }

GDALColorInterp VexilRasterBand::GetColorInterpretation() { return interpretation_; }

// The band keeps ownership of the table; the result is null when the record gave no colours.
GDALColorTable* VexilRasterBand::GetColorTable() { return table_.get(); }
