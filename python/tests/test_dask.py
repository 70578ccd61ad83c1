"""Structures as dask arrays and builds on a dask cluster: a LocalCluster of two worker
processes, so that every task crosses a process boundary as it would on a real cluster."""

import os
import pickle

import dask
import dask.array as da
import numpy as np
import pytest

import vexil
import vexil.dask as vd

from test_build import write_geotiff

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None)
    with cluster, distributed.Client(cluster) as c:
        yield c


@pytest.mark.parametrize("chunks", [(1, 1024, 1024), (2, 100, 77), (6, 352, 349), (4, 33, 349)], ids=str)
def test_chunks_read_what_numpy_holds(landsat, landsat_path, chunks):
    a = vd.from_structure(landsat_path, chunks=chunks)
    assert (a.shape, a.dtype) == (landsat.shape, landsat.dtype)
    with dask.config.set(scheduler="threads"):
        np.testing.assert_array_equal(a.compute(), landsat)
        np.testing.assert_array_equal(a[3, 10:300:7, ::-2].compute(), landsat[3, 10:300:7, ::-2])


def test_signed_structure(signed):
    a, s = signed
    d = vd.from_structure(s.path, chunks=(2, 10, 20))
    assert d.dtype == np.int16
    with dask.config.set(scheduler="threads"):
        np.testing.assert_array_equal(d.compute(), a)


def test_graph_holds_the_path_not_the_structure(landsat_path):
    a = vd.from_structure(landsat_path)
    assert len(pickle.dumps(dict(a.dask))) < 20000


def test_compute_on_a_cluster(client, landsat, landsat_path):
    a = vd.from_structure(landsat_path, chunks=(1, 128, 128))
    np.testing.assert_array_equal(client.compute(a).result(), landsat)
    means = client.compute(a.mean(axis=(1, 2))).result()
    np.testing.assert_allclose(means, landsat.mean(axis=(1, 2)))
    counts = client.compute(((a >= 50) & (a <= 90)).sum()).result()
    assert counts == np.count_nonzero((landsat >= 50) & (landsat <= 90))


def test_a_structure_built_again_is_read_again(client, tmp_path):
    path = tmp_path / "again"
    for value in (1, 2):
        vexil.build(np.full((1, 16, 16), value, np.uint16), path, overwrite=True).close()
        assert client.compute(vd.from_structure(path).sum()).result() == value * 256


