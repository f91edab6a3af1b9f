#!/usr/bin/env python3
"""Turn a linked guest ELF into a PS-X EXE or a 512 KiB ROM image.

  mkguestimage.py exe <in.elf> <out.exe>
  mkguestimage.py rom <in.elf> <out.rom>

A PS-X EXE is a 2048-byte header followed by the text, which the BIOS copies
to the load address. The header fields written here:
  0x000  "PS-X EXE"
  0x010  entry PC            0x014  initial GP (0)
  0x018  load address        0x01C  text size (multiple of 2048)
  0x028  BSS address         0x02C  BSS size
  0x030  initial SP base     0x034  SP offset (0)
  0x04C  marker text
Standard library only.
"""
import struct
import sys

PT_LOAD = 1
ROM_SIZE = 512 * 1024
ROM_BASE = 0xBFC00000
STACK_TOP = 0x801FFFF0


def fail(msg):
    sys.stderr.write("mkguestimage: %s\n" % msg)
    sys.exit(1)


def read_elf(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        fail("%s: not a 32-bit little-endian ELF" % path)
    (e_type, e_machine, _ver, e_entry, e_phoff, _shoff, _flags, _ehsize,
     e_phentsize, e_phnum) = struct.unpack_from("<HHIIIIIHHH", data, 16)
    if e_machine != 8:
        fail("%s: not a MIPS ELF" % path)
    segs = []
    for i in range(e_phnum):
        (p_type, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, _fl,
         _al) = struct.unpack_from("<IIIIIIII", data, e_phoff + i * e_phentsize)
        if p_type == PT_LOAD and p_memsz:
            segs.append((p_vaddr, p_paddr, data[p_offset:p_offset + p_filesz], p_memsz))
    if not segs:
        fail("%s: no loadable segments" % path)
    return e_entry, segs


def flatten(segs, base, use_paddr):
    """Lay the file contents of the segments out from base; returns bytes."""
    end = base
    for vaddr, paddr, body, _ in segs:
        addr = paddr if use_paddr else vaddr
        if body:
            if addr < base:
                fail("segment at 0x%08x below image base 0x%08x" % (addr, base))
            end = max(end, addr + len(body))
    out = bytearray(end - base)
    for vaddr, paddr, body, _ in segs:
        addr = paddr if use_paddr else vaddr
        if body:
            out[addr - base:addr - base + len(body)] = body
    return out


def make_exe(elf, out):
    entry, segs = read_elf(elf)
    load = min(s[0] for s in segs if s[2])
    text = flatten(segs, load, use_paddr=False)
    text += b"\0" * (-len(text) % 2048)
    # BSS: the part of the last segment that the file does not cover.
    last = max(segs, key=lambda s: s[0] + s[3])
    bss_addr = last[0] + len(last[2])
    bss_size = last[3] - len(last[2])
    if bss_addr < load + len(text):
        # Padding of the text already covers the start of BSS with zeros.
        bss_size = max(0, bss_addr + bss_size - (load + len(text)))
        bss_addr = load + len(text)
    hdr = bytearray(2048)
    hdr[0:8] = b"PS-X EXE"
    struct.pack_into("<IIII", hdr, 0x10, entry, 0, load, len(text))
    struct.pack_into("<II", hdr, 0x28, bss_addr if bss_size else 0, bss_size)
    struct.pack_into("<II", hdr, 0x30, STACK_TOP, 0)
    marker = b"kestrelix guest program"
    hdr[0x4C:0x4C + len(marker)] = marker
    with open(out, "wb") as f:
        f.write(hdr)
        f.write(text)


def make_rom(elf, out):
    _entry, segs = read_elf(elf)
    image = flatten(segs, ROM_BASE, use_paddr=True)
    if len(image) > ROM_SIZE:
        fail("ROM image is %d bytes, more than %d" % (len(image), ROM_SIZE))
    image += b"\0" * (ROM_SIZE - len(image))
    with open(out, "wb") as f:
        f.write(image)


def main(argv):
    if len(argv) != 4 or argv[1] not in ("exe", "rom"):
        fail("usage: mkguestimage.py exe|rom <in.elf> <out>")
    (make_exe if argv[1] == "exe" else make_rom)(argv[2], argv[3])


if __name__ == "__main__":
    main(sys.argv)
