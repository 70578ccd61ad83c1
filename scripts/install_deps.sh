#!/usr/bin/env bash
# Installs the build and test tools on a fresh Debian machine, only where they are missing.
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
command -v pkg-config >/dev/null 2>&1 || need+=(pkg-config)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/xxhash.h ] || need+=(libxxhash-dev)
# Compact files read over HTTP(S) by range requests.
dpkg -s libcurl4-openssl-dev >/dev/null 2>&1 || need+=(libcurl4-openssl-dev)
# GDAL reads and writes every raster format for vx; CLI11 parses its command line.
command -v gdal_translate >/dev/null 2>&1 || need+=(gdal-bin)
[ -f /usr/include/gdal/gdal.h ] || need+=(libgdal-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
# The size comparisons run the usual compressors.
for tool in gzip:gzip bzip2:bzip2 xz:xz-utils zstd:zstd; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || need+=("${tool#*:}")
done
# The Python package: Debian's python3 with its own numpy, pybind11, dask and friends.
[ -f /usr/include/pybind11/pybind11.h ] || need+=(pybind11-dev)
dpkg -s python3-dev >/dev/null 2>&1 || need+=(python3-dev)
for module in numpy:python3-numpy pytest:python3-pytest dask:python3-dask distributed:python3-distributed \
              xarray:python3-xarray rasterio:python3-rasterio pip:python3-pip setuptools:python3-setuptools \
              pandas:python3-pandas ensurepip:python3-venv osgeo.gdal:python3-gdal rioxarray:python3-rioxarray \
              build:python3-build wheel:python3-wheel fsspec:python3-fsspec; do
  /usr/bin/python3 -c "import ${module%%:*}" >/dev/null 2>&1 || need+=("${module#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${need[@]}"
fi
