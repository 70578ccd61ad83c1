"""Compact files read where they lie: an http:// URL (a range server of tests/remote on
127.0.0.1), an fsspec file, and through them xarray and dask. Every read equals the local
file's; a file object that fails gives an OSError-like error, not a value."""

import os
import sys
import threading

import numpy as np
import pytest

import vexil

from conftest import ROOT

sys.path.insert(0, os.path.join(ROOT, "tests", "remote"))
range_server = pytest.importorskip("range_server", reason="the range server of tests/remote is not here")


@pytest.fixture(scope="module")
def served(landsat, tmp_path_factory):
    """(server, local path): the sample as a compact file, served from its folder."""
    os.environ["VEXIL_HTTP_TIMEOUT"] = "2"
    folder = tmp_path_factory.mktemp("served")
    path = str(folder / "landsat.vxc")
    vexil.build(landsat, path, layout="compact").close()
    with range_server.RangeServer(str(folder)) as server:
        yield server, path


def same_answers(remote, local):
    assert remote.shape == local.shape and remote.dtype == local.dtype
    np.testing.assert_array_equal(remote[:, 100:180, 40:77], local[:, 100:180, 40:77])
    np.testing.assert_array_equal(remote[:], local[:])
    assert remote.cell(348, 351, 5) == local.cell(348, 351, 5)
    np.testing.assert_array_equal(remote.spectrum(10, 20), local.spectrum(10, 20))
    np.testing.assert_array_equal(remote.search(60, 90, window=(0, 0, 100, 100)),
                                  local.search(60, 90, window=(0, 0, 100, 100)))


def test_a_url_reads_as_the_local_file(served):
    server, path = served
    with vexil.open(server.url("landsat.vxc?signature=abc")) as remote, vexil.open(path) as local:
        same_answers(remote, local)
        assert remote.layout == "compact"


def test_a_missing_url_is_an_error_without_its_query(served):
    server, _ = served
    with pytest.raises(Exception) as caught:
        vexil.open(server.url("nothing.vxc?token=SECRET"))
    assert "HTTP status 404" in str(caught.value) and "SECRET" not in str(caught.value)


def test_an_fsspec_file_reads_as_the_local_file_from_many_threads(served):
    fsspec = pytest.importorskip("fsspec")
    _, path = served
    with fsspec.filesystem("file").open(path, "rb") as f, vexil.open(f, read_threads=4) as remote, \
            vexil.open(path) as local:
        same_answers(remote, local)
        wrong = []

        def read(seed):
            rng = np.random.default_rng(seed)
            for _ in range(40):
                x, y, z = int(rng.integers(349)), int(rng.integers(352)), int(rng.integers(6))
                if remote.cell(x, y, z) != local.cell(x, y, z):
                    wrong.append((x, y, z))

        threads = [threading.Thread(target=read, args=(seed,)) for seed in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert wrong == []


class FailingFile:
    """A file whose reads fail after the front of the structure came."""

    def __init__(self, path):
        self.f = open(path, "rb")
        self.size = os.path.getsize(path)
        self.reads = 0

    def seek(self, offset, whence=0):
        return self.f.seek(offset, whence)

    def read(self, n):
        self.reads += 1
        if self.reads > 2:
            raise OSError("the share went away")
        return self.f.read(n)

    def close(self):
        self.f.close()


def test_a_failing_file_object_gives_its_error(served):
    _, path = served
    f = FailingFile(path)
    with vexil.open(f) as remote:
        with pytest.raises(Exception, match="the share went away"):
            remote.cell(5, 5, 2)
    f.close()


def test_xarray_and_dask_read_from_the_server(served):
    xr = pytest.importorskip("xarray")
    import vexil.dask as vd
    server, path = served
    url = server.url("landsat.vxc")
    with xr.open_dataset(url, engine="vexil") as remote, xr.open_dataset(path, engine="vexil") as local:
        name = list(local.data_vars)[0]
        np.testing.assert_array_equal(remote[name].values, local[name].values)
    array = vd.from_structure(url, chunks=(2, 128, 128))
    assert url in str(array.dask.keys()) or any(url in str(v) for v in array.dask.values())
    with vexil.open(path) as local:
        np.testing.assert_array_equal(array.compute(scheduler="threads"), local[:])
