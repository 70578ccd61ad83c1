/*
 * Loads a raster into memory, either through GDAL or from a headerless file of 16-bit samples.
 * Both readers settle which bands to keep, check the extent, size one buffer for the kept bands,
 * fill it plane by plane in the order of the band list, and then attach the georeferencing text.
 * The type number set on the way decides the rest: numbers up to 3 go to 16-bit samples, higher
 * ones to raw bytes in values, and the size and layout helpers at the end read the same number. A
 * failure returns a status with a message in *why, and the output may be partly filled by then.
 */
#include "vx/raster_input.h"

#include <gdal_priv.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "vx/band_list.h"
#include "vx/georeferencing.h"

namespace {

// Largest side and band count a structure holds.
constexpr uint32_t MAX_EXTENT = 65535;

// Lets a unique_ptr own the dataset, so each early return in read_gdal_raster closes it.
struct dataset_closer {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};

// The vx name of a band's sample type, or "" for one vx does not take.
std::string sample_type_of(GDALRasterBand* band) {
  switch (band->GetRasterDataType()) {
    case GDT_Byte: {
      // GDAL before 3.7 marks signed bytes in the band's image structure.
      const char* pixel = band->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
      // A Byte band without the mark, or with another one, is unsigned.
      return pixel != nullptr && std::strcmp(pixel, "SIGNEDBYTE") == 0 ? "Int8" : "Byte";
    }
    case GDT_UInt16:
      return "UInt16";
    case GDT_Int16:
      return "Int16";
    case GDT_UInt32:
      return "UInt32";
    case GDT_Int32:
      return "Int32";
    case GDT_Float32:
      return "Float32";
    case GDT_Float64:
      return "Float64";
    default:
      return "";
  }
}

// Names the type in GDAL's own words, because sample_type_of has only an empty string for a
// refused band.
std::string refusal_of(GDALRasterBand* band, uint32_t number) {
  const std::string name = GDALGetDataTypeName(band->GetRasterDataType());
  return "band " + std::to_string(number) + " holds " + name +
         " samples; vx stores integers of 8, 16 and 32 bits and floats of 32 and 64 bits (convert complex values "
         "to their real and imaginary components, 64-bit integers with gdal_translate -ot Float64 or -ot Int32 if they "
         "fit)";
}

// The VEXIL_TYPE_* number of a vx type name (sample_type_of).
int data_type_of(const std::string& type) {
  // The position in this table is the type number, so the order must agree with gdal_type_of, the
  // BYTES table in source_sample_bytes and the tests against 3. "Float32" is found at 6, for
  // example, which makes it a wide type.
  static const char* const NAMES[] = {"UInt16", "Int16", "Byte", "Int8", "UInt32", "Int32", "Float32", "Float64"};
  for (int t = 0; t < 8; t++) {
    if (type == NAMES[t]) return t;
  }
  // Also the number of UInt16, so an unknown name can't be told apart here; read_gdal_raster
  // refuses such bands before it calls this.
  return 0;
}

// GDAL's type for the VEXIL_TYPE_* of a wide type.
GDALDataType gdal_type_of(int data_type) {
  // Meant for numbers 4 to 7 only: 7 and anything unexpected fall to Float64, so callers test for
  // a wide type first.
  switch (data_type) {
    case 4:
      return GDT_UInt32;
    case 5:
      return GDT_Int32;
    case 6:
      return GDT_Float32;
    default:
      return GDT_Float64;
  }
}

bool check_extent(uint32_t nx, uint32_t ny, uint32_t nz, std::string* why) {
  // Zero is refused as well as too much: 65535 columns pass, 65536 or 0 do not.
  if (nx == 0 || ny == 0 || nz == 0 || nx > MAX_EXTENT || ny > MAX_EXTENT || nz > MAX_EXTENT) {
    *why = "a raster of " + std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz) +
           " cannot be stored: columns, rows and bands must each be 1 ... 65535";
    return false;
  }
  return true;
}

// GDAL's messages silenced for the scope (its error handler pushed and popped).
struct quiet_gdal_errors {
  quiet_gdal_errors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
  ~quiet_gdal_errors() { CPLPopErrorHandler(); }
  // Not copyable, so that each push of the handler is matched by exactly one pop.
  quiet_gdal_errors(const quiet_gdal_errors&) = delete;
  quiet_gdal_errors& operator=(const quiet_gdal_errors&) = delete;
};

