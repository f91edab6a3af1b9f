"""BIOS and program profiles: the TOML file that describes one guest image and
the generator's inputs for it.

Addresses are TOML strings of hexadecimal digits. The checks and messages are
the ones the runtime's own profile reader uses, so a profile the generator
accepts is one the runtime accepts too.
"""
import os
import tomllib


class ProfileError(Exception):
    pass


def parse_hex(field, value):
    """A hex text as the runtime reads it: leading white space and a "0x"
    prefix accepted, conversion stops at the first non-hex character; no
    digit at all, or more than 64 bits, is an error. Values are cut to u32."""
    if not isinstance(value, str):
        raise ProfileError("config field '%s': expected hex string, got '%s' (%s)"
                           % (field, value, "not a string"))
    text = value.lstrip()
    if text[:2].lower() == "0x":
        text = text[2:]
    n = 0
    while n < len(text) and text[n] in "0123456789abcdefABCDEF":
        n += 1
    if n == 0:
        raise ProfileError("config field '%s': expected hex string, got '%s' (%s)"
                           % (field, value, "no conversion"))
    v = int(text[:n], 16)
    if v >> 64:
        raise ProfileError("config field '%s': expected hex string, got '%s' (%s)"
                           % (field, value, "out of range"))
    return v & 0xFFFFFFFF


class Patch:
    def __init__(self, pid, address, expected, replacement, note=""):
        self.id = pid
        self.address = address
        self.expected = expected
        self.replacement = replacement
        self.note = note


class Profile:
    """The fields the generator uses; everything else in the file is ignored."""

    def __init__(self):
        self.path = ""
        self.name = ""
        self.id = ""
        self.rom = None
        self.exe = None
        self.load_address = None
        self.entry_pc = None
        self.text_size = None
        self.sha256 = None
        self.redistributable = None
        self.seeds = ""
        self.out_dir = None
        self.out_stem = None
        self.discovery = "whole-image"
        self.bios_vectors = []
        self.bios_aliases = []
        self.copies = []
        self.install_slots = []
        self.shell_entry_phys = 0
        self.deliver_event_ret = 0
        self.patches = []
        self.extra_funcs = []      # hot_funcs, mod_function_entry_funcs, data_shards.funcs
        self.tty_putchar = None    # address of the BIOS's character output routine

    def base_dir(self):
        return os.path.dirname(os.path.abspath(self.path))

    def resolve(self, rel):
        return rel if os.path.isabs(rel) else os.path.join(self.base_dir(), rel)


def _hex_list(path, table, key, field):
    vals = table.get(key, [])
    if not isinstance(vals, list):
        raise ProfileError("%s: %s must be a list of hex strings" % (path, field))
    return [parse_hex(field, v) for v in vals]


