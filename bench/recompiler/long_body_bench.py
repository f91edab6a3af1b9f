"""Timed harness: a program whose entry sets 3000 pointers one instruction
after another (LUI, ORI, SW: 9000 instructions in a row, as picture tables
set up in code are), translated as `generate` translates a game and its
module compiled as `rebuild` compiles it (-O3, the game module's flags),
its parts side by side. Prints the bodies, the C bytes per guest
instruction, the generate time and the compile time (wall, and the CPU of
the compilers).

    python3 -B bench/recompiler/long_body_bench.py [--build build] [--jobs 4] [--pointers 3000]
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, ROOT)
from recompiler.__main__ import find_functions  # noqa: E402
from recompiler.codegen import module as M       # noqa: E402
from recompiler.game import game as G            # noqa: E402
from recompiler.inputs import image as I         # noqa: E402
from recompiler.inputs import profile as P       # noqa: E402
from tests.recompiler.guest_tools import assemble  # noqa: E402


def pointer_program(pointers):
    """The PS-X EXE: $s0 points at a table, the pointers are stored into it,
    then the program returns."""
    src = "lui $s0,0x8010\n" + "".join(
        "lui $t0,0x%x\nori $t0,$t0,0x%x\nsw $t0,%d($s0)\n" % ((0x80120000 + 96 * k) >> 16,
                                                          (0x80120000 + 96 * k) & 0xFFFF, 4 * k)
        for k in range(pointers)) + "jr $ra\nnop\n"
    text = assemble(src)
    text += bytes(-len(text) % 0x800)
    header = bytearray(0x800)
    header[:8] = b"PS-X EXE"
    for off, value in ((0x10, 0x80010000), (0x18, 0x80010000), (0x1C, len(text)), (0x30, 0x801FFFF0)):
        header[off:off + 4] = value.to_bytes(4, "little")
    return bytes(header) + text


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="a configured build tree (its include/)")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--pointers", type=int, default=3000)
    ap.add_argument("--cxx", default="g++")
    a = ap.parse_args()
    exe = pointer_program(a.pointers)
    insns = 3 * a.pointers + 3
    img = I.exe_image(G.check_boot_executable("PTR.EXE", exe), "PTR.EXE")
    prof = P.Profile()
    t0 = time.perf_counter()
    finder = find_functions(img, prof, "reachable")
    opts = M.ModuleOptions("ptr", "ptr", False)
    opts.identity = img.identity()
    opts.game_dispatch = "PTR_dispatch.c"
    opts.exe_name = "PTR.EXE"
    mod = M.Module(img, finder.functions, finder.failed, opts)
    files = mod.files(G.CHUNKS, "PTR.EXE")
    gen = time.perf_counter() - t0
    size = sum(len(t) for t in files.values())
    print("pointers %d: %d instructions, %d bodies, %d KB of C, %.0f bytes per instruction, generate %.2f s"
          % (a.pointers, insns, len(finder.functions), size // 1024, size / insns, gen))
    with tempfile.TemporaryDirectory() as d:
        M.write_files(files, d)
        sources = sorted(n for n in files if not n.endswith(".h"))
        flags = ["-std=c++20", "-O3", "-DNDEBUG", "-fno-tree-slp-vectorize", "-I", ROOT,
                 "-I", os.path.join(a.build, "include"), "-I", d]
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        running, done = [], 0
        todo = list(sources)
        while todo or running:
            while todo and len(running) < a.jobs:
                s = todo.pop(0)
                running.append(subprocess.Popen([a.cxx, "-x", "c++"] + flags + ["-c", os.path.join(d, s), "-o",
                                                 os.path.join(d, s + ".o")]))
            p = running.pop(0)
            if p.wait() != 0:
                sys.exit("the compiler failed on %s" % p.args[-3])
            done += 1
        wall = time.perf_counter() - t0
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        print("compile: %d sources on %d jobs in %.1f s wall, %.1f s CPU (goal: under 60 s on 4 cores)"
              % (done, a.jobs, wall, cpu))


if __name__ == "__main__":
    main()
