#!/usr/bin/env python3
"""Put a PS-X EXE into the program slot of an open BIOS image (test builds).

  embed_exe.py <bios.rom> <program.exe> <out.rom>

The slot starts at ROM offset 0x40000; the BIOS starts whatever EXE it finds
there. Standard library only.
"""
import sys

ROM_SIZE = 0x80000
SLOT = 0x40000


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: embed_exe.py <bios.rom> <program.exe> <out.rom>\n")
        return 1
    with open(argv[1], "rb") as f:
        rom = bytearray(f.read())
    with open(argv[2], "rb") as f:
        exe = f.read()
    if len(rom) != ROM_SIZE:
        sys.stderr.write("embed_exe: %s is %d bytes, not %d\n" % (argv[1], len(rom), ROM_SIZE))
        return 1
    if exe[:8] != b"PS-X EXE":
        sys.stderr.write("embed_exe: %s is not a PS-X EXE\n" % argv[2])
        return 1
    if len(exe) > ROM_SIZE - SLOT:
        sys.stderr.write("embed_exe: %s is %d bytes; the slot holds %d\n" % (argv[2], len(exe), ROM_SIZE - SLOT))
        return 1
    if any(rom[SLOT:]):
        sys.stderr.write("embed_exe: the BIOS code reaches into the program slot at 0x%X\n" % SLOT)
        return 1
    rom[SLOT:SLOT + len(exe)] = exe
    with open(argv[3], "wb") as f:
        f.write(rom)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
