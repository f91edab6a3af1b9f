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
        self.discovery = "reachable"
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


# The deepest nesting of tables (dotted keys and names included), arrays and
# inline tables a profile may use: tomllib recurses once per level, and the
# runtime's reader refuses the same files.
MAX_NESTING = 64
_KEY_CHARS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_- \t")


def toml_text_problem(text):
    """None when the text nests at most MAX_NESTING deep, counting brackets,
    braces and the dots of dotted keys and table names (not inside strings or
    comments), else a sentence naming the problem and its character offset.
    A dot chain is cut by anything but key characters, blanks and quoted
    parts, so the dots of numbers and times stay short chains."""
    depth = dots = 0
    i, n = 0, len(text)
    too_deep = "tables, arrays or dotted keys nest deeper than %d levels (character %d)"
    while i < n:
        c = text[i]
        if c == "#":
            while i < n and text[i] != "\n":
                i += 1
            dots = 0
        elif c in "\"'":
            multi = text.startswith(c * 3, i)
            i += 3 if multi else 1
            while i < n:
                if c == '"' and text[i] == "\\":
                    i += 1
                elif not multi and text[i] == "\n":
                    break
                elif text[i] == c and (not multi or text.startswith(c * 3, i)):
                    if multi:
                        i += 2
                        while i + 1 < n and text[i + 1] == c:
                            i += 1
                    break
                i += 1
        elif c == ".":
            dots += 1
            if depth + dots > MAX_NESTING:
                return too_deep % (MAX_NESTING, i)
        elif c not in _KEY_CHARS:
            dots = 0
            if c in "[{":
                depth += 1
                if depth > MAX_NESTING:
                    return too_deep % (MAX_NESTING, i)
            elif c in "]}" and depth > 0:
                depth -= 1
        i += 1
    return None


class _Reader:
    """Typed access to the parsed file: every wrong type or missing key is a
    ProfileError naming the file and the key."""

    def __init__(self, path):
        self.path = path

    def fail(self, message):
        raise ProfileError("%s: %s" % (self.path, message))

    def table(self, parent, key, name):
        v = parent.get(key)
        if v is not None and not isinstance(v, dict):
            self.fail("%s must be a table" % name)
        return v

    def tables(self, parent, key, name):
        v = parent.get(key, [])
        if not isinstance(v, list) or not all(isinstance(t, dict) for t in v):
            self.fail("%s must be an array of tables" % name)
        return v

    def text(self, table, key, name, default=None):
        v = table.get(key, default)
        if v is not default and not isinstance(v, str):
            self.fail("%s must be a string" % name)
        return v

    def flag(self, table, key, name, default=None):
        v = table.get(key, default)
        if v is not default and not isinstance(v, bool):
            self.fail("%s must be true or false" % name)
        return v

    def need(self, table, key, name):
        if key not in table:
            self.fail("%s missing '%s'" % (name, key))
        return table[key]

    def hex(self, field, value):
        try:
            return parse_hex(field, value)
        except ProfileError as e:
            self.fail(str(e))

    def hex_list(self, table, key, field):
        vals = table.get(key, [])
        if not isinstance(vals, list):
            self.fail("%s must be a list of hex strings" % field)
        return [self.hex(field, v) for v in vals]


