#!/usr/bin/env bash
# The tests of everything that reads outside input, under AddressSanitizer
# and UndefinedBehaviorSanitizer: the configuration parsers, the disc
# readers, the save-state loader, the debug server, quernal, frame
# generation's solver and warp (which take the guest's own geometry), the VR
# bridge's records and render passes, and the mod services (resident pack
# files, translation files). Their libraries (and the tests) are
# instrumented; the rest of the machine is
# built without optimisation and only linked with the sanitizer runtime,
# which keeps this tree a fraction of a full build (KX_SANITIZE_ONLY). Those
# uninstrumented libraries are the main build tree's archives when there is
# one (scripts/reuse_main_tree.sh), so this tree compiles only what it checks.
# Each suite runs as four processes, each with its share of the tests
# (KX_TEST_SHARDS), not one process a test: every process here pays the
# sanitizer runtime's start and the leak checker's exit scan.
# Suppressions (scripts/sanitizers/) name third-party libraries only.
#   scripts/sanitize_subset.sh            build tree build-asan/
#   scripts/sanitize_subset.sh <dir>
set -euo pipefail
cd "$(dirname "$0")/.."

DIR=${1:-build-asan}
TARGETS=(test_config test_quernal test_cdrom test_state test_debug test_framegen test_modhost)
source scripts/reuse_main_tree.sh
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG" \
  -DKX_SANITIZE=ON "-DKX_SANITIZE_ONLY=config;cdrom;state;debug;quernal;framegen;modhost" -DKX_BUILD_BENCH=OFF \
  -DKX_TEST_SHARDS=4 \
  -DKX_REUSE_FROM= "${KX_REUSE_ARGS[@]}" > /dev/null
cmake --build "$DIR" -j "${KX_JOBS:-$(nproc)}" --target "${TARGETS[@]}"
supp="$PWD/scripts/sanitizers"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Only the suites built here (the others' shards would find no program, and
# the code generator's own tests need programs this tree does not build).
built="^($(IFS='|'; echo "${TARGETS[*]}"))_shard[0-9]+\$"
(cd "$DIR" && ctest --output-on-failure -j "${KX_JOBS:-$(nproc)}" --timeout 600 --no-tests=error -R "$built")
