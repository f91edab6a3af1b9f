#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, made the way the tests make their
fixtures: disc images from genisoimage and chdman, cue sheets and TOML files
written out, PS-X EXE headers packed by hand. Also a dictionary of the key
names the configuration readers know, for the TOML targets.

    fuzz/make_seeds.py OUT_DIR      -> OUT_DIR/<target>/..., OUT_DIR/toml.dict
"""
import hashlib
import io
import os
import pathlib
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

SYSTEM_CNF = b"BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n"


def psx_exe(entry, load, text_size, stack, extra=b""):
    head = bytearray(2048)
    head[0:8] = b"PS-X EXE"
    struct.pack_into("<IIIII", head, 0x10, entry, 0, load, text_size, 0)
    struct.pack_into("<II", head, 0x28, load + text_size, 0x100)
    struct.pack_into("<I", head, 0x30, stack)
    head[0x4C:0x4C + 20] = b"Sony Computer Entert"
    return bytes(head) + bytes(text_size) + extra


def make_iso(work):
    tree = work / "tree"
    (tree / "DATA" / "MOVIE").mkdir(parents=True)
    (tree / "SYSTEM.CNF").write_bytes(SYSTEM_CNF)
    rng = random.Random(1)
    (tree / "MAIN.EXE").write_bytes(psx_exe(0x80010000, 0x80010000, 0x800, 0x801FFF00))
    (tree / "DATA" / "FILE.BIN").write_bytes(bytes(rng.getrandbits(8) for _ in range(3000)))
    (tree / "DATA" / "MOVIE" / "INTRO.STR").write_bytes(bytes(rng.getrandbits(8) for _ in range(1000)))
    iso = work / "tree.iso"
    subprocess.run(["genisoimage", "-quiet", "-no-pad", "-o", str(iso), "-V", "MY DISC", str(tree)], check=True)
    return iso.read_bytes()


def mode2_raw(iso):
    """Raw Mode 2 Form 1 sectors: sync, header (BCD time from 00:02:00),
    subheader, the 2048 data bytes and a zero EDC/ECC area."""
    out = bytearray()
    for i in range(0, len(iso), 2048):
        lba = i // 2048 + 150
        m, s, f = lba // 4500, lba // 75 % 60, lba % 75
        bcd = lambda v: (v // 10) << 4 | v % 10
        out += b"\x00" + b"\xff" * 10 + b"\x00" + bytes([bcd(m), bcd(s), bcd(f), 2])
        out += b"\x00\x00\x08\x00" * 2 + iso[i:i + 2048] + bytes(280)
    return bytes(out)


def write(out, target, name, data):
    d = out / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data if isinstance(data, bytes) else data.encode())


CUES = {
    "one_track.cue": 'FILE "a.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n',
    "cooked.cue": 'FILE "b.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n',
    "audio.cue": ('REM GENRE Game\nTITLE "My Files"\nFILE "a.bin" BINARY\n  TRACK 01 MODE2/2352\n'
                  '    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 00 00:00:20\n'
                  '    INDEX 01 00:00:25\n    POSTGAP 00:00:02\nFILE "c.wav" WAVE\n  TRACK 03 AUDIO\n'
                  '    INDEX 01 00:00:00\n'),
    "two_files.cue": ('\ufeffCDTEXTFILE "x.cdt"\nfile a.bin binary\n track 1 mode2/2352\n  index 1 0:0:0\n'
                      'FILE "b.iso" BINARY\r\n TRACK 2 MODE1/2048\r\n  INDEX 01 00:00:00\r\n'),
}

GAME_TOML = """[game]
name = "Fuzz Seed"
id = "SLUS-00001"
exe = "GAME.EXE"
load_address = "0x80010000"
entry_pc = "0x80010000"
text_size = "0x1000"
stack_base = "0x801FFFF0"
players = 2
disc = "disc.cue"

[recompiler]
seeds = "seeds.txt"
discovery = "reachable"
hot_funcs = ["0x80010000", "0x80010100"]