/* Reads nx x ny samples of band into dst as the raster's samples (Int8 widened with its sign). */
CPLErr read_band(GDALRasterBand* band, const std::string& type, bool is_signed, uint32_t nx, uint32_t ny, uint16_t* dst,
                 std::vector<uint8_t>* bytes) {
  const size_t plane = static_cast<size_t>(nx) * ny;
  // GDAL sees such a band as unsigned bytes, so asking it for 16-bit values would turn the byte
  // 0xFF into 255. Going through int8_t gives -1, stored as 0xFFFF.
  if (type == "Int8") {
    // Read as the bytes they are, then widened with their sign.
    bytes->resize(plane);
    const CPLErr err = band->RasterIO(GF_Read, 0, 0, static_cast<int>(nx), static_cast<int>(ny), bytes->data(),
                                      static_cast<int>(nx), static_cast<int>(ny), GDT_Byte, 0, 0, nullptr);
    for (size_t j = 0; j < plane; j++)
      dst[j] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>((*bytes)[j])));
    return err;
  }
  // GDAL converts to the buffer type, so a Byte sample of 200 arrives as the 16-bit value 200. The
  // zero spacings mean tightly packed samples and rows.
  return band->RasterIO(GF_Read, 0, 0, static_cast<int>(nx), static_cast<int>(ny), dst, static_cast<int>(nx),
                        static_cast<int>(ny), is_signed ? GDT_Int16 : GDT_UInt16, 0, 0, nullptr);
}

/* The overview levels every kept band has alike, largest first, each smaller than the one before;
 * none when the bands disagree or a level cannot be read (the structure then keeps none). */
void read_overviews(GDALDataset* ds, const std::vector<uint32_t>& bands, raster_samples* out) {
  // The first kept band sets the candidate levels; the other bands are compared with it level by
  // level.
  GDALRasterBand* first = ds->GetRasterBand(static_cast<int>(bands[0]));
  const int count = first->GetOverviewCount();
  std::vector<uint8_t> bytes;
  uint32_t last_x = out->nx, last_y = out->ny;
  for (int o = 0; o < count; o++) {
    GDALRasterBand* level = first->GetOverview(o);
    // Ends the list but keeps the levels already read, unlike a mismatch between bands, which
    // drops them all.
    if (level == nullptr) break;
    const uint32_t nx = static_cast<uint32_t>(level->GetXSize()), ny = static_cast<uint32_t>(level->GetYSize());
    // Skips a level that grows in either direction or repeats the last size. After 1000 x 800, a
    // level of 1000 x 400 is kept, while 1000 x 800 or 500 x 900 is passed over.
    if (nx > last_x || ny > last_y || (nx == last_x && ny == last_y)) continue;
    overview_samples l;
    l.nx = nx;
    l.ny = ny;
    const size_t plane = static_cast<size_t>(nx) * ny;
    l.samples.assign(plane * out->nz, 0);
    for (uint32_t i = 0; i < out->nz; i++) {
      GDALRasterBand* b = ds->GetRasterBand(static_cast<int>(bands[i]));
      // Bands may have different numbers of levels, so the index is checked against this band's
      // own count before it is used.
      GDALRasterBand* lb = o < b->GetOverviewCount() ? b->GetOverview(o) : nullptr;
      if (lb == nullptr || static_cast<uint32_t>(lb->GetXSize()) != nx || static_cast<uint32_t>(lb->GetYSize()) != ny ||
          read_band(lb, out->source_type, out->is_signed, nx, ny, l.samples.data() + plane * i, &bytes) != CE_None) {
        // Levels accepted earlier go too, so the result is a complete set or none; the caller
        // still succeeds.
        out->overviews.clear();
        return;
      }
    }
    out->overviews.push_back(std::move(l));
    last_x = nx;
    last_y = ny;
  }
}

}  // namespace