def small_rasters(tmp_path, shapes):
    rng = np.random.default_rng(11)
    rasters = {}
    for i, shape in enumerate(shapes):
        a = rng.integers(0, 4096, size=shape, dtype=np.uint16)
        a[:, : shape[1] // 2] = 7
        path = str(tmp_path / f"scene_{i}.tif")
        write_geotiff(path, a)
        rasters[path] = a
    return rasters


def test_build_many_on_workers(client, tmp_path):
    rasters = small_rasters(tmp_path, [(3, 40, 50), (1, 64, 64), (6, 17, 90), (2, 30, 31)])
    table = vd.build_many(list(rasters), tmp_path / "out", client=client, k=2)
    rows = table.to_dict("records") if hasattr(table, "to_dict") else table
    assert [r["source"] for r in rows] == list(rasters)
    worker_pids = set(client.run(os.getpid).values())
    for row, (path, a) in zip(rows, rasters.items()):
        assert row["pid"] in worker_pids
        assert row["structure"] == str(tmp_path / "out" / os.path.basename(path)[:-4])
        assert (row["nz"], row["ny"], row["nx"], row["raw_bytes"]) == a.shape + (a.nbytes,)
        assert row["seconds"] > 0 and row["ratio"] == pytest.approx(row["stored_bytes"] / a.nbytes)
        with vexil.open(row["structure"]) as s:
            np.testing.assert_array_equal(s.to_numpy(), a)
            assert s.stored_nbytes == row["stored_bytes"] and s.georeferencing["geotransform"][1] == 30.0


def test_build_many_without_a_cluster(tmp_path):
    rasters = small_rasters(tmp_path, [(1, 20, 20), (2, 10, 12)])
    rows = vd.build_many(list(rasters), tmp_path / "out", client=None, grouping="irregular")
    assert len(rows) == 2
    with vexil.open(tmp_path / "out" / "scene_1") as s:
        np.testing.assert_array_equal(s.to_numpy(), rasters[str(tmp_path / "scene_1.tif")])
        assert s.info["irregular"]


def test_build_many_refuses_clashing_names(tmp_path):
    with pytest.raises(ValueError, match="same file name"):
        vd.build_many([tmp_path / "a" / "x.tif", tmp_path / "b" / "x.tif"], tmp_path / "out")


def test_stack(client, tmp_path):
    rng = np.random.default_rng(3)
    arrays = [rng.integers(0, 1000, size=(2, 30, 40), dtype=np.uint16) for _ in range(3)]
    paths = []
    for i, a in enumerate(arrays):
        paths.append(tmp_path / f"s{i}")
        vexil.build(a, paths[-1]).close()
    stacked = vd.stack(paths, chunks=(1, 16, 16))
    assert stacked.shape == (3, 2, 30, 40)
    np.testing.assert_array_equal(client.compute(stacked).result(), np.stack(arrays))
    np.testing.assert_array_equal(client.compute(vd.stack(paths, axis=1)[:, 2]).result(), np.stack(arrays, 1)[:, 2])
    vexil.build(np.zeros((2, 30, 41), np.uint16), tmp_path / "other").close()
    with pytest.raises(ValueError, match="one shape"):
        vd.stack(paths + [tmp_path / "other"])


def test_a_process_keeps_a_bounded_number_of_structures_open(tmp_path, monkeypatch):
    monkeypatch.setattr(vd, "OPEN_STRUCTURES_PER_PROCESS", 2)
    arrays = [np.full((1, 20, 20), i, np.uint16) for i in range(5)]
    for i, a in enumerate(arrays):
        vexil.build(a, tmp_path / f"s{i}").close()
    stacked = vd.stack([tmp_path / f"s{i}" for i in range(5)], chunks=(1, 10, 10))
    with dask.config.set(scheduler="threads", num_workers=4):
        np.testing.assert_array_equal(stacked.compute(), np.stack(arrays))
    assert len(vd._open_structures) <= 2


@pytest.mark.parametrize("layout", ["tree", "compact"])
def test_xarray_chunks_read_through_one_handle_per_worker(client, tmp_path, layout):
    """A chunked dataset's graph carries the backend array by path: every worker reads through
    its one handle on the structure, kept from one graph to the next, as from_structure's chunks
    do, instead of opening the structure again (a whole tree load) for each graph."""
    xr = pytest.importorskip("xarray")
    a = np.random.default_rng(5).integers(100, 4000, size=(3, 40, 50), dtype=np.uint16)
    a[:, 5:15, 20:40] = 0
    write_geotiff(str(tmp_path / "scene.tif"), a, nodata=0)
    out = str(tmp_path / ("scene.vxc" if layout == "compact" else "scene"))
    vexil.build(str(tmp_path / "scene.tif"), out, layout=layout).close()
    expected = np.ma.masked_equal(a, 0).mean(axis=(1, 2)).filled()

    def handles():
        return sorted(id(s) for key, s in vd._open_structures.items() if key[0] == out)

    seen = []
    with xr.open_dataset(out, engine="vexil", chunks={"band": 1, "y": 16, "x": 16}) as ds:
        lazy = ds["band_data"].mean(("y", "x")).data
        for _ in range(2):
            np.testing.assert_allclose(client.compute(lazy).result(timeout=20), expected, rtol=1e-6)
            seen.append(client.run(handles))
    assert any(seen[0].values()) and seen[0] == seen[1]