[[recompiler.patch]]
id = "p1"
address = "0x80010010"
expected = "0x00000000"
replacement = "0x24020001"

[netplay]
enabled = true

[widescreen]
offer = true

[data_shards]
funcs = ["0x80010200"]

[prepare_disc]
known_sizes = [2352000]
known_crc32 = ["0badf00d"]
known_md5 = ["00112233445566778899aabbccddeeff"]
known_sha1 = ["00112233445566778899aabbccddeeff00112233"]
"""

RUNTIME_TOML = """[localization]
language = "en"
languages = [{ code = "de", label = "Deutsch" }]

[runtime]
debug_port = 4370
openbios = true
bios_hle = true
hle_scheduler = true
guest_cycle_scale = 2
warm_cd_routes = [{ pc = "0x80012345", lba = 24 }]

[wimble_timing]
mode = "medium"
extra_early = 3
extra_late = 4

[launcher]
window_title = "T"
quick_controls = true

[audio]
buffer_ms = 120
spu_hq = true

[video]
renderer = "opengl"
aspect_ratio = "16:9"
scanlines = true
scanline_strength = 0.5
fov_scale = 1.25

[controller]
p1_mode = "digital"
p2_mode = "analog"
multitap = true
multitap_port = 2
deadzone = 3000
anti_deadzone = 100
select_shortcuts = false
"""

SETTINGS_TOML = """# kestrelix user settings
[video]
renderer = "software"
window_width = 1920
fullscreen = 2
vsync = "adaptive"
fov_scale = 1.25
aspect_ratio = "16:9"
frame_interpolation_fps = 120

[hotkeys]
rewind_pad = 1272
fast_forward_mode = "toggle"
fast_forward_speed = 2.5

[launcher]
skip_launcher = true

[netplay]
player_name = "Ann"
lobby_url = "wss://l"

[bios]
path = "bios/b.bin"

[disc]
path = "/elsewhere/d.cue"
selected = 2

[memcard]
dir = "cards"
card1 = "cards/1.mcd"
enable2 = false

[controller]
p1_device = "keyboard"
p1_mode = "digital"
p1_deadzone = 1000
p5_device = "pad:3"
multitap = false
deadzone = 5000

[localization]
language = "de"

[wimble_timing]
mode = "medium"
extra_early = 3
"""

GAME_OPTIONS_TOML = """[[option]]
name = "volume"
addr = "0x800F0000"
size = 1
min = 0
max = 10

