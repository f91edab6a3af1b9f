"""Timed harness: the game command line's translation (discovery, then the
module's C text) on executables of 0.25, 0.5, 1 and 2 MB (1984 KB: the most
a boot executable can hold between the kernel's 64 KiB and the end of
RAM) made from a guest
program's code followed by data (pseudo-random words, as pictures and sound
are to the decoder), with "whole-image" discovery and with the default
"reachable". Prints one line per size and mode, and whether the time grows
linearly with the size (the largest should take at most 30 s on one core).

    python3 -B bench/recompiler/generate_bench.py PROGRAM.EXE [sizes in KB...]
        [--profile KB]   (runs that size under cProfile and prints the top)
"""
import argparse
import cProfile
import os
import pstats
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from recompiler.__main__ import find_functions  # noqa: E402
from recompiler.codegen import module as M       # noqa: E402
from recompiler.game import game as G            # noqa: E402
from recompiler.inputs import image as I         # noqa: E402
from recompiler.inputs import profile as P       # noqa: E402


def synthetic_exe(program, size):
    """The program's executable with its text padded by data to `size`
    bytes (header rewritten)."""
    header, text = bytearray(program[:0x800]), program[0x800:0x800 + int.from_bytes(program[0x1C:0x20], "little")]
    data = bytearray()
    x = 0x2545F491
    while len(text) + len(data) < size:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        data += x.to_bytes(4, "little")
    body = bytes(text) + bytes(data[:size - len(text)])
    header[0x1C:0x20] = len(body).to_bytes(4, "little")
    header[0x28:0x30] = bytes(8)   # no BSS
    return bytes(header) + body


def translate(exe, prof):
    img = I.exe_image(G.check_boot_executable("BENCH.EXE", exe), "BENCH.EXE")
    t0 = time.perf_counter()
    finder = find_functions(img, prof, prof.discovery)
    t1 = time.perf_counter()
    opts = M.ModuleOptions("bench", "bench", False)
    opts.identity = img.identity()
    opts.game_dispatch = "BENCH_dispatch.c"
    opts.exe_name = "BENCH.EXE"
    mod = M.Module(img, finder.functions, finder.failed, opts)
    files = mod.files(G.CHUNKS, "BENCH.EXE")
    t2 = time.perf_counter()
    return t1 - t0, t2 - t1, len(finder.functions), sum(len(t) for t in files.values())


def profile_for(folder, discovery):
    path = os.path.join(folder, "game_%s.toml" % discovery)
    with open(path, "w") as f:
        f.write('[game]\nname = "bench"\n[recompiler]\ndiscovery = "%s"\n' % discovery)
    return P.load_profile(path, game=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("sizes", nargs="*", type=int, default=[256, 512, 1024, 1984])
    ap.add_argument("--profile", type=int)
    a = ap.parse_args()
    with open(a.program, "rb") as f:
        program = f.read()
    with tempfile.TemporaryDirectory() as folder:
        profs = {d: profile_for(folder, d) for d in ("whole-image", "reachable")}
        if a.profile:
            exe = synthetic_exe(program, a.profile * 1024)
            cProfile.runctx("translate(exe, profs['whole-image'])", globals(), {"exe": exe, "profs": profs},
                            os.path.join(folder, "stats"))
            pstats.Stats(os.path.join(folder, "stats")).sort_stats("cumulative").print_stats(25)
            return 0
        for discovery, prof in profs.items():
            per_kb = []
            for kb in a.sizes:
                find, emit, funcs, text = translate(synthetic_exe(program, kb * 1024), prof)
                per_kb.append((find + emit) / kb)
                print("%-11s %5d KB: discovery %6.2f s, C text %6.2f s, total %6.2f s (%d functions, %d KB of C)"
                      % (discovery, kb, find, emit, find + emit, funcs, text // 1024), flush=True)
            growth = per_kb[-1] / per_kb[0] if per_kb[0] > 0 else 1.0
            print("%-11s time per KB at the largest size / at the smallest: %.2f (1.0 is linear)" % (discovery, growth))
    return 0


if __name__ == "__main__":
    sys.exit(main())
