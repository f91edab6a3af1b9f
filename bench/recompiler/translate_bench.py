"""Timed harness: function discovery and body emission on a large synthetic
executable (1.5 MB: routines separated by long stretches of words that
decode but never form a routine, the case that made the sweep quadratic).

    python3 -B bench/recompiler/translate_bench.py [routines] [stretch words]
"""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from recompiler.codegen import emitter as E   # noqa: E402
from recompiler.codegen import finder as F    # noqa: E402
from recompiler.inputs import image as I     # noqa: E402


def main():
    routines = int(sys.argv[1]) if len(sys.argv) > 1 else 3000
    stretch = int(sys.argv[2]) if len(sys.argv) > 2 else 120
    load = 0x80010000
    words = []
    for _ in range(routines):
        words += [0x27BDFFE8, 0x00851021, 0x03E00008, 0x27BD0018]   # addiu sp; addu; jr ra; addiu sp
        words += [0x24420001] * stretch + [0xFC000000]               # addiu v0 run, then a reserved word
    code = b"".join(struct.pack("<I", w) for w in words)
    img = I.Image(code, "exe", load, load)
    img.windows.append(I.Window("exe", 0, len(code), load, load & 0x1FFFFFFF, load))
    t0 = time.perf_counter()
    fns = F.Finder(img).run([load], "whole-image")
    t1 = time.perf_counter()
    size = sum(len(E.emit_body(f)) for f in fns.values())
    t2 = time.perf_counter()
    print("%d KB image, %d routines: discovery %.2f s, emission %.2f s, %d KB of C"
          % (len(code) // 1024, len(fns), t1 - t0, t2 - t1, size // 1024))


if __name__ == "__main__":
    main()