def _read_toml(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ProfileError("cannot read %s: %s" % (path, e.strerror))
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise ProfileError("%s: the text is not UTF-8 (byte %d)" % (path, e.start))
    # A byte-order mark (as some editors write one) is no part of the
    # text, as the runtime's TOML library reads it.
    if text.startswith("\ufeff"):
        text = text[1:]
    problem = toml_text_problem(text)
    if problem:
        raise ProfileError("%s: %s" % (path, problem))
    try:
        return tomllib.loads(text)
    except tomllib.TOMLDecodeError as e:
        raise ProfileError("TOML syntax error in %s: %s" % (path, e))


def in_program_ram(addr):
    """Whether addr lies in main RAM above the kernel's 64 KiB and below the
    end of its 2 MiB (KUSEG, KSEG0 or KSEG1), where a program's code is."""
    return (addr >> 29) in (0, 4, 5) and 0x10000 <= (addr & 0x1FFFFFFF) < 0x200000


def _hex_text(text):
    """The value of a hex text as parse_hex reads it, or None."""
    try:
        return parse_hex("", text)
    except ProfileError:
        return None


def game_toml_problem(root, path):
    """The first fault of a parsed game.toml against the rules every tool
    applies to it (the runtime's reader, quernal and this generator; the
    runtime's side is config/game/game_toml_rules.cpp), or None: a [game]
    (or [program]) table with a string `name`, an `entry_pc`, when given,
    that is a word-aligned hex address in the program's RAM, and a [recompiler] table whose
    `seeds` and `discovery`, when given, are a path and one of the two
    modes."""
    key = "game" if "game" in root else "program" if "program" in root else None
    if key is None:
        return "%s: missing [game] (or [program]) block" % path
    game = root[key]
    if not isinstance(game, dict):
        return "%s: [game] must be a table" % path
    if "name" not in game:
        return "%s: [game] missing 'name' field" % path
    if not isinstance(game["name"], str):
        return "%s: [game].name must be a string" % path
    if "entry_pc" in game:
        pc = _hex_text(game["entry_pc"]) if isinstance(game["entry_pc"], str) else None
        if pc is None:
            return "%s: [game].entry_pc must be a hex string" % path
        if pc & 3:
            return "%s: [game].entry_pc 0x%08X is not word-aligned" % (path, pc)
        if not in_program_ram(pc):
            return "%s: [game].entry_pc 0x%08X is outside the program's RAM (0x80010000..0x80200000)" % (path, pc)
    if "recompiler" not in root:
        return "%s: missing [recompiler] block" % path
    rc = root["recompiler"]
    if not isinstance(rc, dict):
        return "%s: [recompiler] must be a table" % path
    if "seeds" in rc and not isinstance(rc["seeds"], str):
        return "%s: [recompiler].seeds must be a string" % path
    if rc.get("discovery", "reachable") not in ("whole-image", "reachable"):
        return "%s: [recompiler].discovery must be 'whole-image' or 'reachable'" % path
    return None


def load_profile(path, game=False):
    """The profile at path. With game, a game.toml: the boot executable
    comes from the disc, so [game] needs no image and seeds are optional
    (the executable's entry point is always one)."""
    if game:
        # Named as the runtime names it, whatever folder the tool runs in.
        path = os.path.abspath(path)
    p = Profile()
    p.path = path
    if not os.path.isfile(path):
        raise ProfileError("config file not found: %s" % path)
    root = _read_toml(path)
    r = _Reader(path)
    if "runtime" in root and not game:
        raise ProfileError(
            "%s: a BIOS profile has no [runtime] block — it describes an image, not a preference. "
            "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
            "expressed by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
            "deliver_event_ret enables the kernel-call HLE tier.)" % path)
    if game:
        problem = game_toml_problem(root, path)
        if problem:
            raise ProfileError(problem)
        prog = root["game"] if "game" in root else root["program"]
    else:
        prog = r.table(root, "program", "[program]") if "program" in root else r.table(root, "game", "[game]")
        if prog is None:
            raise ProfileError("%s: missing [program] (or [game]) block" % path)
        if "rom" not in prog and "exe" not in prog:
            raise ProfileError("%s: [program] missing 'rom' or 'exe' field" % path)
    p.name = r.text(prog, "name", "[program].name", "")
    p.id = r.text(prog, "id", "[program].id", "")
    p.rom = r.text(prog, "rom", "[program].rom")
    p.exe = r.text(prog, "exe", "[program].exe")
    for key in ("load_address", "entry_pc", "text_size"):
        if key in prog:
            setattr(p, key, r.hex(key, prog[key]))
    img = r.table(prog, "image", "[program.image]")
    if img is not None:
        p.sha256 = r.text(img, "sha256", "[program.image].sha256")
        p.redistributable = r.flag(img, "redistributable", "[program.image].redistributable")

    rc = r.table(root, "recompiler", "[recompiler]")
    if rc is None:
        raise ProfileError("%s: missing [recompiler] block" % path)
    if "seeds" not in rc and not game:
        raise ProfileError("%s: [recompiler] missing 'seeds' field" % path)
    p.seeds = r.text(rc, "seeds", "[recompiler].seeds", "")
    p.out_dir = r.text(rc, "out_dir", "[recompiler].out_dir")
    stem = r.text(rc, "out_stem", "[recompiler].out_stem")
    if stem is None and (p.rom is not None or p.exe is not None):
        stem = os.path.basename(p.rom if p.rom is not None else p.exe)
        if len(stem) > 3 and stem[-4:].lower() in (".bin", ".exe"):
            stem = stem[:-4]
    p.out_stem = stem

    for v in r.tables(rc, "bios_vectors", "recompiler.bios_vectors"):
        p.bios_vectors.append({k: r.hex(k, v[k]) for k in
                               ("ram_addr", "table_rom_addr", "table_count", "table_ram_addr") if k in v})
        p.bios_vectors[-1]["index_reg"] = r.text(v, "index_reg", "recompiler.bios_vectors.index_reg")
    for a in r.tables(rc, "bios_aliases", "recompiler.bios_aliases"):
        p.bios_aliases.append((r.hex("ram_addr", r.need(a, "ram_addr", "recompiler.bios_aliases")),
                               r.hex("target_key", r.need(a, "target_key", "recompiler.bios_aliases"))))
    am = r.table(rc, "address_model", "recompiler.address_model")
    if am is not None:
        if "normalize_mask" in am and r.hex("normalize_mask", am["normalize_mask"]) != 0x1FFFFFFF:
            raise ProfileError("%s: address_model.normalize_mask must be 0x1FFFFFFF" % path)
        for c in r.tables(am, "copy", "address_model.copy"):
            name = r.text(c, "name", "address_model.copy.name", "")
            dk = r.text(c, "dispatch_key", "address_model.copy '%s': dispatch_key" % name, "")
            if dk not in ("ram", "rom"):
                raise ProfileError("%s: address_model.copy '%s': dispatch_key must be \"ram\" or \"rom\", got '%s'"
                                   % (path, name, dk))
            entry = {"name": name, "dispatch_key": dk,
                     "kernel_bless": r.flag(c, "kernel_bless", "address_model.copy '%s': kernel_bless" % name, False)}
            for k in ("rom_lo", "rom_hi", "ram_lo", "runtime_base"):
                if k in c:
                    entry[k] = r.hex(k, c[k])
            for k in ("rom_lo", "rom_hi", "ram_lo"):
                if k not in entry:
                    raise ProfileError("%s: address_model.copy '%s': missing '%s'" % (path, entry["name"], k))
            p.copies.append(entry)
    for s in r.tables(rc, "install_slots", "recompiler.install_slots"):
        addr = r.hex("ram_addr", r.need(s, "ram_addr", "recompiler.install_slots"))
        resume = r.text(s, "resume", "install_slots 0x%08X: resume" % addr, "")
        if resume not in ("jalr", "fallthrough", "none"):
            raise ProfileError("%s: install_slots 0x%08X: resume must be \"jalr\", \"fallthrough\" or \"none\", got '%s'"
                               % (path, addr, resume))
        p.install_slots.append({"ram_addr": addr, "len": r.hex("len", r.need(s, "len", "recompiler.install_slots")),
                                "resume": resume})
    ex = r.table(rc, "runtime_exports", "recompiler.runtime_exports") or {}
    if "shell_entry_phys" in ex:
        p.shell_entry_phys = r.hex("shell_entry_phys", ex["shell_entry_phys"])
    if "deliver_event_ret" in ex:
        p.deliver_event_ret = r.hex("deliver_event_ret", ex["deliver_event_ret"])

    # The translation inputs shared with game.toml's [recompiler] table.
    disc = rc.get("discovery", "reachable")
    if disc not in ("whole-image", "reachable"):
        raise ProfileError("%s: [recompiler].discovery must be 'whole-image' or 'reachable'" % path)
    p.discovery = disc
    ids, physs = set(), set()
    for e in r.tables(rc, "patch", "recompiler.patch"):
        pid = r.text(e, "id", "recompiler.patch.id", "")
        if not pid:
            raise ProfileError("%s: recompiler.patch.id must not be empty" % path)
        where = "recompiler patch '%s'" % pid
        pa = Patch(pid, r.hex("recompiler.patch.address", r.need(e, "address", where)),
                   r.hex("recompiler.patch.expected", r.need(e, "expected", where)),
                   r.hex("recompiler.patch.replacement", r.need(e, "replacement", where)),
                   r.text(e, "note", "%s: note" % where, ""))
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
        p.tty_putchar = r.hex("tty_putchar", rc["tty_putchar"])
    for key in ("hot_funcs", "mod_function_entry_funcs"):
        p.extra_funcs += r.hex_list(rc, key, "recompiler." + key)
    if isinstance(root.get("data_shards"), dict):
        p.extra_funcs += r.hex_list(root["data_shards"], "funcs", "data_shards.funcs")
    return p


def read_seeds(path, config=None):
    """The seeds file: one hex address per line, word-aligned; '#' starts a
    comment. A file that cannot be read is a ProfileError naming it (and the
    configuration whose [recompiler] seeds names it)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        named = "%s: [recompiler] seeds: " % config if config else ""
        raise ProfileError("%scannot read the seeds file %s: %s" % (named, path, e.strerror or e))
    try:
        lines = data.decode("utf-8").split("\n")
    except UnicodeDecodeError as e:
        raise ProfileError("%s: the text is not UTF-8 (byte %d)" % (path, e.start))
    seeds = []
    for n, line in enumerate(lines, 1):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        try:
            seed = parse_hex("seeds", text.split()[0])
        except ProfileError as e:
            raise ProfileError("%s:%d: %s" % (path, n, e))
        # The CPU fetches whole words: it never starts anywhere else (the
        # same rule as game.toml's entry_pc).
        if seed & 3:
            raise ProfileError("%s:%d: seed 0x%08X is not word-aligned" % (path, n, seed))
        seeds.append(seed)
    return seeds
