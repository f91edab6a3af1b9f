"""A game disc made from a guest program, as the game command line and the
translated-game build take it: the program as BIN\\SLUS_123.45 behind a
SYSTEM.CNF, an ISO9660 image from genisoimage, the same sectors as raw
Mode 2 sectors behind a cue sheet, and a game.toml that lists the raw image
as the known dump.

  game_disc.py --exe PROGRAM.EXE --project DIR [--file NAME=PATH ...]
      (writes DIR/game.cue, .bin, .iso and DIR/game.toml; each --file is
      put into the disc's root folder under NAME)
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import zlib

BOOT_NAME = "SLUS_123.45"


def _edc_table():
    t = []
    for i in range(256):
        e = i
        for _ in range(8):
            e = (e >> 1) ^ (0xD8018001 if e & 1 else 0)
        t.append(e)
    return t


_EDC = _edc_table()


def raw_image(iso, ecc=None):
    """The cooked sectors as raw Mode 2 Form 1 sectors. EDC/ECC are left zero
    (nothing here reads them) unless `ecc` is given: a routine that writes a
    sector's P and Q parity, the EDC being computed here."""
    out = bytearray()
    sync = b"\x00" + b"\xff" * 10 + b"\x00"
    for lba in range(len(iso) // 2048):
        m, s = divmod(lba + 150, 75)
        mm, ss = divmod(m, 60)
        bcd = lambda v: (v // 10) << 4 | v % 10
        sector = bytearray(sync + bytes([bcd(mm), bcd(ss), bcd(s), 2]) + bytes([0, 0, 8, 0]) * 2)
        sector += iso[lba * 2048:(lba + 1) * 2048] + bytes(280)
        if ecc is not None:
            e = 0
            for b in sector[16:2072]:
                e = (e >> 8) ^ _EDC[(e ^ b) & 0xFF]
            sector[2072:2076] = e.to_bytes(4, "little")
            ecc(sector)
        out += sector
    return bytes(out)


def make_disc(exe, out_dir, ecc=None, files=()):
    """Writes game.iso, game.bin and game.cue into out_dir; returns their paths
    and the raw image's and the ISO's (size, crc32, sha1). `ecc`: as for
    raw_image; `files`: (name, path) pairs put into the disc's root folder."""
    tree = os.path.join(out_dir, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "BIN"))
    shutil.copy(exe, os.path.join(tree, "BIN", BOOT_NAME))
    for name, path in files:
        shutil.copy(path, os.path.join(tree, name))
    with open(os.path.join(tree, "SYSTEM.CNF"), "w") as f:
        f.write("BOOT = cdrom:\\BIN\\%s;1\r\nTCB = 4\r\nSTACK = 801FFFF0\r\n" % BOOT_NAME)
    iso = os.path.join(out_dir, "game.iso")
    subprocess.run(["genisoimage", "-quiet", "-o", iso, "-V", "GAME", tree], check=True)
    with open(iso, "rb") as f:
        raw = raw_image(f.read(), ecc)
    shutil.rmtree(tree)
    bin_path = os.path.join(out_dir, "game.bin")
    with open(bin_path, "wb") as f:
        f.write(raw)
    cue = os.path.join(out_dir, "game.cue")
    with open(cue, "w") as f:
        f.write('FILE "game.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
    known = (len(raw), "%08x" % zlib.crc32(raw), hashlib.sha1(raw).hexdigest())
    with open(iso, "rb") as f:
        cooked = f.read()
    iso_known = (len(cooked), "%08x" % zlib.crc32(cooked), hashlib.sha1(cooked).hexdigest())
    return {"iso": iso, "bin": bin_path, "cue": cue, "known": known, "iso_known": iso_known}


def write_game_toml(root, known, recompiler='discovery = "reachable"\n'):
    size, crc, sha1 = known
    with open(os.path.join(root, "game.toml"), "w") as f:
        f.write('[game]\nid = "SLUS-12345"\nname = "Test game"\n\n'
                '[prepare_disc]\nknown_sizes = [%d]\nknown_crc32 = ["%s"]\nknown_sha1 = ["%s"]\n\n'
                '[runtime]\ncontroller = "digital"\n\n'
                '[recompiler]\n%s' % (size, crc, sha1, recompiler))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--project", required=True)
    ap.add_argument("--file", action="append", default=[], metavar="NAME=PATH")
    ap.add_argument("--discovery", default="whole-image",
                    help='the [recompiler] discovery written, or "default" for none')
    a = ap.parse_args()
    os.makedirs(a.project, exist_ok=True)
    files = [f.split("=", 1) for f in a.file]
    if any(len(f) != 2 or not f[0] for f in files):
        ap.error("--file takes NAME=PATH")
    disc = make_disc(a.exe, a.project, files=files)
    write_game_toml(a.project, disc["known"], "" if a.discovery == "default" else 'discovery = "%s"\n' % a.discovery)
    return 0


if __name__ == "__main__":
    sys.exit(main())