[[option]]
name = "speed mode"
addr = "0x800F0010"
size = 2
init_store_pc = "0x80012340"
"""

GAME_OPTIONS_SAVED = "# Persistent game options\nformat_version=1\nvolume=7\nspeed mode=-3\ncaf\u00e9=0x10\n"


def card_frame(body):
    """A 128-byte directory frame with its XOR checksum in the last byte."""
    f = bytearray(body.ljust(127, b"\0")[:127])
    x = 0
    for b in f:
        x ^= b
    return bytes(f) + bytes([x])


def blank_card():
    """A formatted 128 KiB card: header frame, 15 free directory frames, 20
    unused broken-sector frames, a copy of the header at frame 63, then 15
    erased save blocks."""
    img = bytearray(64 * 128) + b"\xff" * (131072 - 64 * 128)
    img[0:128] = card_frame(b"MC")
    for i in range(1, 16):
        img[i * 128:(i + 1) * 128] = card_frame(b"\xa0" + bytes(7) + b"\xff\xff")
    for i in range(16, 36):
        img[i * 128:(i + 1) * 128] = card_frame(b"\xff" * 4 + bytes(4) + b"\xff\xff")
    img[63 * 128:64 * 128] = img[0:128]
    return img


def card_with_save():
    """One save in block 1: its directory frame (in use, first block, one
    block long, no next) and a title frame in the block."""
    img = blank_card()
    img[128:256] = card_frame(b"\x51" + bytes(3) + struct.pack("<I", 8192) + b"\xff\xff" + b"BASLUS-00001FUZZ")
    img[8192:8192 + 128] = (b"SC\x11\x01" + "FUZZ SAVE".encode("ascii").ljust(64, b"\0")).ljust(128, b"\0")
    return img


def card_input(script, card):
    return struct.pack("<H", len(script)) + bytes(script) + bytes(card)


def card_read(sector):
    return [0x81, ord("R"), 0, 0, sector >> 8, sector & 0xFF] + [0] * 134


def card_write(sector, fill):
    data = [fill] * 128
    x = (sector >> 8) ^ (sector & 0xFF)
    for b in data:
        x ^= b
    return [0x81, ord("W"), 0, 0, sector >> 8, sector & 0xFF] + data + [x, 0, 0, 0]


def card_seeds(out):
    get_id = [0x81, ord("S"), 0, 0, 0, 0, 0, 0, 0, 0]
    write(out, "memcard", "blank_read.bin", card_input(card_read(0) + card_read(1), blank_card()))
    write(out, "memcard", "save_write.bin", card_input(card_write(2, 0x55) + card_read(2) + get_id, card_with_save()))
    write(out, "memcard", "bad_sector.bin", card_input(card_read(0x400) + card_write(0x3FF, 1)[:-4] + [9, 0, 0, 0],
                                                       blank_card()))
    write(out, "memcard", "extra_data.bin", card_input(card_read(63), blank_card() + b"extra data kept after the card"))
    write(out, "memcard", "short.bin", card_input(get_id, blank_card()[:4096]))


def debug_seeds(out):
    """One request line per command of the debug server's table, with the
    arguments the commands read, and a dictionary of the command names and
    argument keys."""
    table = (ROOT / "debug" / "server" / "command_table.cpp").read_text()
    names = re.findall(r'\{"([a-z0-9_]+)", cmd_[a-z0-9_]+\}', table)
    args = ('"addr":"0x80010000","len":64,"count":4,"frame":1,"slot":0,"offset":16,"path":"out.bin",'
            '"enabled":1,"lo":"0x80000000","hi":"0x80001000","data":"00112233"')
    lines = ['{"id":%d,"cmd":"%s",%s}' % (i + 1, n, args) for i, n in enumerate(names)]
    for i in range(0, len(lines), 8):
        write(out, "debug_request", "requests_%02d.txt" % (i // 8), "\n".join(lines[i:i + 8]) + "\n")
    write(out, "debug_request", "plain_name.txt", "gpu_state\r\nread_ram\n{\"id\":\"7\"}\n")
    # Numbers at and past the edges of what the readers convert to: the
    # JSON library raises out_of_range for one past a double's range.
    write(out, "debug_request", "number_edges.txt",
          '{"cmd":"ping","n":1e400}\n{"cmd":"read_ram","addr":"0x80010000","len":1e308,"id":-2147483648}\n'
          '{"cmd":"history","start":-1e-400,"count":18446744073709551616}\n')
    keys = set()
    for src in sorted((ROOT / "debug").rglob("*.cpp")):
        keys.update(re.findall(r'dbg_json_(?:arg|int|hex)\(request, "([a-z0-9_]+)"', src.read_text()))
    words = ['"%s"' % n for n in names] + ['"\\"%s\\":"' % k for k in keys] + ['"e400"', '"1e-400"']
    (out / "debug_request.dict").write_text("".join(w + "\n" for w in sorted(set(words))))


INPUT_INI = """; gamepad sources
[controller]
enabled = true
deadzone = 3277

[mapping]
up = dpup
cross = a, rightx+
l2 = lefttrigger
ls_up = lefty-
rs_left = rightx\u2212

[mapping.030000005e0400008e02000014010000]
cross = b
square = x, none
"""

KEYBINDS_INI = """# keys per player slot
[player1]
up        = Up
cross     = X, Mouse1
circle    = Z, RMB
start     = Return
select    = Right Shift

