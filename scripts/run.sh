#!/usr/bin/env bash
# Sets everything up (scripts/setup.sh) and runs kestrelix-game on its
# built-in default. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${KX_BUILD_DIR:-build}
exec "$BUILD_DIR/kestrelix-game" "$@"
