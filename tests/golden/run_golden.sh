#!/usr/bin/env bash
# run_golden.sh <vexil> <write_query_positions> <sample raster> <case folder>
# Runs vexil on the Landsat sample in a fresh directory with the arguments of the case, then
# checks the files it leaves behind against the case's SHA256SUMS and that every expected
# report line appears in its output, in order, with no cell-check complaint.
set -euo pipefail
vexil=$1 positions=$2 sample=$3 case_dir=$4
case_name=$(basename "$case_dir")
case "$case_name" in
  k2_delta1_build0) args="2 2 1 1 0" ;;
  k4_delta1_build0) args="2 4 1 0 0" ;;
  k3_delta2_build0) args="2 3 2 0 0" ;;
  k2_build1) args="2 2 1 0 1" ;;
  k3_build1) args="2 3 1 1 1" ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir data5
"$positions" "$sample" 349 352 6 7 >/dev/null
status=0
# shellcheck disable=SC2086
"$vexil" "$sample" 6 352 349 $args >stdout.txt 2>stderr.txt || status=$?
if [ "$status" -ne 0 ]; then
  echo "vexil ended with status $status"; tail -5 stderr.txt; exit 1
fi
sha256sum --quiet -c "$case_dir/SHA256SUMS"
last=0
while IFS= read -r line; do
  n=$(grep -n -F -x -- "$line" stdout.txt | cut -d: -f1 | awk -v last="$last" '$1 > last {print; exit}')
  if [ -z "$n" ]; then echo "missing or out of order: $line"; exit 1; fi
  last=$n
done <"$case_dir/expected_report.txt"
if grep -q "Something" stdout.txt stderr.txt; then
  echo "cell check complaints:"; grep "Something" stdout.txt stderr.txt | head -5; exit 1
fi
echo "$case_name: files and report match"
