"""Timed harness: the whole program as a player runs it.

    python3 -B bench/whole/whole_program.py [--build build] [--rounds 5] [--before DIR]

Builds (in the given build folder) discs made from the benchmark's own guest
programs, a GPU-heavy one (frames of shaded and textured triangles paced by
VBlank) and a CPU-heavy one (recursion and calls through pointers), each
also translated into a copy of the product (bench/whole), and runs each
`kestrelix-game --headless --disc` from start to exit, host layer included:
translated, interpreted (the plain program, no game module), and translated
with an idle debug server (`--debug-port`, no client). Reports, over the
rounds (the runs alternate, one of each per round), the minimum, median and
maximum of the speed as a multiple of real time (the console's frames over
wall time, start-up included) and of the peak resident memory, then the
ratios taken within each round (translated over interpreted, and with
--before, new over old). With
--before DIR (a folder holding the three programs of an earlier build,
kestrelix-game and kestrelix-game-whole-gpu/-cpu, with its bios/ beside
them), every run is also made with the earlier program, alternating, so a
change is measured before and after under the same load.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The console's NTSC frame rate: the CPU clock over the CPU cycles of a
# frame, 263 lines of 3413 video cycles (kNtscFrameCycles in
# core/time/vblank.h: 566204).
NTSC_FPS = 33868800.0 / -(-263 * 3413 * 451584 // 715909)


def run(exe, disc, extra):
    """(multiple of real time, peak resident MB, console lines) of one run."""
    with tempfile.TemporaryDirectory() as cwd:
        env = dict(os.environ)
        for v in ("PSX_EXIT_HALT", "PSX_DEBUG_SERVER", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(v, None)
        t0 = time.perf_counter()
        # The run's report is written into the writable-state folder.
        p = subprocess.Popen([exe, "--headless", "--disc", disc, "--memcard-dir", cwd] + extra, cwd=cwd, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = p.stdout.read()
        _, status, usage = os.wait4(p.pid, 0)
        t = time.perf_counter() - t0
        if status != 0:
            sys.exit("%s %s failed (%d):\n%s" % (exe, " ".join(extra), status, out.decode(errors="replace")[-2000:]))
        with open(os.path.join(cwd, "psx_last_run_report.json")) as f:
            frames = json.load(f)["frame"]
    lines = [l for l in out.decode(errors="replace").splitlines() if l.startswith("tty: ")]
    return frames / t / NTSC_FPS, usage.ru_maxrss / 1024.0, lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--before", help="folder of an earlier build's programs, run alternately")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    targets = ["kestrelix-game", "kestrelix-game-whole-gpu", "kestrelix-game-whole-cpu"]
    subprocess.run(["cmake", "--build", build, "-j", "4", "--target"] + targets, check=True)
    plain = os.path.join(build, "kestrelix-game")
    configs = []
    for name in ("gpu", "cpu"):
        disc = os.path.join(build, "bench", "whole", name, "game.cue")
        translated = os.path.join(build, "kestrelix-game-whole-" + name)
        configs += [("%s-heavy, translated" % name, translated, disc, []),
                    ("%s-heavy, interpreted" % name, plain, disc, []),
                    ("%s-heavy, translated, idle debug server" % name, translated, disc, ["--debug-port", "0"])]
    if a.before:
        before = os.path.abspath(a.before)
        configs = [c for config in configs for c in
                   (("before: " + config[0], os.path.join(before, os.path.basename(config[1])), config[2], config[3]),
                    config)]
    results = {c[0]: [] for c in configs}
    expected = {}
    for r in range(a.rounds):
        for label, exe, disc, extra in configs:
            speed, mb, lines = run(exe, disc, extra)
            # Every way of running a disc prints the same checksum.
            if expected.setdefault(disc, lines) != lines:
                sys.exit("%s printed %s, another run %s" % (label, lines, expected[disc]))
            results[label].append((speed, mb))
    print("load average at the end: %.2f %.2f %.2f" % os.getloadavg())
    for label, _, _, _ in configs:
        speeds = [s for s, _ in results[label]]
        mbs = [m for _, m in results[label]]
        print("%-53s x real time %6.1f / %6.1f / %6.1f   peak %5.0f / %5.0f / %5.0f MB (min / median / max)"
              % (label, min(speeds), statistics.median(speeds), max(speeds), min(mbs), statistics.median(mbs),
                 max(mbs)))
    # A machine shared with others drifts over a run; a ratio taken within
    # each round, between runs made one after the other, drifts far less
    # than the ratio of two medians.
    def paired(a, b):
        ratios = [x[0] / y[0] for x, y in zip(results[a], results[b])]
        return min(ratios), statistics.median(ratios), max(ratios)
    print("ratios within each round (min / median / max):")
    for name in ("gpu", "cpu"):
        tr, it = "%s-heavy, translated" % name, "%s-heavy, interpreted" % name
        print("  %-51s %6.2f / %6.2f / %6.2f" % (("%s-heavy, translated vs interpreted" % name,) + paired(tr, it)))
        if a.before:
            for label in (tr, it):
                print("  %-51s %6.2f / %6.2f / %6.2f" % ((label + " vs before",) + paired(label, "before: " + label)))


if __name__ == "__main__":
    main()
