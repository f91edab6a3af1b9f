#!/usr/bin/env bash
# Installs every Debian package the build and the tests need (idempotent),
# then configures and builds everything into build/.
#   scripts/setup.sh            install + configure + build everything
#   scripts/setup.sh TARGET...  install + configure + build only these targets
#   KX_SKIP_INSTALL=1 ...       skip the package step
#   KX_BENCH_CHECK_ONLY=ON ...  benchmarks built as a compile check only (CI)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git python3 mold
  libgtest-dev libgmock-dev libbenchmark-dev
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  zlib1g-dev liblzma-dev libzstd-dev libflac-dev
  libfmt-dev libtoml11-dev nlohmann-json3-dev libsdl2-dev libx11-dev libimgui-dev libstb-dev libwebp-dev libxxhash-dev xxhash
  libopenxr-dev
  libgl1-mesa-dri libgl-dev xvfb xauth fonts-lato iso-flags-png-320x240
  libfreetype-dev libharfbuzz-dev libfontconfig-dev fonts-noto-color-emoji
  mame-tools genisoimage xorriso sox xdelta3 zenity xdotool openbox
  clang libclang-rt-14-dev
  tcc
)

if [ "${KX_SKIP_INSTALL:-0}" != 1 ]; then
  missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

BUILD_DIR=${KX_BUILD_DIR:-build}
# Configure every time: subsystem folders join the build when they appear.
# KX_DEBUG_INFO=OFF builds the same optimised code without debug info
# (CI, which never runs a debugger, saves the time of writing it).
debug_flags=()
if [ "${KX_DEBUG_INFO:-ON}" = OFF ]; then
  debug_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${debug_flags[@]}" \
    -DKX_BENCH_CHECK_ONLY="${KX_BENCH_CHECK_ONLY:-OFF}" > /dev/null
cmake --build "$BUILD_DIR" -j "${KX_JOBS:-$(nproc)}" ${1:+--target "$@"}