def load_profile(path):
    p = Profile()
    p.path = path
    if not os.path.isfile(path):
        raise ProfileError("config file not found: %s" % path)
    try:
        with open(path, "rb") as f:
            root = tomllib.load(f)
    except tomllib.TOMLDecodeError as e:
        raise ProfileError("TOML syntax error in %s: %s" % (path, e))
    if "runtime" in root:
        raise ProfileError(
            "%s: a BIOS profile has no [runtime] block — it describes an image, not a preference. "
            "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
            "expressed by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
            "deliver_event_ret enables the kernel-call HLE tier.)" % path)
    prog = root.get("program", root.get("game"))
    if prog is None:
        raise ProfileError("%s: missing [program] (or [game]) block" % path)
    if "rom" not in prog and "exe" not in prog:
        raise ProfileError("%s: [program] missing 'rom' or 'exe' field" % path)
    p.name = prog.get("name", "")
    p.id = prog.get("id", "")
    p.rom = prog.get("rom")
    p.exe = prog.get("exe")
    for key in ("load_address", "entry_pc", "text_size"):
        if key in prog:
            setattr(p, key, parse_hex(key, prog[key]))
    if "image" in prog:
        img = prog["image"]
        if not isinstance(img, dict):
            raise ProfileError("%s: [program.image] must be a table" % path)
        p.sha256 = img.get("sha256")
        p.redistributable = img.get("redistributable")

    rc = root.get("recompiler")
    if rc is None:
        raise ProfileError("%s: missing [recompiler] block" % path)
    if "seeds" not in rc:
        raise ProfileError("%s: [recompiler] missing 'seeds' field" % path)
    p.seeds = rc["seeds"]
    p.out_dir = rc.get("out_dir")
    stem = rc.get("out_stem")
    if stem is None:
        stem = os.path.basename(p.rom if p.rom is not None else p.exe)
        if len(stem) > 3 and stem[-4:].lower() in (".bin", ".exe"):
            stem = stem[:-4]
    p.out_stem = stem

    for v in rc.get("bios_vectors", []):
        p.bios_vectors.append({k: parse_hex(k, v[k]) for k in
                               ("ram_addr", "table_rom_addr", "table_count", "table_ram_addr") if k in v})
        p.bios_vectors[-1]["index_reg"] = v.get("index_reg")
    for a in rc.get("bios_aliases", []):
        p.bios_aliases.append((parse_hex("ram_addr", a["ram_addr"]), parse_hex("target_key", a["target_key"])))
    am = rc.get("address_model")
    if am is not None:
        if "normalize_mask" in am and parse_hex("normalize_mask", am["normalize_mask"]) != 0x1FFFFFFF:
            raise ProfileError("%s: address_model.normalize_mask must be 0x1FFFFFFF" % path)
        for c in am.get("copy", []):
            dk = c.get("dispatch_key", "")
            if dk not in ("ram", "rom"):
                raise ProfileError("%s: address_model.copy '%s': dispatch_key must be \"ram\" or \"rom\", got '%s'"
                                   % (path, c.get("name", ""), dk))
            entry = {"name": c.get("name", ""), "dispatch_key": dk,
                     "kernel_bless": bool(c.get("kernel_bless", False))}
            for k in ("rom_lo", "rom_hi", "ram_lo", "runtime_base"):
                if k in c:
                    entry[k] = parse_hex(k, c[k])
            for k in ("rom_lo", "rom_hi", "ram_lo"):
                if k not in entry:
                    raise ProfileError("%s: address_model.copy '%s': missing '%s'" % (path, entry["name"], k))
            p.copies.append(entry)
    for s in rc.get("install_slots", []):
        addr = parse_hex("ram_addr", s["ram_addr"])
        resume = s.get("resume", "")
        if resume not in ("jalr", "fallthrough", "none"):
            raise ProfileError("%s: install_slots 0x%08X: resume must be \"jalr\", \"fallthrough\" or \"none\", got '%s'"
                               % (path, addr, resume))
        p.install_slots.append({"ram_addr": addr, "len": parse_hex("len", s["len"]), "resume": resume})
    ex = rc.get("runtime_exports", {})
    if "shell_entry_phys" in ex:
        p.shell_entry_phys = parse_hex("shell_entry_phys", ex["shell_entry_phys"])
    if "deliver_event_ret" in ex:
        p.deliver_event_ret = parse_hex("deliver_event_ret", ex["deliver_event_ret"])

    # The translation inputs shared with game.toml's [recompiler] table.
    disc = rc.get("discovery", "whole-image")
    if disc not in ("whole-image", "reachable"):
        raise ProfileError("%s: [recompiler].discovery must be 'whole-image' or 'reachable'" % path)
    p.discovery = disc
    ids, physs = set(), set()
    for e in rc.get("patch", []):
        pid = e["id"]
        pa = Patch(pid, parse_hex("recompiler.patch.address", e["address"]),
                   parse_hex("recompiler.patch.expected", e["expected"]),
                   parse_hex("recompiler.patch.replacement", e["replacement"]), e.get("note", ""))
        if not pid:
            raise ProfileError("recompiler.patch.id must not be empty")
        if pa.address & 3:
            raise ProfileError("%s: recompiler patch '%s' address 0x%08X is not instruction-aligned"
                               % (path, pid, pa.address))
        if pid in ids:
            raise ProfileError("%s: duplicate [[recompiler.patch]] id '%s'" % (path, pid))
        if pa.address & 0x1FFFFFFF in physs:
            raise ProfileError("%s: duplicate [[recompiler.patch]] physical address 0x%08X "
                               "(KUSEG/KSEG aliases are one site)" % (path, pa.address & 0x1FFFFFFF))
        ids.add(pid)
        physs.add(pa.address & 0x1FFFFFFF)
        p.patches.append(pa)
    # Generator key: the routine whose entry the runtime's native tty body
    # takes over, so the BIOS's character output reaches the host.
    if "tty_putchar" in rc:
        p.tty_putchar = parse_hex("tty_putchar", rc["tty_putchar"])
    for key in ("hot_funcs", "mod_function_entry_funcs"):
        p.extra_funcs += _hex_list(path, rc, key, "recompiler." + key)
    if isinstance(root.get("data_shards"), dict):
        p.extra_funcs += _hex_list(path, root["data_shards"], "funcs", "data_shards.funcs")
    return p


def read_seeds(path):
    """The seeds file: one hex address per line; '#' starts a comment."""
    seeds = []
    with open(path, "r", encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            try:
                seeds.append(parse_hex("seeds", text.split()[0]))
            except ProfileError as e:
                raise ProfileError("%s:%d: %s" % (path, n, e))
    return seeds
