"""The GDAL driver VEXIL from the outside: GDAL's own programs, rasterio and rioxarray open a
structure of either layout, built by vx build or by gdal_translate -of VEXIL, and see what they
see of its source: every field gdalinfo -json shows (files, driver and block size aside), the same
pixels and the same values at a point. The sources are the bundled sample, a signed Int16 grid
with nodata, scale, offset, unit, descriptions and metadata domains, and a paletted Byte raster.

Environment (set by CTest): GDAL_DRIVER_PATH (the plugin's build folder), VX (vx's path).
"""

import json
import os
import subprocess

import numpy as np
import pytest
from osgeo import gdal, osr

gdal.UseExceptions()

VX = os.environ["VX"]
SAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "samples", "landsat7_349x352x6.tif")


def run(*argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    assert done.returncode == 0, f"{argv}: {done.stderr}"
    return done.stdout


def make_int16(path):
    """40 x 30, two Int16 bands with negative values, nodata cells, scale, offset, unit,
    descriptions, a geographic CRS (whose axis order a driver can get wrong), two domains and two
    overview levels."""
    rng = np.random.default_rng(7)
    ds = gdal.GetDriverByName("GTiff").Create(path, 40, 30, 2, gdal.GDT_Int16, ["TILED=YES", "BLOCKXSIZE=16",
                                                                              "BLOCKYSIZE=16", "COMPRESS=DEFLATE"])
    ds.SetGeoTransform([10.0, 0.25, 0.0, 50.0, 0.0, -0.25])
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    ds.SetSpatialRef(srs)
    ds.SetMetadata({"SITE": "ridge", "YEAR": "2020"})
    ds.SetMetadata({"SOURCE": "survey"}, "PROVENANCE")
    for i, (name, unit) in enumerate([("elevation", "m"), ("slope", "deg")], start=1):
        a = rng.integers(-32768, 32767, size=(30, 40), dtype=np.int16)
        a[::7, ::5] = -9999
        band = ds.GetRasterBand(i)
        band.WriteArray(a)
        band.SetNoDataValue(-9999)
        band.SetScale(0.01 * i)
        band.SetOffset(-5.0 * i)
        band.SetUnitType(unit)
        band.SetDescription(name)
        band.SetMetadata({"SENSOR": f"s{i}"})
    ds.BuildOverviews("AVERAGE", [2, 4])  # 20 x 15, 10 x 8: cut blocks, nodata left out
    ds = None


def make_palette(path):
    """50 x 20 paletted Byte, projected, nodata 0, one overview level."""
    ds = gdal.GetDriverByName("GTiff").Create(path, 50, 20, 1, gdal.GDT_Byte)
    ds.SetGeoTransform([500000.0, 30.0, 0.0, 4000000.0, 0.0, -30.0])
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    ds.SetSpatialRef(srs)
    band = ds.GetRasterBand(1)
    band.WriteArray((np.arange(1000).reshape(20, 50) % 4).astype(np.uint8))
    table = gdal.ColorTable()
    for i, c in enumerate([(0, 0, 0, 0), (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 128)]):
        table.SetColorEntry(i, c)
    band.SetRasterColorTable(table)
    band.SetRasterColorInterpretation(gdal.GCI_PaletteIndex)
    band.SetNoDataValue(0)
    ds.BuildOverviews("NEAREST", [2])
    ds = None


def make_int8(path):
    """40 x 30 signed bytes (GDAL 3.6: a Byte band with PIXELTYPE=SIGNEDBYTE), nodata -1."""
    ds = gdal.GetDriverByName("GTiff").Create(path, 40, 30, 1, gdal.GDT_Byte, ["PIXELTYPE=SIGNEDBYTE"])
    ds.SetGeoTransform([0.0, 1.0, 0.0, 30.0, 0.0, -1.0])
    band = ds.GetRasterBand(1)
    band.WriteArray((np.arange(1200).reshape(30, 40) * 37 % 256).astype(np.uint8))
    band.SetNoDataValue(-1)
    ds = None


# How each structure is built from a source: vx build or gdal_translate, both layouts.
BUILDS = {
    "vx-compact": lambda src, out: run(VX, "build", src, "-o", out, "--layout", "compact", "-q"),
    "vx-tree": lambda src, out: run(VX, "build", src, "-o", out, "--layout", "tree", "-q"),
    "translate-compact": lambda src, out: run("gdal_translate", "-q", "-of", "VEXIL", src, out, "-co", "UNIT=8,8,2",
                                              "-co", "THREADS=2"),
    "translate-tree": lambda src, out: run("gdal_translate", "-q", "-of", "VEXIL", "-co", "LAYOUT=TREE", src, out),
}
SOURCES = ["sample", "int16", "palette", "int8"]


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    d = tmp_path_factory.mktemp("driver")
    paths = {"sample": SAMPLE, "int16": str(d / "int16.tif"), "palette": str(d / "palette.tif"),
             "int8": str(d / "int8.tif")}
    make_int16(paths["int16"])
    make_palette(paths["palette"])
    make_int8(paths["int8"])
    built = {}
    for source in SOURCES:
        for name, build in BUILDS.items():
            out = str(d / f"{source}-{name}") + (".vxc" if "compact" in name else "")
            build(paths[source], out)
            built[source, name] = out
    return d, paths, built


def info(path, *extra, overviews=False):
    """gdalinfo -json -checksum of path, without what names the file, its driver and its storage:
    the files, the driver, the block size and the IMAGE_STRUCTURE domain (how the file is coded);
    and without the overviews (sizes and checksums) unless asked: a GeoTIFF written back has none."""
    j = json.loads(run("gdalinfo", "-json", "-checksum", *extra, path))
    for key in ("description", "files", "driverShortName", "driverLongName"):
        j.pop(key, None)
    md = j.get("metadata", {})
    for domain in ("IMAGE_STRUCTURE", "DERIVED_SUBDATASETS"):
        md.pop(domain, None)
    for band in j["bands"]:
        band.pop("block", None)
        if not overviews:
            band.pop("overviews", None)
        # Of how the file codes a band, only what the samples mean: signed bytes.
        structure = band.get("metadata", {}).pop("IMAGE_STRUCTURE", {})
        if "PIXELTYPE" in structure:
            band["metadata"]["IMAGE_STRUCTURE"] = {"PIXELTYPE": structure["PIXELTYPE"]}
        if not band.get("metadata"):
            band.pop("metadata", None)
    if not md:
        j.pop("metadata", None)
    return j


CASES = [(s, b) for s in SOURCES for b in BUILDS]


@pytest.mark.parametrize("source,build", CASES)
def test_gdalinfo_shows_what_the_source_shows(work, source, build):
    """The source's overview levels included: their sizes and checksums are the stored levels'."""
    _, paths, built = work
    want = info(paths[source], "-mdd", "all", overviews=True)
    got = info(built[source, build], "-mdd", "all", overviews=True)
    assert got == want


@pytest.mark.parametrize("source,build", CASES)
def test_translated_back_to_geotiff_it_is_the_source(work, source, build):
    """Pixels identical, and every field through gdal_translate -> driver -> gdal_translate."""
    d, paths, built = work
    out = str(d / f"back-{source}-{build}.tif")
    run("gdal_translate", "-q", "-of", "GTiff", built[source, build], out)
    a, b = gdal.Open(paths[source]), gdal.Open(out)
    np.testing.assert_array_equal(b.ReadAsArray(), a.ReadAsArray())
    assert info(out) == info(paths[source])


@pytest.mark.parametrize("source", SOURCES)
def test_vx_export_keeps_every_field(work, source):
    d, paths, built = work
    out = str(d / f"export-{source}.tif")
    run(VX, "export", built[source, "vx-compact"], out)
    assert info(out) == info(paths[source])


@pytest.mark.parametrize("source,build", CASES)
def test_gdallocationinfo_gives_the_source_values(work, source, build):
    _, paths, built = work
    ds = gdal.Open(paths[source])
    for x, y in [(0, 0), (ds.RasterXSize - 1, ds.RasterYSize - 1), (ds.RasterXSize // 2, 3)]:
        want = run("gdallocationinfo", "-valonly", paths[source], str(x), str(y))
        assert run("gdallocationinfo", "-valonly", built[source, build], str(x), str(y)) == want


# Windows, decimated and enlarged reads, band subsets: each is one request the driver answers
# itself (a decimated one from the closest stored level); GDAL's GeoTIFF reader answers the same
# request as the oracle, from its own levels.
READS = [
    dict(xoff=0, yoff=0, xsize=None, ysize=None),
    dict(xoff=3, yoff=5, xsize=17, ysize=11),
    dict(xoff=1, yoff=2, xsize=35, ysize=18, buf_xsize=9, buf_ysize=5),  # decimated: cells only
    dict(xoff=0, yoff=0, xsize=None, ysize=None, buf_xsize=31, buf_ysize=27),  # mildly decimated: window
    dict(xoff=4, yoff=4, xsize=6, ysize=5, buf_xsize=13, buf_ysize=11),  # enlarged
]


@pytest.mark.parametrize("build", list(BUILDS))
@pytest.mark.parametrize("read", READS)
def test_reads_match_geotiff(work, build, read):
    _, paths, built = work
    band_read = {k.replace("xsize", "win_xsize").replace("ysize", "win_ysize") if not k.startswith("buf") else k: v
                 for k, v in read.items()}
    for source in SOURCES:
        a = gdal.Open(paths[source])
        b = gdal.Open(built[source, build])
        bands = list(range(a.RasterCount, 0, -2))  # the last band first, every other one
        want = a.ReadAsArray(band_list=bands, **read)
        got = b.ReadAsArray(band_list=bands, **read)
        np.testing.assert_array_equal(got, want, err_msg=f"{source} {read}")
        np.testing.assert_array_equal(b.GetRasterBand(1).ReadAsArray(**band_read),
                                      a.GetRasterBand(1).ReadAsArray(**band_read))


def test_rasterio_and_rioxarray_read_the_source(work):
    rasterio = pytest.importorskip("rasterio")
    _, paths, built = work
    for (source, build), path in built.items():
        with rasterio.open(paths[source]) as a, rasterio.open(path) as b:
            np.testing.assert_array_equal(b.read(), a.read())
            assert b.crs == a.crs and b.transform == a.transform and b.nodatavals == a.nodatavals
            assert b.dtypes == a.dtypes and b.descriptions == a.descriptions
    rioxarray = pytest.importorskip("rioxarray")
    a = rioxarray.open_rasterio(paths["int16"])
    b = rioxarray.open_rasterio(built["int16", "translate-compact"])
    np.testing.assert_array_equal(b.values, a.values)
    assert b.rio.crs == a.rio.crs and b.rio.nodata == a.rio.nodata
    np.testing.assert_array_equal(b.x.values, a.x.values)


@pytest.mark.parametrize("build", ["translate-compact", "translate-tree"])
def test_vx_verify_accepts_what_gdal_translate_writes(work, build):
    _, _, built = work
    for source in SOURCES:
        run(VX, "verify", built[source, build])


def test_compact_file_opens_from_a_virtual_file(work):
    _, paths, built = work
    with open(built["int16", "vx-compact"], "rb") as f:
        data = f.read()
    gdal.FileFromMemBuffer("/vsimem/int16.vxc", data)
    try:
        b = gdal.Open("/vsimem/int16.vxc")
        assert b.GetDriver().ShortName == "VEXIL"
        np.testing.assert_array_equal(b.ReadAsArray(), gdal.Open(paths["int16"]).ReadAsArray())
        b = None
    finally:
        gdal.Unlink("/vsimem/int16.vxc")


def test_overviews_creation_option(work):
    """SOURCE (the default) keeps the source's levels, NONE keeps none, factors compute levels for
    a source without any (int8) and give way to a source's own (the sample's four)."""
    d, paths, _ = work
    cases = [("sample", [], [(175, 176), (88, 88), (44, 44), (22, 22)]), ("sample", ["OVERVIEWS=NONE"], []),
             ("sample", ["OVERVIEWS=2"], [(175, 176), (88, 88), (44, 44), (22, 22)]),
             ("int8", ["OVERVIEWS=2,4"], [(20, 15), (10, 8)]), ("int8", [], [])]
    for i, (source, options, want) in enumerate(cases):
        out = str(d / f"overviews-{i}.vxc")
        gdal.Translate(out, paths[source], format="VEXIL", creationOptions=options)
        ds = gdal.Open(out)
        band = ds.GetRasterBand(1)
        got = [(band.GetOverview(o).XSize, band.GetOverview(o).YSize) for o in range(band.GetOverviewCount())]
        assert got == want, f"{source} {options}"
        ds = None
    with pytest.raises(RuntimeError, match="OVERVIEWS"):
        gdal.Translate(str(d / "bad.vxc"), paths["int8"], format="VEXIL", creationOptions=["OVERVIEWS=3"])


def test_block_size_is_the_layouts_unit(work):
    _, _, built = work
    for (source, build), want in [(("int16", "translate-compact"), [8, 8]), (("sample", "translate-tree"), [256, 256]),
                                  (("palette", "vx-tree"), [50, 20])]:
        ds = gdal.Open(built[source, build])  # held: a band outlives no dataset in osgeo.gdal
        assert ds.GetRasterBand(1).GetBlockSize() == want


def test_refusals(work):
    d, paths, built = work
    # Damaged: cut short, and garbage behind the magic. Refused, never a crash.
    with open(built["int16", "vx-compact"], "rb") as f:
        data = f.read()
    for name, damaged in [("short.vxc", data[: len(data) // 2]), ("garbage.vxc", data[:8] + b"\x7f" * 200)]:
        (d / name).write_bytes(damaged)
        with pytest.raises(RuntimeError):
            gdal.Open(str(d / name))
    with pytest.raises(RuntimeError):
        gdal.Open(built["int16", "vx-compact"], gdal.GA_Update)
    complex_values = gdal.GetDriverByName("MEM").Create("", 4, 4, 1, gdal.GDT_CFloat32)
    with pytest.raises(RuntimeError, match="Byte, Int8, UInt16, Int16, UInt32, Int32, Float32 or Float64"):
        gdal.GetDriverByName("VEXIL").CreateCopy(str(d / "complex.vxc"), complex_values)
    floats = gdal.GetDriverByName("MEM").Create("", 4, 4, 1, gdal.GDT_Float32)
    with pytest.raises(RuntimeError, match="compact layout"):
        gdal.GetDriverByName("VEXIL").CreateCopy(str(d / "float_tree"), floats, options=["LAYOUT=TREE"])
    for option in ["LAYOUT=ROWS", "UNIT=4,4"]:
        with pytest.raises(RuntimeError):
            gdal.GetDriverByName("VEXIL").CreateCopy(str(d / "bad.vxc"), gdal.Open(paths["palette"]), options=[option])


def test_float32_and_int32_copy_and_read_back_bit_for_bit(work):
    d, _, _ = work
    y, x = np.mgrid[0:21, 0:34]
    for gdal_type, array in [(gdal.GDT_Float32, (np.sin(x * 0.2) * np.cos(y * 0.1) * 300).astype(np.float32)),
                             (gdal.GDT_Int32, (x * 100003 - y * 7919 - 2 ** 30).astype(np.int32))]:
        if array.dtype == np.float32:
            array[1, 1], array[2, 2] = np.nan, -0.0
        source = gdal.GetDriverByName("MEM").Create("", 34, 21, 1, gdal_type)
        source.GetRasterBand(1).WriteArray(array)
        path = str(d / ("wide_%s.vxc" % gdal.GetDataTypeName(gdal_type)))
        gdal.GetDriverByName("VEXIL").CreateCopy(path, source)
        ds = gdal.Open(path)
        assert ds.GetRasterBand(1).DataType == gdal_type
        assert ds.ReadAsArray().tobytes() == array.tobytes()
        assert ds.ReadAsArray(3, 4, 10, 7).tobytes() == array[4:11, 3:13].tobytes()
        ds = None


def test_help_and_creation_options_are_documented():
    out = run("gdalinfo", "--format", "VEXIL")
    assert "Virtual IO" in out and "CreateCopy" in out and "Help Topic" in out
    for option in ["LAYOUT", "UNIT", "THREADS", "K"]:
        assert f'name="{option}"' in out


def test_python_builds_the_record_vx_builds(work):
    """vexil.build (Python) and vx build keep one record: the driver reads a Python-built structure
    as the source (the CRS as rasterio renders it, the same CRS), and the fields agree with vx's."""
    vexil = pytest.importorskip("vexil")
    d, paths, built = work
    for source in ["int16", "palette"]:
        out = str(d / f"{source}-python.vxc")
        vexil.build(paths[source], out, layout="compact").close()
        a, b = gdal.Open(paths[source]), gdal.Open(out)
        assert b.GetGeoTransform() == a.GetGeoTransform()
        assert b.GetSpatialRef().IsSame(a.GetSpatialRef())
        for i in range(1, a.RasterCount + 1):
            ba, bb = a.GetRasterBand(i), b.GetRasterBand(i)
            assert (bb.DataType, bb.GetNoDataValue(), bb.GetDescription(), bb.GetUnitType()) == \
                   (ba.DataType, ba.GetNoDataValue(), ba.GetDescription(), ba.GetUnitType())
            assert (bb.GetScale(), bb.GetOffset(), bb.GetColorInterpretation()) == \
                   (ba.GetScale(), ba.GetOffset(), ba.GetColorInterpretation())
            assert bb.GetMetadata() == ba.GetMetadata()
            ta, tb = ba.GetColorTable(), bb.GetColorTable()
            assert (tb is None) == (ta is None)
            if ta is not None:
                assert [tb.GetColorEntry(j) for j in range(tb.GetCount())] == \
                       [ta.GetColorEntry(j) for j in range(ta.GetCount())]
        assert b.GetMetadata() == a.GetMetadata() and b.GetMetadata("PROVENANCE") == a.GetMetadata("PROVENANCE")
        with vexil.open(out) as p, vexil.open(built[source, "vx-compact"]) as v:
            mine, theirs = p.georeferencing, v.georeferencing
            for record in (mine, theirs):
                record.pop("crs")
            assert mine == theirs


def test_an_older_python_record_still_georeferences(work):
    """A structure whose metadata is the Python package's first record ({"crs", "transform",
    "nodata", "band_names"}) opens in the driver with that transform, CRS and nodata."""
    vexil = pytest.importorskip("vexil")
    d, _, _ = work
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    old = {"crs": srs.ExportToWkt(), "transform": [30.0, 0.0, 500000.0, 0.0, -30.0, 4000000.0], "nodata": 7.0,
           "band_names": ["red", None]}
    out = str(d / "older.vxc")
    vexil.build(np.arange(2 * 6 * 5, dtype=np.uint16).reshape(2, 6, 5), out, layout="compact",
                metadata=old).close()
    b = gdal.Open(out)
    assert b.GetGeoTransform() == (500000.0, 30.0, 0.0, 4000000.0, 0.0, -30.0)
    assert b.GetSpatialRef().IsSame(srs)
    assert [b.GetRasterBand(i).GetNoDataValue() for i in (1, 2)] == [7.0, 7.0]
    assert b.GetRasterBand(1).GetDescription() == "red" and b.GetRasterBand(2).GetDescription() == ""


def test_vsicurl_reads_a_compact_file_by_ranges_without_sidecars(tmp_path):
    """/vsicurl/ of a compact file on a range server of tests/remote (127.0.0.1): the driver reads
    through VSI range reads, so a window costs a few requests, far from the whole file; the
    server sees no request for another name (no .aux.xml, .ovr, .msk, no directory listing);
    and every pixel equals the local file's."""
    import sys
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "remote"))
    import range_server
    path = str(tmp_path / "landsat.vxc")
    run(VX, "build", SAMPLE, "--output", path, "--layout", "compact")
    local = gdal.Open(path)
    with range_server.RangeServer(str(tmp_path)) as server:
        remote = gdal.Open("/vsicurl/" + server.url("landsat.vxc"))
        assert remote.GetDriver().ShortName == "VEXIL"
        window = remote.GetRasterBand(2).ReadAsArray(100, 100, 16, 16)
        np.testing.assert_array_equal(window, local.GetRasterBand(2).ReadAsArray(100, 100, 16, 16))
        log = server.entries()
        assert {e["path"] for e in log} == {"/landsat.vxc"}, log
        assert sum(e["bytes"] for e in log) < os.path.getsize(path) / 2, log
        np.testing.assert_array_equal(remote.ReadAsArray(), local.ReadAsArray())
        remote = None
