// The georeferencing record: today's text read back field for field, the two older records
// (written by vx build and by the Python package before it, kept here as they wrote them)
// read into the same record, and damaged texts refused instead of read half.
#include <gtest/gtest.h>

#include <string>

#include "georeferencing/georef_record.h"

namespace {

// Written by vx build from an 8 x 6 cut of the bundled sample (-a_nodata 0 -mo AREA=test).
const char* const VX_FIRST =
    R"fx({"format":"vx-georeferencing","version":1,"driver":"GTiff","data_type":"Byte","geotransform":[288776.25000080315,28.49999999927454,0.0,9120760.750028737,0.0,-28.49999999927454],"projection":"PROJCRS[\"SIRGAS 2000 / UTM zone 25S\",BASEGEOGCRS[\"SIRGAS 2000\",DATUM[\"Sistema de Referencia Geocentrico para las AmericaS 2000\",ELLIPSOID[\"GRS 1980\",6378137,298.257222101,LENGTHUNIT[\"metre\",1]]],PRIMEM[\"Greenwich\",0,ANGLEUNIT[\"degree\",0.0174532925199433]],ID[\"EPSG\",4674]],CONVERSION[\"UTM zone 25S\",METHOD[\"Transverse Mercator\",ID[\"EPSG\",9807]],PARAMETER[\"Latitude of natural origin\",0,ANGLEUNIT[\"degree\",0.0174532925199433],ID[\"EPSG\",8801]],PARAMETER[\"Longitude of natural origin\",-33,ANGLEUNIT[\"degree\",0.0174532925199433],ID[\"EPSG\",8802]],PARAMETER[\"Scale factor at natural origin\",0.9996,SCALEUNIT[\"unity\",1],ID[\"EPSG\",8805]],PARAMETER[\"False easting\",500000,LENGTHUNIT[\"metre\",1],ID[\"EPSG\",8806]],PARAMETER[\"False northing\",10000000,LENGTHUNIT[\"metre\",1],ID[\"EPSG\",8807]]],CS[Cartesian,2],AXIS[\"(E)\",east,ORDER[1],LENGTHUNIT[\"metre\",1]],AXIS[\"(N)\",north,ORDER[2],LENGTHUNIT[\"metre\",1]],USAGE[SCOPE[\"Engineering survey, topographic mapping.\"],AREA[\"Brazil - between 36°W and 30°W, northern and southern hemispheres, onshore and offshore.\"],BBOX[-23.8,-36,4.19,-29.99]],ID[\"EPSG\",31985]]","metadata":{"AREA":"test","AREA_OR_POINT":"Area"},"bands":[{"source_band":1,"description":"","nodata":0.0,"scale":null,"offset":null,"unit":"","color_interpretation":"Gray","metadata":{}}],"gtiff_layout":{"block":[8,6],"tiled":false,"compression":"NONE","interleave":"BAND","overviews":[]}})fx";

// Written by the Python package (vexil.build) from the same file.
const char* const PYTHON_FIRST =
    R"fx({"crs": "PROJCS[\"SIRGAS 2000 / UTM zone 25S\",GEOGCS[\"SIRGAS 2000\",DATUM[\"Sistema_de_Referencia_Geocentrico_para_las_AmericaS_2000\",SPHEROID[\"GRS 1980\",6378137,298.257222101,AUTHORITY[\"EPSG\",\"7019\"]],AUTHORITY[\"EPSG\",\"6674\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4674\"]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",-33],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",10000000],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],AUTHORITY[\"EPSG\",\"31985\"]]", "transform": [28.49999999927454, 0.0, 288776.25000080315, 0.0, -28.49999999927454, 9120760.750028737], "nodata": 0.0, "band_names": [null]})fx";

