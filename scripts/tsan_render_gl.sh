#!/usr/bin/env bash
# The OpenGL renderer's suites (test_render_gl with its present, thread,
# passes, framegen and HD tests; test_render_gl_passes; test_render_gl_guest)
# under ThreadSanitizer, in a tree of their own built with KX_TSAN: every
# library and the tests are instrumented, translated guest code is not (it
# is the guest's, and instrumented it takes far longer to compile). Not part
# of CI: the build takes a while and each test runs in a process of its own
# with its own X server, several times slower than plain.
# Mesa's software driver is loaded ahead (LD_PRELOAD) so it stays mapped
# after a test drops its context: the suppressions name the driver's
# library, which the sanitizer must still find when it reports.
#   scripts/tsan_render_gl.sh                 build tree build-tsan/
#   scripts/tsan_render_gl.sh <dir> [ctest args...]
set -euo pipefail
cd "$(dirname "$0")/.."

DIR=${1:-build-tsan}
shift || true
TARGETS=(test_render_gl test_render_gl_passes test_render_gl_guest test_render_ring_tsan)
launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DKX_TSAN=ON -DKX_BUILD_BENCH=OFF > /dev/null
cmake --build "$DIR" -j "${KX_JOBS:-4}" --target "${TARGETS[@]}"
driver=
for d in /usr/lib/x86_64-linux-gnu/dri /usr/lib64/dri /usr/lib/dri; do
  if [ -f "$d/swrast_dri.so" ]; then driver="$d/swrast_dri.so"; break; fi
done
export TSAN_OPTIONS="halt_on_error=0:exitcode=66:suppressions=$PWD/scripts/sanitizers/tsan.supp"
if [ -n "$driver" ]; then export LD_PRELOAD="$driver"; fi
# The render_gl folder's tests: these suites and the render ring's own
# ThreadSanitizer test.
(cd "$DIR/tests/render_gl" && ctest --output-on-failure -j "${KX_JOBS:-4}" --timeout 900 --no-tests=error "$@")
