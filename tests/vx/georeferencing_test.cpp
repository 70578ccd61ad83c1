// The georeferencing kept with a structure: what is described of a dataset comes back on another
// one, and a metadata text that is damaged, or not ours, reads as none instead of failing later.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <memory>

#include "vx/georeferencing.h"

namespace {

// Datasets made by a GDAL driver are released with GDALClose, not delete. As the deleter of a
// unique_ptr it also runs when a failed ASSERT leaves the test early.
struct dataset_closer {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using dataset_ptr = std::unique_ptr<GDALDataset, dataset_closer>;

// Gives a 20 x 10 Int16 raster held in memory, with no file behind it and no georeferencing yet.
// Registering the drivers again on later calls does no harm, so a test needs no setup of its own.
dataset_ptr memory_dataset(int bands) {
  GDALAllRegister();
  return dataset_ptr(GetGDALDriverManager()->GetDriverByName("MEM")->Create("", 20, 10, bands, GDT_Int16, nullptr));
}

TEST(Georeferencing, WhatIsDescribedComesBackOnAWindowOfAnotherDataset) {
  dataset_ptr source = memory_dataset(3);
  double gt[6] = {1000.0, 2.0, 0.0, 5000.0, 0.0, -2.0};
  source->SetGeoTransform(gt);
  OGRSpatialReference srs;
  srs.importFromEPSG(32633);
  source->SetSpatialRef(&srs);
  source->SetMetadataItem("AREA_OR_POINT", "Point");
  // Band 1 gets no attributes. If the order {3, 1} were lost on the way, the target would come out
  // without a description, scale or palette.
  GDALRasterBand* b3 = source->GetRasterBand(3);
  b3->SetDescription("thermal");
  b3->SetNoDataValue(-9999);
  b3->SetScale(0.01);
  b3->SetOffset(-40);
  b3->SetUnitType("degC");
  b3->SetMetadataItem("WAVELENGTH", "11.45");
  b3->SetMetadataItem("SENSOR", "TIRS", "EXTRA");
  GDALColorTable palette;
  // The second entry differs from red in its alpha too, so a palette that lost its fourth
  // component would be noticed.
  const GDALColorEntry red = {255, 0, 0, 255}, clear = {0, 0, 0, 0};
  palette.SetColorEntry(0, &red);
  palette.SetColorEntry(1, &clear);
  b3->SetColorTable(&palette);

  // Bands 3 and 1 kept, in that order; the target is the window at column 4, row 3.
  const std::string text = describe_georeferencing(source.get(), {3, 1}, "Int16");
  // The string is the one link between source and target: whatever is found on the target below
  // went through the text.
  const georef_record meta = parse_georeferencing(text);
  ASSERT_TRUE(meta.present) << text;
  dataset_ptr target = memory_dataset(1);
  std::string why;
  // The list {0} holds a position in meta.bands, not a band number: entry 0 describes source band
  // 3 and goes to the target's single band.
  ASSERT_TRUE(apply_georeferencing(target.get(), meta, 4, 3, {0}, &why)) << why;
  double moved[6];
  ASSERT_EQ(target->GetGeoTransform(moved), CE_None);
  // The origin moves by whole pixels: 1000 + 4 * 2 = 1008 across and 5000 + 3 * -2 = 4994 down.
  // The pixel size stays 2.
  EXPECT_DOUBLE_EQ(moved[0], 1008.0);
  EXPECT_DOUBLE_EQ(moved[3], 4994.0);
  EXPECT_DOUBLE_EQ(moved[1], 2.0);
  ASSERT_NE(target->GetSpatialRef(), nullptr);
  EXPECT_TRUE(target->GetSpatialRef()->IsSame(&srs));
  EXPECT_STREQ(target->GetMetadataItem("AREA_OR_POINT"), "Point");
  GDALRasterBand* band = target->GetRasterBand(1);
  EXPECT_STREQ(band->GetDescription(), "thermal");
  // GetNoDataValue returns a number even when none is set, so the flag is what proves that the
  // value was recorded.
  int has = 0;
  EXPECT_EQ(band->GetNoDataValue(&has), -9999);
  EXPECT_TRUE(has);
  EXPECT_DOUBLE_EQ(band->GetScale(), 0.01);
  EXPECT_DOUBLE_EQ(band->GetOffset(), -40);
  EXPECT_STREQ(band->GetUnitType(), "degC");
  EXPECT_STREQ(band->GetMetadataItem("WAVELENGTH"), "11.45");
  EXPECT_STREQ(band->GetMetadataItem("SENSOR", "EXTRA"), "TIRS");
  ASSERT_NE(band->GetColorTable(), nullptr);
  ASSERT_EQ(band->GetColorTable()->GetColorEntryCount(), 2);
  EXPECT_EQ(band->GetColorTable()->GetColorEntry(0)->c1, 255);
  EXPECT_EQ(band->GetColorTable()->GetColorEntry(1)->c4, 0);
  // Entry 1 was not applied to the target, so it is checked in the record itself. Source bands
  // keep GDAL's numbering from 1.
  EXPECT_EQ(meta.bands[1].source_band, 1u);
  EXPECT_EQ(meta.data_type, "Int16");
}

// Texts that must read as no georeferencing: each would otherwise make a later read throw or
// put garbage on the exported file.
const char* const DAMAGED[] = {
    "",
    "not json",
    "[1, 2]",
    "{\"format\": \"something else\", \"version\": 1}",
    "{\"format\": \"vx-georeferencing\", \"geotransform\": [1, 2, 3]}",
    "{\"format\": \"vx-georeferencing\", \"geotransform\": [1, 2, 3, 4, 5, \"6\"]}",
    "{\"format\": \"vx-georeferencing\", \"projection\": 4326}",
    "{\"format\": \"vx-georeferencing\", \"driver\": null}",
    "{\"format\": \"vx-georeferencing\", \"metadata\": {\"A\": 1}}",
    "{\"format\": \"vx-georeferencing\", \"bands\": {\"source_band\": 1}}",
    "{\"format\": \"vx-georeferencing\", \"bands\": [{\"description\": \"no number\"}]}",
    "{\"format\": \"vx-georeferencing\", \"bands\": [{\"source_band\": -1}]}",
    "{\"format\": \"vx-georeferencing\", \"bands\": [{\"source_band\": 1, \"nodata\": \"0\"}]}",
    "{\"format\": \"vx-georeferencing\", \"bands\": [{\"source_band\": 1, \"metadata\": [\"A=1\"]}]}",
    "{\"format\": \"vx-georeferencing\", \"gtiff_layout\": {\"block\": [256]}}",
    "{\"format\": \"vx-georeferencing\", \"gtiff_layout\": {\"tiled\": \"yes\"}}",
    "{\"format\": \"vx-georeferencing\", \"gtiff_layout\": {\"overviews\": [2, 4.5]}}",
    "{\"format\": \"vx-georeferencing\", \"gtiff_layout\": {\"predictor\": 2}}",
};

class DamagedMetadata : public testing::TestWithParam<const char*> {};

TEST_P(DamagedMetadata, ReadsAsNoGeoreferencing) {
  const georef_record meta = parse_georeferencing(GetParam());
  EXPECT_FALSE(meta.present) << GetParam();
  // A caller may pass on a record that reads as none: applying it, even with a band list, must
  // report success, and the recorded options and overview factors come back empty.
  dataset_ptr target = memory_dataset(1);
  std::string why;
  EXPECT_TRUE(apply_georeferencing(target.get(), meta, 0, 0, {0}, &why));
  EXPECT_TRUE(recorded_gtiff_options(meta).empty());
  EXPECT_TRUE(recorded_overview_factors(meta).empty());
}

// Makes one test of each text in DAMAGED, so a new damaged form needs just another line in the
// array.
INSTANTIATE_TEST_SUITE_P(Texts, DamagedMetadata, testing::ValuesIn(DAMAGED));

}  // namespace