// Sets the optional fields to values that differ from their defaults, so a field lost on the way
// through the text cannot pass for one that came back. The second band keeps its defaults except
// for its number, to show that absence survives too.
georef_record full_record() {
  georef_record r;
  r.present = true;
  r.driver = "GTiff";
  r.data_type = "Int16";
  r.has_geotransform = true;
  // The two rotation terms differ in sign, so exchanging them, or writing rows for columns, would
  // change the array.
  r.geotransform = {1000.5, 2.0, 0.1, 5000.25, -0.1, -2.0};
  r.crs_wkt = "GEOGCRS[\"WGS 84\"]";
  r.crs_projjson = "{\"type\": \"GeographicCRS\"}";
  r.epsg = 4326;
  // B stands before A on purpose: a writer or reader that sorted the names would return another
  // order and fail the comparison. Each entry is a domain name with its items, and the empty name
  // is a domain as well.
  r.metadata = {{"", {{"B", "2"}, {"A", "1"}}}, {"PROVENANCE", {{"SOURCE", "survey"}}}};
  georef_band b;
  b.source_band = 3;
  b.description = "elevation";
  // Number fields pair a flag with a value, so a nodata of 0 can be told from no nodata.
  b.nodata = {true, -9999};
  b.scale = {true, 0.01};
  b.offset = {true, -40};
  b.unit = "m";
  b.color_interpretation = "Palette";
  b.color_table = {{255, 0, 0, 255}, {0, 0, 0, 0}};
  b.metadata = {{"", {{"SENSOR", "s1"}}}};
  // The list takes a copy of b. The bands are numbered 3 and then 1, so their order in the record
  // is not the order of their source numbers.
  r.bands = {b, georef_band()};
  r.bands[1].source_band = 1;
  r.layout.present = true;
  // Width and height of the block differ, so a swap of the two would be seen.
  r.layout.block_x = 256;
  r.layout.block_y = 128;
  r.layout.tiled = true;
  r.layout.compression = "ZSTD";
  r.layout.interleave = "BAND";
  r.layout.predictor = "2";
  r.layout.overviews = {2, 4};
  return r;
}

// The record goes through georef_write and georef_parse and is compared field by field; then the
// parsed record is written again. Equal text the second time also covers whatever the single
// comparisons do not name.
TEST(GeorefRecord, EveryFieldComesBackAndTheTextIsStable) {
  const georef_record want = full_record();
  const std::string text = georef_write(want);
  georef_record got;
  // A return of 0 means the text was read. On failure the text is printed and the test ends here,
  // before the fields are looked at.
  ASSERT_EQ(georef_parse(text, &got), 0) << text;
  EXPECT_TRUE(got.present);
  EXPECT_EQ(got.driver, want.driver);
  EXPECT_EQ(got.data_type, want.data_type);
  EXPECT_TRUE(got.has_geotransform);
  EXPECT_EQ(got.geotransform, want.geotransform);
  EXPECT_EQ(got.crs_wkt, want.crs_wkt);
  EXPECT_EQ(got.crs_projjson, want.crs_projjson);
  EXPECT_EQ(got.epsg, 4326);
  EXPECT_EQ(got.metadata, want.metadata);  // the source's order of domains and items too
  // Ends the test on a wrong count, since both bands are indexed below.
  ASSERT_EQ(got.bands.size(), 2u);
  const georef_band& b = got.bands[0];
  EXPECT_EQ(b.source_band, 3u);
  EXPECT_EQ(b.description, "elevation");
  EXPECT_TRUE(b.nodata.present);
  EXPECT_EQ(b.nodata.value, -9999);
  // An exact comparison: 0.01 has no finite binary form, so the text has to carry enough digits to
  // give back the same double.
  EXPECT_EQ(b.scale.value, 0.01);
  EXPECT_EQ(b.offset.value, -40);
  EXPECT_EQ(b.unit, "m");
  EXPECT_EQ(b.color_interpretation, "Palette");
  EXPECT_EQ(b.color_table, want.bands[0].color_table);
  EXPECT_EQ(b.metadata, want.bands[0].metadata);
  // A band without fields stays without them: no nodata, scale or offset of 0 made up.
  EXPECT_FALSE(got.bands[1].nodata.present || got.bands[1].scale.present || got.bands[1].offset.present);
  EXPECT_TRUE(got.bands[1].color_table.empty());
  EXPECT_TRUE(got.layout.present);
  EXPECT_EQ(got.layout.block_x, 256);
  EXPECT_EQ(got.layout.block_y, 128);
  EXPECT_TRUE(got.layout.tiled);
  EXPECT_EQ(got.layout.compression, "ZSTD");
  EXPECT_EQ(got.layout.interleave, "BAND");
  EXPECT_EQ(got.layout.predictor, "2");
  EXPECT_EQ(got.layout.overviews, want.layout.overviews);
  EXPECT_EQ(georef_write(got), text);
  // Normalizing is reading and writing again, so a text already in today's form has to come back
  // byte for byte.
  EXPECT_EQ(georef_normalize(text), text);
}

// Only the flag that marks the record as present is set. What is absent has to stay absent through
// the text: no geotransform of zeros, no empty layout, and 0 as the code when there is no EPSG
// number.
TEST(GeorefRecord, AnEmptyRecordWritesNoneOfItsAbsentFields) {
  georef_record r;
  r.present = true;
  georef_record got;
  ASSERT_EQ(georef_parse(georef_write(r), &got), 0);
  EXPECT_FALSE(got.has_geotransform);
  EXPECT_TRUE(got.crs_wkt.empty());
  EXPECT_EQ(got.epsg, 0);
  EXPECT_TRUE(got.bands.empty());
  EXPECT_FALSE(got.layout.present);
}

