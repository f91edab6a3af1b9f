"""Timed harness: `generate` as the README runs it (the game command line on
a disc), on a program that keeps thousands of pointers into its picture data
(bench_pictures: 0.9 MB of pictures, a table of 3000 pointers into them and
1000 more built in its code; bench/recompiler/CMakeLists.txt), with the
default discovery and with "whole-image". Prints, for each, the generate
time (median of the rounds, wall and CPU) and the C it wrote: functions,
table entries and kilobytes.

    python3 -B bench/recompiler/pointer_bench.py build/guest/bench_pictures.exe
        [--cli kestrelix/kestrelix_cli.py] [--rounds 3] [--mode default|whole-image]...

--cli runs another checkout's command line (for a before/after figure).
"""
import argparse
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, ROOT)
from tests.recompiler.game_disc import make_disc, write_game_toml  # noqa: E402


def generate(cli, root, cue):
    """One generate run: (wall s, CPU s of the child, its output)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    r = subprocess.run([sys.executable, "-B", cli, "generate", "--project-root", root, "--config",
                        os.path.join(root, "game.toml"), "--disc", cue], capture_output=True, text=True)
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        raise SystemExit("generate failed (%d):\n%s%s" % (r.returncode, r.stdout[-2000:], r.stderr[-2000:]))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, r.stdout


def main():
    ap = argparse.ArgumentParser(description="Generate time and C size of a program with thousands of data pointers.")
    ap.add_argument("exe", help="the pictures program (bench_pictures.exe)")
    ap.add_argument("--cli", default=os.path.join(ROOT, "kestrelix", "kestrelix_cli.py"),
                    help="the game command line to run (default: this checkout's)")
    ap.add_argument("--rounds", type=int, default=3, help="generate runs per mode (default 3)")
    ap.add_argument("--mode", action="append", choices=("default", "whole-image"),
                    help="discovery modes to run (default: both)")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        disc = make_disc(a.exe, tmp)
        for mode in a.mode or ("default", "whole-image"):
            root = os.path.join(tmp, mode)
            os.makedirs(root)
            write_game_toml(root, disc["known"], "" if mode == "default" else 'discovery = "%s"\n' % mode)
            runs = [generate(a.cli, root, disc["cue"]) for _ in range(a.rounds)]
            gen = os.path.join(root, "generated")
            size = sum(os.path.getsize(os.path.join(gen, n)) for n in os.listdir(gen))
            counts = re.search(r"(\d+) functions, (\d+) entries", runs[-1][2])
            print("%-11s generate %6.1f s (CPU %6.1f s), %s functions, %s entries, %d KB of C"
                  % (mode, statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs),
                     counts.group(1) if counts else "?", counts.group(2) if counts else "?", size // 1024),
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