int read_gdal_raster(const std::string& path, const std::string& band_text, raster_samples* out, std::string* why) {
  GDALAllRegister();
  // GDAL's own messages stay unprinted while the raster is read: each failure comes back in
  // *why with GDAL's message in it, as one line.
  const quiet_gdal_errors quiet;
  // Declared after quiet, so it is destroyed first and messages raised while closing are silenced
  // too.
  std::unique_ptr<GDALDataset, dataset_closer> ds(
      GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
  // Copied at once, since a later GDAL call can replace the message.
  const std::string gdal_message = CPLGetLastErrorMsg();
  if (ds == nullptr) {
    std::error_code ec;
    // A name GDAL does not find may still be one of its connection strings (NETCDF:file:var).
    if (!std::filesystem::exists(path, ec) && path.find(':') == std::string::npos) {
      *why = "cannot read " + path + ": no such file";
      return READ_FAILED;
    }
    *why = "cannot read " + path + " as a raster" + (gdal_message.empty() ? "" : " (" + gdal_message + ")");
    return READ_FAILED;
  }
  const uint32_t count = static_cast<uint32_t>(ds->GetRasterCount());
  if (count == 0) {
    // A container (NetCDF, HDF) holds its rasters as subdatasets, each named on its own.
    char** subdatasets = ds->GetMetadata("SUBDATASETS");
    // Each subdataset has a NAME and a DESC entry, hence the count divided by two in the message:
    // 6 entries are 3 subdatasets.
    const char* first = CSLFetchNameValue(subdatasets, "SUBDATASET_1_NAME");
    *why =
        path + " holds no raster bands" +
        (first != nullptr ? std::string(" of its own but ") + std::to_string(CSLCount(subdatasets) / 2) +
                                " subdatasets: give one as INPUT, e.g. " + first + " (gdalinfo " + path + " lists them)"
                          : std::string());
    return READ_FAILED;
  }
  // Every band is the default; a band list replaces it. Band numbers start at 1, as GDAL's do.
  std::vector<uint32_t> bands = all_bands(count);
  if (!band_text.empty() && !parse_band_list(band_text, count, &bands, why)) {
    *why = "--bands: " + *why;
    return READ_BAD_VALUE;
  }
  // The first kept band sets the type for all. If it is unsupported, the empty name is caught in
  // the loop's first pass, before any comparison.
  const std::string type = sample_type_of(ds->GetRasterBand(static_cast<int>(bands[0])));
  for (uint32_t b : bands) {
    GDALRasterBand* band = ds->GetRasterBand(static_cast<int>(b));
    const std::string t = sample_type_of(band);
    if (t.empty()) {
      *why = path + ": " + refusal_of(band, b);
      return READ_FAILED;
    }
    if (t != type) {
      *why = path + ": band " + std::to_string(b) + " holds " + t + " samples and band " + std::to_string(bands[0]) +
             " " + type + " samples; choose bands of one type with --bands";
      return READ_FAILED;
    }
  }
  out->nx = static_cast<uint32_t>(ds->GetRasterXSize());
  out->ny = static_cast<uint32_t>(ds->GetRasterYSize());
  out->nz = static_cast<uint32_t>(bands.size());
  if (!check_extent(out->nx, out->ny, out->nz, why)) return READ_FAILED;
  out->source_type = type;
  out->data_type = data_type_of(type);
  out->is_signed = type == "Int8" || type == "Int16";
  const size_t plane = static_cast<size_t>(out->nx) * out->ny;
  const bool wide = out->data_type > 3;
  // Reads out->data_type, so it must come after that field is set.
  const size_t value_bytes = source_sample_bytes(*out);
  if (wide) {
    out->values.assign(plane * out->nz * value_bytes, 0);
  } else {
    out->samples.assign(plane * out->nz, 0);
  }
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < out->nz; i++) {
    GDALRasterBand* band = ds->GetRasterBand(static_cast<int>(bands[i]));
    uint16_t* const dst = wide ? nullptr : out->samples.data() + plane * i;
    // Wide values are read in their own type, without conversion. The offset is in bytes: for 100
    // x 50 Float64 samples, the second plane starts at 5000 * 1 * 8 = 40000.
    const CPLErr err = wide ? band->RasterIO(GF_Read, 0, 0, static_cast<int>(out->nx), static_cast<int>(out->ny),
                                             out->values.data() + plane * i * value_bytes, static_cast<int>(out->nx),
                                             static_cast<int>(out->ny), gdal_type_of(out->data_type), 0, 0, nullptr)
                            : read_band(band, type, out->is_signed, out->nx, out->ny, dst, &bytes);
    if (err != CE_None) {
      *why = "cannot read band " + std::to_string(bands[i]) + " of " + path + " (" + CPLGetLastErrorMsg() + ")";
      return READ_FAILED;
    }
  }
  // Overview levels are 16-bit structures: a source of wider values keeps none.
  if (!wide) read_overviews(ds.get(), bands, out);
  out->metadata = describe_georeferencing(ds.get(), bands, type);
  // The list belongs to the caller, may be null, and can name side files besides the raster
  // itself.
  char** files = ds->GetFileList();
  std::error_code ec;
  for (char** f = files; f != nullptr && *f != nullptr; f++) {
    const uintmax_t file_bytes = std::filesystem::file_size(*f, ec);
    // Files whose size can't be had are left out of the sum. It adds to what out already holds, so
    // out should come in freshly constructed.
    if (!ec) out->source_file_bytes += file_bytes;
  }
  CSLDestroy(files);
  return READ_OK;
}