// The older text names some fields differently, such as projection and gtiff_layout, and the
// parser has to bring them to the same members that today's text fills.
TEST(GeorefRecord, ReadsVxsFirstRecord) {
  georef_record r;
  ASSERT_EQ(georef_parse(VX_FIRST, &r), 0);
  EXPECT_EQ(r.driver, "GTiff");
  EXPECT_EQ(r.data_type, "Byte");
  ASSERT_TRUE(r.has_geotransform);
  // This record already has its geotransform in GDAL's order, so the entries keep their places:
  // the origin's x first and the negative row step last.
  EXPECT_DOUBLE_EQ(r.geotransform[0], 288776.25000080315);
  EXPECT_DOUBLE_EQ(r.geotransform[5], -28.49999999927454);
  // rfind with position 0 can match only at the start, so this is a test of the prefix; the rest
  // of the long text is not compared.
  EXPECT_EQ(r.crs_wkt.rfind("PROJCRS[\"SIRGAS 2000 / UTM zone 25S\"", 0), 0u);
  // The older map has no domains, only names and values, so all its items go into one domain with
  // the empty name.
  ASSERT_EQ(r.metadata.size(), 1u);
  EXPECT_EQ(r.metadata[0].first, "");
  const georef_items want = {{"AREA", "test"}, {"AREA_OR_POINT", "Area"}};
  EXPECT_EQ(r.metadata[0].second, want);
  ASSERT_EQ(r.bands.size(), 1u);
  EXPECT_EQ(r.bands[0].source_band, 1u);
  // Nodata is 0 in the text and scale is null: the first has to count as present, the second as
  // absent.
  EXPECT_TRUE(r.bands[0].nodata.present);
  EXPECT_EQ(r.bands[0].nodata.value, 0);
  EXPECT_FALSE(r.bands[0].scale.present);
  EXPECT_EQ(r.bands[0].color_interpretation, "Gray");
  EXPECT_TRUE(r.bands[0].metadata.empty());  // an empty first-record map is no domain
  EXPECT_TRUE(r.layout.present);
  // The text has block [8,6], width first.
  EXPECT_EQ(r.layout.block_x, 8);
  EXPECT_EQ(r.layout.interleave, "BAND");
  EXPECT_FALSE(r.layout.tiled);
}

// This record has no format name, so it has to be known by its keys. It is also checked after
// being rewritten in today's form.
TEST(GeorefRecord, ReadsThePythonPackagesFirstRecord) {
  georef_record r;
  ASSERT_EQ(georef_parse(PYTHON_FIRST, &r), 0);
  // rasterio's a, b, c, d, e, f in GDAL's order c, a, b, f, d, e.
  ASSERT_TRUE(r.has_geotransform);
  // Traced from the text: its third number, 288776.25, comes first here, its first, 28.5, second,
  // and its last, 9120760.75, fourth. Copied straight across, the cell width would stand where the
  // origin's x belongs.
  EXPECT_DOUBLE_EQ(r.geotransform[0], 288776.25000080315);
  EXPECT_DOUBLE_EQ(r.geotransform[1], 28.49999999927454);
  EXPECT_DOUBLE_EQ(r.geotransform[2], 0.0);
  EXPECT_DOUBLE_EQ(r.geotransform[3], 9120760.750028737);
  EXPECT_DOUBLE_EQ(r.geotransform[4], 0.0);
  EXPECT_DOUBLE_EQ(r.geotransform[5], -28.49999999927454);
  EXPECT_EQ(r.crs_wkt.rfind("PROJCS[\"SIRGAS 2000 / UTM zone 25S\"", 0), 0u);
  // The text has no list of bands; its one entry in band_names, though null, makes one band,
  // numbered 1 by its place.
  ASSERT_EQ(r.bands.size(), 1u);
  EXPECT_EQ(r.bands[0].source_band, 1u);
  EXPECT_TRUE(r.bands[0].description.empty());
  // Nodata is given once for the whole text and is handed to the band.
  EXPECT_TRUE(r.bands[0].nodata.present);
  // Written again, it is today's record and reads as the same.
  const std::string text = georef_normalize(PYTHON_FIRST);
  // The rewritten text is parsed into a second record, which has to equal the first and then write
  // the same text again, so converting an old record twice changes nothing more.
  georef_record again;
  ASSERT_EQ(georef_parse(text, &again), 0) << text;
  EXPECT_EQ(again.geotransform, r.geotransform);
  EXPECT_EQ(again.crs_wkt, r.crs_wkt);
  EXPECT_EQ(georef_write(again), text);
}