[player3]
l1        = Q, Keypad 7
ls_left   = A
"""

KEYMAP_INI = """[KeyMap]
Fullscreen = Alt+Return, Ctrl+F
Turbo = Tab
QuickLoad = Shift+F5
Rewind = (unbound)
AnalogMode = None, F3
"""


def input_seeds(out):
    """The binding files: gamepad sources, keyboard keys per slot, host
    hotkeys, and a dictionary of their section, control and source names."""
    write(out, "input_bindings", "input.ini", INPUT_INI)
    write(out, "input_bindings", "keybinds.ini", KEYBINDS_INI)
    write(out, "input_bindings", "keymap.ini", KEYMAP_INI)
    write(out, "input_bindings", "all.ini", INPUT_INI + KEYBINDS_INI + KEYMAP_INI)
    words = set()
    for src in ("host/input/bindings.cpp", "host/input/keybinds.cpp", "host/controls/host_keymap.cpp"):
        words.update(re.findall(r'"([A-Za-z][A-Za-z0-9_ ]{0,20}[+]?)"', (ROOT / src).read_text(errors="replace")))
    words.update(["[mapping.", "[player", "[KeyMap]", "[controller]", "[mapping]", "Shift+", "Ctrl+", "Alt+"])
    (out / "input_bindings.dict").write_text("".join('"%s"\n' % w for w in sorted(words)))


MOD_MANIFEST = """format_version = 13
id = "demo-mod"
version = "1.2.0-rc.1"
name = "Demo"
source_url = "https://example.org"
[[target]]
game_id = "SLUS-00001"
disc_sha256 = "%(zero)s"
[[feature]]
id = "hud"
name = "HUD"
[[option]]
feature = "hud"
id = "scale"
label = "Scale"
type = "integer"
min = 0
max = 255
default = 4
slider = true
display_divisor = 10
[[option]]
feature = "hud"
id = "mode"
label = "Mode"
type = "choice"
default = "a"
choice = [{ value = "a", label = "A" }, { value = "b", label = "B" }]
[[constraint]]
feature = "hud"
kind = "requires_feature"
requires_feature = "hud"
[[patch]]
feature = "hud"
target = "main_exe"
address = 0x80010000
expected = "3412083C78560835"
fields = [{ option = "scale", encoding = "mips_lui_ori_u32" }, { offset = 2, replace = "00" }]
when_integer = { option = "scale", op = "ge", value = 2 }
[[patch]]
feature = "hud"
target = "disc_user"
offset = 2046
expected = "0000"
replace_from = { option = "scale", encoding = "u8", offset = 1 }
when = { mode = "b" }
[[overlay]]
feature = "hud"
target = "disc_raw"
offset = 0
file = "abc.bin"
sha256 = "%(abc)s"
when_feature = { package = "other", feature = "x", enabled = true }
[[plugin]]
feature = "hud"
id = "psx.hud"
netplay = "local_view"
"""


def mod_seeds(out):
    """Manifests for the manifest reader; ZIP archives (stored, deflated,
    folders) for the archive installer."""
    abc = hashlib.sha256(b"abc").hexdigest()
    text = MOD_MANIFEST % {"zero": "0" * 64, "abc": abc}
    write(out, "manifest", "features.toml", text)
    write(out, "manifest", "legacy.toml",
          'format_version = 1\nid = "old"\nversion = "1.0.0"\nname = "Old"\n[[target]]\ngame_id = "G"\n'
          '[[option]]\nid = "on"\nlabel = "On"\ntype = "boolean"\ndefault = "true"\n'
          '[[patch]]\ntarget = "disc"\noffset = 2349\nexpected = "00 00 00"\nreplace = "01_02_03"\n')
    write(out, "mod_state", "state.toml",
          'format_version = 2\n[quick_mods]\n"fast-boot" = true\n[sources]\nshared = "pkg-a"\n'
          '[[package]]\nid = "pkg-a"\nversion = "1.0.0"\nenabled = true\n[package.values]\nlevel = "3"\n'
          '[[feature]]\npackage_id = "pkg-a"\nid = "wide"\nenabled = false\n[feature.values]\nmode = "on"\n'
          '[feature.resources]\nicons = "icons/a.png"\n')
    for name, method in (("deflated.zip", zipfile.ZIP_DEFLATED), ("stored.zip", zipfile.ZIP_STORED)):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", compression=method) as z:
            z.writestr("manifest.toml", text)
            z.writestr("data/", "")
            z.writestr("abc.bin", "abc")
            z.writestr("data\\notes.txt", "notes " * 50)
        write(out, "archive", name, buf.getvalue())


TRANSLATION_TOML = """[[entry]]
src_hex = "82b182f182c982bf82cd"
en = "Hello"
fr = "Bonjour"
term = "ffff"
ram_addr = 0x80030000
[[glyph_label]]
addr = 0x80031000
src_hex = "82b182f1"
en = "Hi"
width = 6
[[vram_patch]]
x = 16
y = 8
w = 2
h = 1
src_hex = "01000200"
en_hex = "1f00e003"
[[msg_sep]]
addr = 0x80032000
"""


def resident_pack(files, derived, blobs):
    """A pack file for the all-zero key: files (lba, size, length, matched,
    blob), derived (file, tag, blob) and the blobs' bytes."""
    data = b""
    records = []
    for blob in blobs:
        offset = (len(data) + 15) & ~15
        data = data.ljust(offset, b"\0") + blob
        records.append((offset, len(blob), hashlib.sha256(blob).digest()))
    table = b"PSXRES01" + struct.pack("<IIII", 1, len(files), len(derived), len(blobs)) + bytes(32)
    table += struct.pack("<Q", len(data))
    for f in files:
        table += struct.pack("<IIIII", *f)
    for file, tag, blob in derived:
        table += struct.pack("<II", file, tag) + bytes(16) + struct.pack("<I", blob)
    for offset, size, digest in records:
        table += struct.pack("<QII", offset, size, 0) + digest
    return table + hashlib.sha256(table).digest() + data


