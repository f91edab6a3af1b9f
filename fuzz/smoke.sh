#!/usr/bin/env bash
# The fuzz targets' smoke run: builds them in their own clang tree (only the
# readers they need), makes the seed corpora, then runs every target for a
# fixed number of executions starting from its seeds. Fails when a target
# does not build, has no seeds, or finds a crash, a leak or undefined
# behaviour. Longer runs: fuzz/README.md.
#   fuzz/smoke.sh                  build tree build-fuzz/, 400 runs each
#   KX_FUZZ_BUILD_DIR=dir KX_FUZZ_RUNS=n fuzz/smoke.sh
set -euo pipefail
cd "$(dirname "$0")/.."

DIR=${KX_FUZZ_BUILD_DIR:-build-fuzz}
RUNS=${KX_FUZZ_RUNS:-400}
# The machine targets link the libraries they do not instrument from the main
# build tree when there is one (scripts/reuse_main_tree.sh).
source scripts/reuse_main_tree.sh
CC=clang CXX=clang++ cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKX_BUILD_FUZZ=ON -DKX_FUZZ_OPT=-O0 -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF \
  -DKX_REUSE_FROM= "-DKX_REUSE_LIBS=modules;host;host_neighbours;render_gl;hdtex;framegen;mods;modhost;launcher" \
  "${KX_REUSE_ARGS[@]}" > /dev/null
cmake --build "$DIR" --target fuzz_targets -j "$(nproc)"
python3 fuzz/make_seeds.py "$DIR/seeds"
# Save-state images come from the machine itself: the target writes them.
mkdir -p "$DIR/seeds/savestate"
if ! KX_FUZZ_WRITE_SEEDS="$DIR/seeds/savestate" "$DIR/fuzz/fuzz_savestate" > "$DIR/seeds/savestate.log" 2>&1; then
  echo "fuzz smoke: fuzz_savestate could not write its seeds; its output:" >&2
  tail -n 30 "$DIR/seeds/savestate.log" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for exe in "$DIR"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  target=${name#fuzz_}
  seeds="$DIR/seeds/$target"
  if [ ! -d "$seeds" ]; then
    echo "fuzz smoke: $name has no seeds in fuzz/make_seeds.py" >&2
    status=1
    continue
  fi
  mkdir -p "$work/$target"
  dict="$DIR/seeds/$target.dict"
  [ -f "$dict" ] || dict="$DIR/seeds/toml.dict"
  # New inputs go to the first folder, so the seeds stay as made.
  if "$exe" -runs="$RUNS" -seed=1 -timeout=20 -dict="$dict" \
      -artifact_prefix="$work/$target/" "$work/$target" "$seeds" > "$work/$target.log" 2>&1; then
    echo "fuzz smoke: $name ok ($(grep -o 'Done [0-9]* runs' "$work/$target.log" || echo "no summary"))"
  else
    echo "fuzz smoke: $name FAILED; its output:" >&2
    tail -n 60 "$work/$target.log" >&2
    status=1
  fi
done
exit $status