int read_raw_raster(const std::string& path, const raw_layout& layout, const std::string& band_text,
                    raster_samples* out, std::string* why) {
  std::vector<uint32_t> bands = all_bands(layout.nz);
  if (!band_text.empty() && !parse_band_list(band_text, layout.nz, &bands, why)) {
    *why = "--bands: " + *why;
    return READ_BAD_VALUE;
  }
  // Checks the number of bands kept, not the number in the file. The dimensions come from the user
  // here, so the status is READ_BAD_VALUE rather than READ_FAILED.
  if (!check_extent(layout.nx, layout.ny, static_cast<uint32_t>(bands.size()), why)) return READ_BAD_VALUE;
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  // Widened to 64 bits before multiplying, as the byte count of a large raster passes 32 bits.
  const uint64_t plane = static_cast<uint64_t>(layout.nx) * layout.ny;
  const uint64_t expected = plane * layout.nz * 2;
  if (ec) {
    *why = "cannot read " + path + " (" + ec.message() + ")";
    return READ_FAILED;
  }
  // The size must match exactly, since nothing else in the file can confirm the layout: 100 x 50 x
  // 3 needs 30000 bytes.
  if (size != expected) {
    *why = path + " holds " + std::to_string(size) + " bytes, but " + std::to_string(layout.nz) + " bands of " +
           std::to_string(layout.ny) + " rows of " + std::to_string(layout.nx) + " 16-bit samples are " +
           std::to_string(expected) + " bytes; check --raw NX NY NZ";
    return READ_FAILED;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *why = "cannot open " + path + " (" + std::strerror(errno) + ")";
    return READ_FAILED;
  }
  // The output is first touched here, so the failures above leave it as it was.
  out->nx = layout.nx;
  out->ny = layout.ny;
  out->nz = static_cast<uint32_t>(bands.size());
  out->is_signed = layout.is_signed;
  out->source_type = layout.is_signed ? "Int16" : "UInt16";
  // The positions of Int16 and UInt16 in data_type_of's table.
  out->data_type = layout.is_signed ? 1 : 0;
  out->samples.assign(plane * out->nz, 0);
  bool read = true;
  for (uint32_t i = 0; i < out->nz && read; i++) {
    uint16_t* const dst = out->samples.data() + plane * i;
    // Seeks for each band, so the list may skip bands. With 100 x 50 samples, band 3 starts at
    // byte (3 - 1) * 5000 * 2 = 20000. A short read counts as a failure and ends the loop.
    read = fseeko(f, static_cast<off_t>((bands[i] - 1) * plane * 2), SEEK_SET) == 0 &&
           std::fread(dst, 2, plane, f) == plane;
    // The bytes in the file's order, whatever this machine's is.
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(dst);
    for (uint64_t j = 0; read && j < plane; j++) {
      // Both bytes are taken out before dst[j] overwrites them, which lets the conversion work in
      // place. Bytes 01 02 become 258 when big-endian and 513 when little-endian.
      const unsigned first = bytes[2 * j], second = bytes[2 * j + 1];
      dst[j] = static_cast<uint16_t>(layout.big_endian ? first << 8 | second : second << 8 | first);
    }
  }
  // Closed before the result is tested, so the failure path releases the file too.
  std::fclose(f);
  if (!read) {
    *why = "cannot read " + path + ": it is shorter than it was";
    return READ_FAILED;
  }
  out->metadata = describe_raw_raster(bands, out->source_type);
  out->source_file_bytes = size;
  return READ_OK;
}

uint32_t source_sample_bytes(const raster_samples& raster) {
  static const uint32_t BYTES[] = {2, 2, 1, 1, 4, 4, 4, 8};
  // Indexed by type number; one outside 0 to 7 counts as 16-bit.
  return raster.data_type >= 0 && raster.data_type < 8 ? BYTES[raster.data_type] : 2;
}

std::string raw_samples_words(const raster_samples& raster) {
  return "raw " + std::to_string(8 * source_sample_bytes(raster)) + "-bit samples";
}

std::string refusal_for_layout(const raster_samples& raster, const std::string& layout) {
  // Tested before the cell count, so a wide raster of one cell gets the message about its type.
  if (layout == "tree" && raster.data_type > 3) {
    return "the tree layout holds 8- and 16-bit integers, not " + raster.source_type +
           " values: build them with the compact layout (--layout compact)";
  }
  // Only 1 x 1 is refused; 1 x 2 already has the two cells needed.
  if (layout == "tree" && raster.nx == 1 && raster.ny == 1) {
    return "a raster of one cell per band cannot be stored as a tree: it needs 2 cells at least (the compact "
           "layout stores it)";
  }
  return "";
}
