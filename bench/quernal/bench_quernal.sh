#!/usr/bin/env bash
# Hashing throughput of quernal on a 700 MB raw image against sha1sum then
# md5sum on the same file (the two system tools run one after the other).
# Not part of the test run.
#   bench/quernal/bench_quernal.sh [path/to/quernal] [runs]
set -euo pipefail
QUERNAL=${1:-"$(dirname "$0")/../../build/quernal"}
RUNS=${2:-3}
[ -x "$QUERNAL" ] || { echo "bench_quernal: no quernal binary at $QUERNAL (build first)" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quernal-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

SECTORS=312000                     # 312000 raw sectors of 2352 bytes: a full 700 MB CD
SIZE=$((SECTORS * 2352))
head -c "$SIZE" /dev/urandom > "$WORK/disc.bin"
printf 'FILE "disc.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' > "$WORK/disc.cue"
printf '[game]\nid = "BENCH"\ndisc = "disc.cue"\n[prepare_disc]\nknown_sizes = [%d]\n' "$SIZE" \
    > "$WORK/game.toml"
cat "$WORK/disc.bin" > /dev/null   # both sides read from the page cache

now() { date +%s.%N; }
best() {  # best wall time in seconds of RUNS runs of "$@"
    local b="" t0 t1 t
    for _ in $(seq "$RUNS"); do
        t0=$(now); "$@" > /dev/null; t1=$(now)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
        if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
    done
    echo "$b"
}
system_tools() { sha1sum "$WORK/disc.bin"; md5sum "$WORK/disc.bin"; }

q=$(best "$QUERNAL" --config "$WORK/game.toml")
s=$(best sha1sum "$WORK/disc.bin")
m=$(best md5sum "$WORK/disc.bin")
sm=$(best system_tools)

row() { awk -v n="$1" -v t="$2" -v s="$SIZE" 'BEGIN { printf "%-32s %7.3f s  %8.1f MB/s\n", n, t, s / 1e6 / t }'; }
echo "image: $SIZE bytes ($SECTORS sectors x 2352 B), best of $RUNS runs, warm page cache"
row "quernal (size+CRC-32+MD5+SHA-1)" "$q"
row "sha1sum" "$s"
row "md5sum" "$m"
row "sha1sum then md5sum" "$sm"
awk -v a="$sm" -v b="$q" 'BEGIN { printf "quernal vs sha1sum+md5sum: %.2fx\n", a / b }'
