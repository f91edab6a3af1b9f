"""Timed harness: translating the test game and running it.

    python3 -B bench/recompiler/game_bench.py [--build build] [--runs 5]

Builds the benchmark game in the given build folder (bench/recompiler: a
disc made from game_workload.c, translated, compiled into
kestrelix-game-bench; not built by default) and reports:
- generate: the game command line translating the disc into a fresh folder;
- incremental rebuild: one changed game source recompiled and the program
  relinked in the existing build folder (the build step `rebuild` runs);
- speed: frames per wall second of the same disc with the game translated
  (kestrelix-game-bench) and with its code interpreted (kestrelix-game, no
  game module), best of --runs, whole runs including start-up; the ratio is
  the figure to compare.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def timed(argv, cwd=None):
    t0 = time.perf_counter()
    r = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    t = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit("%s failed (%d):\n%s" % (argv[0], r.returncode, r.stdout.decode(errors="replace")[-2000:]))
    return t


def frames_per_second(exe, disc, runs):
    """(frames, seconds, frames per second) of the fastest run, and the
    program's console lines."""
    best = None
    lines = None
    for _ in range(runs):
        with tempfile.TemporaryDirectory() as cwd:
            env = dict(os.environ)
            env.pop("PSX_EXIT_HALT", None)
            t0 = time.perf_counter()
            # The run's report is written into the writable-state folder.
            r = subprocess.run([exe, "--headless", "--disc", disc, "--memcard-dir", cwd], cwd=cwd, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            t = time.perf_counter() - t0
            if r.returncode != 0:
                sys.exit("%s failed with status %d" % (exe, r.returncode))
            lines = [l for l in r.stdout.decode(errors="replace").splitlines() if l.startswith("tty: ")]
            with open(os.path.join(cwd, "psx_last_run_report.json")) as f:
                frames = json.load(f)["frame"]
        if best is None or t < best[1]:
            best = (frames, t)
    return best[0], best[1], best[0] / best[1], lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    game = os.path.join(build, "bench", "recompiler", "game")
    disc = os.path.join(game, "game.cue")
    translated = os.path.join(build, "kestrelix-game-bench")
    plain = os.path.join(build, "kestrelix-game")
    t_first = timed(["cmake", "--build", build, "--target", "kestrelix-game-bench", "kestrelix-game", "-j", "4"])
    print("first build of the benchmark game (translate, compile, link): %.2f s" % t_first)
    for p in (disc, translated, plain):
        if not os.path.exists(p):
            sys.exit("missing %s: configure the tree with genisoimage installed" % p)

    with tempfile.TemporaryDirectory() as root:
        for name in ("game.toml", "game.cue", "game.bin"):
            shutil.copy(os.path.join(game, name), root)
        t_gen = timed([sys.executable, "-B", os.path.join(ROOT, "kestrelix", "kestrelix_cli.py"), "generate",
                       "--project-root", root, "--config", os.path.join(root, "game.toml"),
                       "--disc", os.path.join(root, "game.cue")])
    print("generate: %.2f s" % t_gen)

    part = os.path.join(game, "generated", "SLUS_123_45_part0.cpp")
    os.utime(part)
    t_build = timed(["cmake", "--build", build, "--target", "kestrelix-game-bench", "-j", "4"])
    print("incremental rebuild (one game source, relink): %.2f s" % t_build)

    f_t, s_t, fps_t, out_t = frames_per_second(translated, disc, a.runs)
    f_i, s_i, fps_i, out_i = frames_per_second(plain, disc, a.runs)
    if out_t != out_i:
        sys.exit("the two runs printed different lines:\n%s\n%s" % (out_t, out_i))
    print("translated: %d frames in %.3f s = %.1f frames/s" % (f_t, s_t, fps_t))
    print("interpreted: %d frames in %.3f s = %.1f frames/s" % (f_i, s_i, fps_i))
    print("translated / interpreted: %.2fx" % (fps_t / fps_i if fps_i else float("inf")))


if __name__ == "__main__":
    main()
