#!/usr/bin/env bash
# Sets up what the program needs (scripts/setup.sh kestrelix-game quernal:
# the packages, then the program and what it reads at run time, and the disc
# checker the README points to as build/quernal; not the tests or
# benchmarks) and runs kestrelix-game: where there is a display its launcher
# opens; where there is none it runs headless on its built-in default, the
# built-in open BIOS with its bundled demo program. Arguments replace the
# default ones and go to the program as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh kestrelix-game quernal
BUILD_DIR=${KX_BUILD_DIR:-build}
if [ $# -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  set -- --headless
fi
exec "$BUILD_DIR/kestrelix-game" "$@"