TEST(GeorefRecord, APythonRecordWithoutCrsOrTransformReadsAsSuch) {
  georef_record r;
  // Nulls for the whole CRS and transform are a valid record with those fields absent, unlike the
  // wrong types listed in REFUSED. The two names, one of them null, still make two bands.
  ASSERT_EQ(georef_parse(R"({"crs": null, "transform": null, "nodata": null, "band_names": ["a", null]})", &r), 0);
  EXPECT_FALSE(r.has_geotransform);
  EXPECT_TRUE(r.crs_wkt.empty());
  ASSERT_EQ(r.bands.size(), 2u);
  EXPECT_EQ(r.bands[0].description, "a");
  EXPECT_EQ(r.bands[1].source_band, 2u);
  EXPECT_FALSE(r.bands[1].nodata.present);
}

// Texts that must read as no record: each would otherwise hand a reader a field of the wrong
// type, or take someone else's JSON for a record.
const char* const REFUSED[] = {
    "",
    "not json",
    "[1, 2]",
    R"({"sensor": "x", "bands": [1, 2]})",
    R"({"format": "something else", "version": 2})",
    R"({"format": "vexil-georeferencing", "geotransform": [1, 2, 3]})",
    R"({"format": "vexil-georeferencing", "geotransform": [1, 2, 3, 4, 5, "6"]})",
    R"({"format": "vexil-georeferencing", "crs": "EPSG:4326"})",
    R"({"format": "vexil-georeferencing", "crs": {"wkt": 4326}})",
    R"({"format": "vexil-georeferencing", "crs": {"wkt": "x", "epsg": "4326"}})",
    R"({"format": "vexil-georeferencing", "driver": null})",
    R"({"format": "vexil-georeferencing", "metadata": {"A": "1"}})",
    R"({"format": "vexil-georeferencing", "metadata": {"": {"A": 1}}})",
    R"({"format": "vexil-georeferencing", "bands": [{"description": "no number"}]})",
    R"({"format": "vexil-georeferencing", "bands": [{"source_band": -1}]})",
    R"({"format": "vexil-georeferencing", "bands": [{"source_band": 1, "nodata": "0"}]})",
    R"({"format": "vexil-georeferencing", "bands": [{"source_band": 1, "color_table": [[1, 2, 3]]}]})",
    R"({"format": "vexil-georeferencing", "bands": [{"source_band": 1, "color_table": [[1, 2, 3, "4"]]}]})",
    R"({"format": "vexil-georeferencing", "layout": {"block": [256]}})",
    R"({"format": "vexil-georeferencing", "layout": {"overviews": [2, 4.5]}})",
    R"({"format": "vx-georeferencing", "projection": 4326})",
    R"({"format": "vx-georeferencing", "metadata": {"A": 1}})",
    R"({"format": "vx-georeferencing", "gtiff_layout": {"tiled": "yes"}})",
    R"({"crs": 4326, "transform": null})",
    R"({"crs": null, "transform": [1, 2, 3]})",
    R"({"crs": null, "transform": null, "band_names": [1]})",
};

// Takes one text of REFUSED at a time, so a failure is reported for that text alone.
class RefusedText : public testing::TestWithParam<const char*> {};

TEST_P(RefusedText, ReadsAsNoRecord) {
  georef_record r;
  // Filled beforehand to show that a refused text also clears what the record held: a caller that
  // reuses a record must not keep fields of an earlier one.
  r.driver = "left over";
  EXPECT_EQ(georef_parse(GetParam(), &r), 1);
  EXPECT_FALSE(r.present);
  EXPECT_TRUE(r.driver.empty());
  EXPECT_TRUE(r.bands.empty());
  // An empty string is how georef_normalize reports a text that is no record.
  EXPECT_EQ(georef_normalize(GetParam()), "");
}

// The cases are taken from the array itself, so a text added to REFUSED is tested without a change
// here.
INSTANTIATE_TEST_SUITE_P(Texts, RefusedText, testing::ValuesIn(REFUSED));

TEST(GeorefRecord, MetadataThatIsNotUtf8IsWrittenNotThrownOver) {
  georef_record r;
  r.present = true;
  // The byte 0xe9 opens a sequence of three bytes in UTF-8, and nothing follows it, so the value
  // is not valid UTF-8.
  r.metadata = {{"", {{"NAME", "caf\xe9"}}}};
  const std::string text = georef_write(r);
  georef_record got;
  ASSERT_EQ(georef_parse(text, &got), 0) << text;
  ASSERT_EQ(got.metadata.size(), 1u);
  // Only the item's name is compared. What the byte in the value turns into is left open; the text
  // has to stay readable and keep the item.
  EXPECT_EQ(got.metadata[0].second[0].first, "NAME");
}

}  // namespace
