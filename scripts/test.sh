#!/usr/bin/env bash
# Sets everything up (scripts/setup.sh), runs the whole test suite and the
# layer check (scripts/layer_check.py: the machine's libraries use nothing of
# the layers above them), then the tests of the readers of outside input
# under ASan/UBSan (scripts/sanitize_subset.sh, its own partly instrumented
# build tree), the fuzz targets' smoke run (fuzz/smoke.sh, its own small
# clang build tree) and the unity batches of a player's rebuild configuration
# (tests off) that no other tree compiles (scripts/product_tree_check.sh, from
# a clean folder).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${KX_BUILD_DIR:-build}
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
scripts/layer_check.py "$BUILD_DIR"
scripts/sanitize_subset.sh "$BUILD_DIR-asan"
KX_FUZZ_BUILD_DIR="$BUILD_DIR-fuzz" fuzz/smoke.sh
KX_BUILD_DIR="$BUILD_DIR" scripts/product_tree_check.sh "$BUILD_DIR-product"
