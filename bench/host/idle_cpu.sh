#!/usr/bin/env bash
# What an idle window costs, as a player would see it in a process monitor:
# the share of one core kestrelix-game uses
#   launcher   the launcher open with nothing touched (--launcher);
#   paused-gl  the built-in BIOS and demo held by the Pause key (Shift+P),
#              OpenGL renderer;
#   paused-sw  the same with the software renderer.
# Each sample runs on an Xvfb of its own (xvfb-run), in a folder of its own
# with the program hard-linked into it (what it keeps beside itself stays
# there). After a settle time, utime+stime of /proc/<pid>/stat is read
# across the window; the median of the runs is reported.
#   bench/host/idle_cpu.sh <build-dir> [seconds=5] [runs=3] [scenario...]
# SETTLE (seconds, default 3) sets the settle time. Not part of the test run.
set -euo pipefail

if [ "${1:-}" = "--sample" ]; then
    # One sample inside xvfb-run: --sample <game> <scenario> <seconds> <settle> <dir>
    GAME=$2 SCENARIO=$3 SECS=$4 SETTLE=$5 DIR=$6
    cd "$DIR"
    export HOME="$DIR/home" XDG_CONFIG_HOME="$DIR/home/.config" XDG_DATA_HOME="$DIR/home/.local/share"
    export SDL_AUDIODRIVER=dummy
    unset PSX_DEBUG_SERVER PSX_HEADLESS PSX_NO_LAUNCHER WAYLAND_DISPLAY SDL_VIDEODRIVER PSX_OVERLAY
    mkdir -p "$HOME"
    case "$SCENARIO" in
        launcher) args=(--launcher) ;;
        paused-gl) args=(--no-launcher --renderer opengl) ;;
        paused-sw) args=(--no-launcher --renderer software) ;;
        *) echo "unknown scenario $SCENARIO" >&2; exit 2 ;;
    esac
    "$GAME" "${args[@]}" > out.txt 2>&1 &
    pid=$!
    trap 'kill -KILL $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
    if [ "$SCENARIO" != launcher ]; then
        # The demo ends the run after 40 frames: the key goes in as soon as
        # the window shows. A run that was not held has ended by the window.
        win=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n1 || true)
        [ -n "$win" ] || { echo "no window" >&2; exit 3; }
        xdotool windowfocus --sync "$win" 2>/dev/null || true
        xdotool key shift+p 2>/dev/null || true
    fi
    sleep "$SETTLE"
    ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
    if [ ! -e "/proc/$pid/stat" ]; then
        echo "the program ended before the window (not held?)" >&2
        tail -n 5 out.txt >&2
        exit 3
    fi
    t0=$(ticks); w0=$(date +%s.%N)
    sleep "$SECS"
    [ -e "/proc/$pid/stat" ] || { echo "the program ended during the window" >&2; tail -n 5 out.txt >&2; exit 3; }
    t1=$(ticks); w1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" -v s="$w0" -v e="$w1" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.2f\n", 100 * (b - a) / hz / (e - s) }'
    exit 0
fi

BUILD=$(cd "${1:?usage: idle_cpu.sh <build-dir> [seconds] [runs] [scenario...]}" && pwd)
SECS=${2:-5}
RUNS=${3:-3}
shift $(($# < 3 ? $# : 3))
SCENARIOS=("$@")
[ ${#SCENARIOS[@]} -gt 0 ] || SCENARIOS=(launcher paused-gl paused-sw)
SETTLE=${SETTLE:-3}
GAME=$BUILD/kestrelix-game
[ -x "$GAME" ] || { echo "idle_cpu: no kestrelix-game in $BUILD (build it first)" >&2; exit 2; }
for tool in xvfb-run xdotool; do
    command -v "$tool" > /dev/null || { echo "idle_cpu: needs $tool" >&2; exit 2; }
done
SELF=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/idle-cpu-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

median() {
    sort -g | awk '{ v[NR] = $1 }
        END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2];
              else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "idle CPU, % of one core: ${SECS} s windows after ${SETTLE} s settle, median of ${RUNS} runs"
for scenario in "${SCENARIOS[@]}"; do
    samples=()
    for run in $(seq "$RUNS"); do
        dir="$WORK/$scenario-$run"
        mkdir -p "$dir"
        ln "$GAME" "$dir/kestrelix-game" 2> /dev/null || cp "$GAME" "$dir/kestrelix-game"
        for beside in bios assets mods overlay_toolchain; do
            if [ -e "$BUILD/$beside" ]; then ln -s "$BUILD/$beside" "$dir/$beside"; fi
        done
        if v=$(xvfb-run -a -s "-screen 0 1280x800x24" "$SELF" --sample "$dir/kestrelix-game" "$scenario" \
                 "$SECS" "$SETTLE" "$dir" 2> "$dir/err.txt"); then
            samples+=("$v")
        else
            echo "  $scenario run $run failed: $(tr '\n' ' ' < "$dir/err.txt")" >&2
        fi
    done
    m=$(printf '%s\n' "${samples[@]}" | grep -v '^$' | median)
    printf '%-10s median %6s %%   runs: %s\n' "$scenario" "$m" "${samples[*]:-none}"
done
