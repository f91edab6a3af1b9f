#!/usr/bin/env bash
# The tests of everything that reads outside input, under AddressSanitizer
# and UndefinedBehaviorSanitizer: the configuration parsers, the disc
# readers, the save-state loader, the debug server, quernal, and frame
# generation's solver and warp (which take the guest's own geometry). Their
# libraries (and the tests) are instrumented; the rest of the machine is
# built without optimisation and only linked with the sanitizer runtime,
# which keeps this tree a fraction of a full build (KX_SANITIZE_ONLY).
# Suppressions (scripts/sanitizers/) name third-party libraries only.
#   scripts/sanitize_subset.sh            build tree build-asan/
#   scripts/sanitize_subset.sh <dir>
set -euo pipefail
cd "$(dirname "$0")/.."

DIR=${1:-build-asan}
TARGETS=(test_config test_quernal test_cdrom test_state test_debug test_framegen)
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG" \
  -DKX_SANITIZE=ON "-DKX_SANITIZE_ONLY=config;cdrom;state;debug;quernal;framegen" -DKX_BUILD_BENCH=OFF > /dev/null
cmake --build "$DIR" -j "${KX_JOBS:-$(nproc)}" --target "${TARGETS[@]}"
supp="$PWD/scripts/sanitizers"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Only the suites built here: the others register as *_NOT_BUILT, and the
# code generator's own tests need programs this tree does not build.
(cd "$DIR" && ctest --output-on-failure -j "${KX_JOBS:-$(nproc)}" --timeout 600 -E '(_NOT_BUILT|^recompiler_unittest)$')