def modhost_seeds(out):
    """Resident pack files and translation files."""
    sector = bytes(range(256)) * 8
    write(out, "resident_pack", "two_files.pack",
          resident_pack([(100, 2000, 2048, 1, 0), (200, 4096, 4096, 0, 1)], [(1, 7, 2)],
                        [sector, sector * 2, b"derived"]))
    write(out, "resident_pack", "empty.pack", resident_pack([], [], []))
    write(out, "translation_file", "text.toml", TRANSLATION_TOML)


def asset_root_seeds(out):
    """Tracker snapshots (first byte 0), Hashes.ini (1), CRC-pair names (2), HD movie indexes (3)."""
    def snapshot(next_serial, entries):
        body = b""
        for serial, crc, w, h, parts in entries:
            body += struct.pack("<QIHHI", serial, crc, w, h, len(parts))
            for part in parts:
                body += struct.pack("<6H", *part)
        return struct.pack("<4sIQII", b"HDT1", 1, next_serial, len(entries), 0) + body
    write(out, "texture_pack", "texture-pack.toml", 'name = "Pack"\ngame_ids = ["SLUS-00001", "*", "ab12345"]\n')
    write(out, "asset_root", "empty_snapshot.bin", b"\0" + snapshot(1, []))
    write(out, "asset_root", "snapshot.bin", b"\0" + snapshot(9, [
        (5, 0x1234ABCD, 16, 16, [(1016, 100, 8, 16, 0, 0), (0, 100, 8, 16, 8, 0)]),
        (8, 0xDEADBEEF, 32, 32, [(0, 0, 32, 4, 0, 0), (0, 12, 32, 20, 0, 12), (0, 4, 4, 8, 0, 4),
                                 (12, 4, 20, 8, 12, 4)])]))
    write(out, "asset_root", "hashes.ini",
          b"\1[textures]\n# comment\n  abcd-1234 = x=y  \r\nbeef-INDEX=value\n1-2 =\nnot a key\n")
    header = struct.pack("<8s12I", b"FMVHD003", 2, 4, 4, 1, 15, 1, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF)
    write(out, "asset_root", "index_v3.bin", b"\3" + header + struct.pack("<ii", 0, 500) + bytes(range(32)) +
          struct.pack("<II", 10, 20))
    write(out, "asset_root", "index_v2.bin", b"\3" + header.replace(b"FMVHD003", b"FMVHD002") + bytes([64] * 32))
    write(out, "asset_root", "names.txt", b"\2" + b"0-0\nFFFFFFFF-ffffffff\n12345678-index\n123456789-1\n 1-2 \n1-2-3\n")


