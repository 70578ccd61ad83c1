/*
 * The GDAL driver VEXIL: a structure of either layout opened read-only as a GDAL dataset through
 * the query library. Samples come from vexil_read_window (a window, all bands at once) or
 * vexil_read_cells (a decimated read), one library call per request, whatever blocks it spans;
 * everything else (data type, geotransform, CRS, band fields, colour table, metadata domains)
 * comes from the georeferencing record kept with the structure.
 *
 * Blocks are the layout's natural unit: a compact file's unit (x by y cells), 256 x 256 for a tree
 * (clipped to the raster). A compact file on a virtual file system (/vsi...) is read whole into
 * memory through VSI and opened from there.
 *
 * The structure's overview levels are datasets of their own (one handle each, opened with the
 * structure), offered by every band's GetOverview; a reduced read takes the closest one.
 */
#ifndef VEXIL_GDAL_DATASET_H
#define VEXIL_GDAL_DATASET_H

#include <gdal_pam.h>
#include <gdal_priv.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "georeferencing/georef_record.h"
#include "vexil/query.h"

/* The block side of the tree layout (its trees have no unit of their own). */
constexpr int VEXIL_TREE_BLOCK = 256;

class VexilDataset final : public GDALDataset {
 public:
  ~VexilDataset() override;

  /* 1 when `info` names a compact file (magic VXCOMPCT) or a tree directory (a k<k>_manifest.json). */
  static int Identify(GDALOpenInfo* info);
  /* A new dataset, or NULL with a GDAL error raised. */
  static GDALDataset* Open(GDALOpenInfo* info);

  CPLErr GetGeoTransform(double* transform) override;
  const OGRSpatialReference* GetSpatialRef() const override;

  /* Every request through one library call: see the module's header. */
  CPLErr IRasterIO(GDALRWFlag flag, int x, int y, int width, int height, void* buffer, int buffer_x, int buffer_y,
                   GDALDataType buffer_type, int band_count, int* band_map, GSpacing pixel_space, GSpacing line_space,
                   GSpacing band_space, GDALRasterIOExtraArg* extra) override;

  /* Reads bands band_map[0 ... band_count - 1] (1-based) of the window into the caller's buffer,
   * nearest-neighbour resampled to buffer_x x buffer_y. */
  CPLErr read_request(int x, int y, int width, int height, void* buffer, int buffer_x, int buffer_y,
                      GDALDataType buffer_type, int band_count, const int* band_map, GSpacing pixel_space,
                      GSpacing line_space, GSpacing band_space, const GDALRasterIOExtraArg* extra);

 private:
  VexilDataset() = default;
  /* read_request for values wider than 16 bits: each band's window in their own type. */
  CPLErr read_wide(int x, int y, int width, int height, void* buffer, int buffer_x, int buffer_y,
                   GDALDataType buffer_type, int band_count, const int* band_map, GSpacing pixel_space,
                   GSpacing line_space, GSpacing band_space, const GDALRasterIOExtraArg* extra);
  /* Whether the values are wider than a vexil_value holds (read_wide reads them). */
  bool wide() const { return data_type_ > VEXIL_TYPE_INT8; }
  /* Sizes, spatial reference and bands from structure_ and record_ (metadata domains too when
   * with_metadata: an overview level shows none), blocks of unit_x x unit_y. */
  void set_up(int unit_x, int unit_y, bool with_metadata);
  /* One dataset per stored overview level into overviews_; stops at the first that does not open. */
  void open_overviews();
  /* The samples of a signed-byte band as the bytes GDAL hands (see signed_bytes_). */
  void as_bytes(std::vector<vexil_value>* values) const;

  vexil_structure* structure_ = nullptr;
  vexil_info info_{};
  georef_record record_;
  OGRSpatialReference srs_;
  bool has_srs_ = false;
  bool signed_bytes_ = false; /* Int8 samples shown as a Byte band with PIXELTYPE=SIGNEDBYTE */
  int data_type_ = 0;         /* VEXIL_TYPE_* of the values */
  std::vector<std::unique_ptr<VexilDataset>> overviews_; /* the stored levels, largest first (owned) */
  friend class VexilRasterBand;
};

class VexilRasterBand final : public GDALRasterBand {
 public:
  /* Band `number` (1-based) of `dataset`, of `type`, with `block_x` x `block_y` blocks and the
   * record's `entry` (NULL: none), its metadata domains only when with_metadata. */
  VexilRasterBand(VexilDataset* dataset, int number, GDALDataType type, int block_x, int block_y,
                  const georef_band* entry, bool with_metadata);

  CPLErr IReadBlock(int block_x, int block_y, void* data) override;
  CPLErr IRasterIO(GDALRWFlag flag, int x, int y, int width, int height, void* buffer, int buffer_x, int buffer_y,
                   GDALDataType buffer_type, GSpacing pixel_space, GSpacing line_space,
                   GDALRasterIOExtraArg* extra) override;

  /* The stored overview levels' bands. */
  int GetOverviewCount() override;
  GDALRasterBand* GetOverview(int i) override;

  double GetNoDataValue(int* has) override;
  double GetScale(int* has) override;
  double GetOffset(int* has) override;
  const char* GetUnitType() override;
  GDALColorInterp GetColorInterpretation() override;
  GDALColorTable* GetColorTable() override;

 private:
  georef_number nodata_;
  georef_number scale_;
  georef_number offset_;
  std::string unit_;
  GDALColorInterp interpretation_ = GCI_Undefined;
  std::unique_ptr<GDALColorTable> table_;
};

/* CreateCopy of the driver: the source's samples and record written with vexil_build. */
GDALDataset* vexil_create_copy(const char* path, GDALDataset* source, int strict, char** options,
                               GDALProgressFunc progress, void* progress_data);

/* Registers the driver VEXIL with GDAL's driver manager, once. */
void vexil_register_gdal_driver();

#endif