def dictionary():
    """Quoted lower-case names in the configuration readers: the keys and
    section names a TOML input can use."""
    words = set()
    for src in (sorted((ROOT / "config").rglob("*.cpp")) + sorted((ROOT / "tools" / "quernal").rglob("*.cpp"))
                + sorted((ROOT / "mods").rglob("*.cpp"))):
        words.update(re.findall(r'"([a-z][a-z0-9_]{2,40})"', src.read_text(errors="replace")))
    return "".join('"%s"\n' % w for w in sorted(words))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = pathlib.Path(sys.argv[1])
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        iso = make_iso(work)
        raw = mode2_raw(iso)
        write(out, "flat_image", "cooked.iso", iso)
        write(out, "flat_image", "raw.bin", raw)
        (work / "d.bin").write_bytes(raw)
        (work / "d.cue").write_text('FILE "d.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
        for codec in ("cdlz", "cdzl", "cdfl"):
            chd = work / ("d_%s.chd" % codec)
            subprocess.run(["chdman", "createcd", "-f", "-i", str(work / "d.cue"), "-o", str(chd), "-c", codec],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            write(out, "chd", chd.name, chd.read_bytes())
        chd = work / "d_none.chd"
        subprocess.run(["chdman", "createcd", "-f", "-i", str(work / "d.cue"), "-o", str(chd), "-c", "none"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        write(out, "chd", chd.name, chd.read_bytes())
    for name, text in CUES.items():
        write(out, "cue_sheet", name, text)
        write(out, "quernal", name, text)
    write(out, "psx_exe", "small.exe", psx_exe(0x80010000, 0x80010000, 0x800, 0x801FFF00))
    write(out, "psx_exe", "guarded.exe", psx_exe(0x80010040, 0x80010000, 0x1000, 0, b"PSXRGRD1" + bytes(8)))
    write(out, "game_toml", "game.toml", GAME_TOML + RUNTIME_TOML)
    write(out, "game_toml", "program.toml", GAME_TOML.replace("[game]", "[program]"))
    write(out, "runtime_sections", "runtime.toml", RUNTIME_TOML)
    write(out, "settings", "settings.toml", SETTINGS_TOML)
    write(out, "game_options", "game_options.toml", GAME_OPTIONS_TOML)
    write(out, "game_options", "saved.options", GAME_OPTIONS_SAVED)
    write(out, "quernal", "game.toml", GAME_TOML)
    write(out, "netplay_files", "moderation.ini",
          "# comment\n[ignored]\nacct-1 = Some Name\n[blocked]\n  acct-2 = Two Words  \r\n[other]\nx = y\n")
    write(out, "netplay_files", "network settings",
          "lobby_url=wss://lobby.example\npreferred_ip=10.0.0.5\r\npreferred_port=7777\n")
    mod_seeds(out)
    modhost_seeds(out)
    (out / "toml.dict").write_text(dictionary())
    card_seeds(out)
    debug_seeds(out)
    input_seeds(out)
    asset_root_seeds(out)


if __name__ == "__main__":
    main()
