"""Profile reader: the accepted format and its messages; game.toml as every
tool reads it."""
import os
import tempfile
import tomllib
import unittest

from recompiler import __main__ as G
from recompiler.inputs import image as I
from recompiler.inputs import profile as P
from tests.recompiler.guest_tools import assemble

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
# The game.toml cases every tool must take alike (the runtime's and
# quernal's tests read them too).
GAME_TOML_CASES = os.path.join(ROOT, "tests", "config", "game", "game_toml_cases.toml")

GOOD = """
[program]
name = "Test BIOS"
id = "TESTBIOS"
rom = "bios.bin"
[program.image]
sha256 = "00"
redistributable = true
[recompiler]
seeds = "bios.seeds"
discovery = "reachable"
[[recompiler.bios_vectors]]
ram_addr = "0xA0"
index_reg = "t1"
table_rom_addr = "0xBFC10000"
table_count = "0x10"
table_ram_addr = "0x200"
[[recompiler.bios_aliases]]
ram_addr = "0x80000540"
target_key = "0x540"
[recompiler.address_model]
normalize_mask = "0x1FFFFFFF"
[[recompiler.address_model.copy]]
name = "kernel"
rom_lo = "0xBFC10000"
rom_hi = "0xBFC14000"
ram_lo = "0x500"
runtime_base = "0x500"
dispatch_key = "ram"
kernel_bless = true
[[recompiler.install_slots]]
ram_addr = "0x1000"
len = "0x10"
resume = "jalr"
[recompiler.runtime_exports]
shell_entry_phys = "0x30000"
deliver_event_ret = "0x1234"
[[recompiler.patch]]
id = "p1"
address = "0x80000540"
expected = "0x00000000"
replacement = "0x24020001"
"""


class ProfileReader(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "bios.toml")

    def tearDown(self):
        self.dir.cleanup()

    def load(self, text):
        with open(self.path, "w") as f:
            f.write(text)
        return P.load_profile(self.path)

    def test_good_profile(self):
        p = self.load(GOOD)
        self.assertEqual((p.id, p.rom, p.out_stem, p.discovery), ("TESTBIOS", "bios.bin", "bios", "reachable"))
        self.assertEqual(p.copies[0]["ram_lo"], 0x500)
        self.assertTrue(p.copies[0]["kernel_bless"])
        self.assertEqual(p.bios_vectors[0]["table_count"], 0x10)
        self.assertEqual(p.bios_aliases, [(0x80000540, 0x540)])
        self.assertEqual(p.install_slots[0]["resume"], "jalr")
        self.assertEqual((p.shell_entry_phys, p.deliver_event_ret), (0x30000, 0x1234))
        self.assertEqual(p.patches[0].replacement, 0x24020001)

    def test_messages(self):
        path = self.path
        cases = [
            ("x = 1\n[recompiler]\nseeds='s'\n", "%s: missing [program] (or [game]) block" % path),
            ("[program]\nname='a'\n[recompiler]\nseeds='s'\n", "%s: [program] missing 'rom' or 'exe' field" % path),
            ("[program]\nrom='a.bin'\n", "%s: missing [recompiler] block" % path),
            ("[program]\nrom='a.bin'\n[recompiler]\n", "%s: [recompiler] missing 'seeds' field" % path),
            ("[runtime]\n[program]\nrom='a'\n", "%s: a BIOS profile has no [runtime] block" % path),
            (GOOD.replace('normalize_mask = "0x1FFFFFFF"', 'normalize_mask = "0xFFFFFFFF"'),
             "%s: address_model.normalize_mask must be 0x1FFFFFFF" % path),
            (GOOD.replace('dispatch_key = "ram"', 'dispatch_key = "RAM"'),
             "%s: address_model.copy 'kernel': dispatch_key must be \"ram\" or \"rom\", got 'RAM'" % path),
            (GOOD.replace('resume = "jalr"', 'resume = "jump"'),
             "%s: install_slots 0x00001000: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'" % path),
            (GOOD.replace('discovery = "reachable"', 'discovery = "Reachable"'),
             "%s: [recompiler].discovery must be 'whole-image' or 'reachable'" % path),
            (GOOD + '[[recompiler.patch]]\nid = "p2"\naddress = "0x00000540"\nexpected = "0"\nreplacement = "0"\n',
             "%s: duplicate [[recompiler.patch]] physical address 0x00000540 (KUSEG/KSEG aliases are one site)" % path),
            (GOOD + '[[recompiler.patch]]\nid = "p1"\naddress = "0x00000544"\nexpected = "0"\nreplacement = "0"\n',
             "%s: duplicate [[recompiler.patch]] id 'p1'" % path),
            (GOOD.replace('address = "0x80000540"', 'address = "0x80000542"'),
             "%s: recompiler patch 'p1' address 0x80000542 is not instruction-aligned" % path),
            ("[program\n", "TOML syntax error in %s" % path),
        ]
        for text, msg in cases:
            with self.subTest(msg=msg):
                with self.assertRaises(P.ProfileError) as cm:
                    self.load(text)
                self.assertTrue(str(cm.exception).startswith(msg), str(cm.exception))

    def test_malformed_profiles_name_the_file_and_key(self):
        path = self.path
        minimal = "[program]\nrom = 'a.bin'\n[recompiler]\nseeds = 's'\n"
        cases = [
            (b"program = 1\n", "%s: [program] must be a table" % path),
            (b"[program]\nrom = 1\n[recompiler]\nseeds = 's'\n", "%s: [program].rom must be a string" % path),
            (b"[program]\nrom = 'a'\nimage = 3\n", "%s: [program.image] must be a table" % path),
            (b"[program]\nrom = 'a'\n[recompiler]\nseeds = 5\n", "%s: [recompiler].seeds must be a string" % path),
            (b"recompiler = []\n[program]\nrom = 'a'\n", "%s: [recompiler] must be a table" % path),
            ((minimal + "[[recompiler.bios_aliases]]\ntarget_key = '0x1'\n").encode(),
             "%s: recompiler.bios_aliases missing 'ram_addr'" % path),
            ((minimal + "bios_vectors = [1]\n").encode(), "%s: recompiler.bios_vectors must be an array of tables" % path),
            ((minimal + "[recompiler.address_model]\ncopy = 'x'\n").encode(),
             "%s: address_model.copy must be an array of tables" % path),
            ((minimal + "[[recompiler.address_model.copy]]\nname = 'k'\ndispatch_key = 1\n").encode(),
             "%s: address_model.copy 'k': dispatch_key must be a string" % path),
            ((minimal + "[[recompiler.address_model.copy]]\nname = 'k'\ndispatch_key = 'ram'\nkernel_bless = 'no'\n"
              "rom_lo = '0'\nrom_hi = '0'\nram_lo = '0'\n").encode(),
             "%s: address_model.copy 'k': kernel_bless must be true or false" % path),
            ((minimal + "[[recompiler.install_slots]]\nram_addr = '0x10'\nresume = 'none'\n").encode(),
             "%s: recompiler.install_slots missing 'len'" % path),
            ((minimal + "runtime_exports = 2\n").encode(), "%s: recompiler.runtime_exports must be a table" % path),
            ((minimal + "[[recompiler.patch]]\naddress = '0x0'\n").encode(),
             "%s: recompiler.patch.id must not be empty" % path),
            ((minimal + "[[recompiler.patch]]\nid = 'p'\naddress = '0x0'\n").encode(),
             "%s: recompiler patch 'p' missing 'expected'" % path),
            ((minimal + "[[recompiler.patch]]\nid = ['p']\n").encode(), "%s: recompiler.patch.id must be a string" % path),
            ((minimal + "tty_putchar = 12\n").encode(),
             "%s: config field 'tty_putchar': expected hex string, got '12' (not a string)" % path),
            (b"a = '\xc3'\n", "%s: the text is not UTF-8 (byte 5)" % path),
            (b"a = " + b"[" * 10000, "%s: tables, arrays or dotted keys nest deeper than 64 levels (character 68)" % path),
            (b"a" + b".a" * 10000 + b" = 1\n",
             "%s: tables, arrays or dotted keys nest deeper than 64 levels (character 129)" % path),
        ]
        for data, msg in cases:
            with self.subTest(data=data[:60]):
                with open(path, "wb") as f:
                    f.write(data)
                with self.assertRaises(P.ProfileError) as cm:
                    P.load_profile(path)
                self.assertEqual(str(cm.exception), msg)
        seeds = os.path.join(self.dir.name, "s.seeds")
        with open(seeds, "wb") as f:
            f.write(b"0x100\n\xff\n")
        with self.assertRaises(P.ProfileError) as cm:
            P.read_seeds(seeds)
        self.assertEqual(str(cm.exception), "%s: the text is not UTF-8 (byte 6)" % seeds)

    def test_game_toml_is_taken_as_every_tool_takes_it(self):
        with open(GAME_TOML_CASES, "rb") as f:
            cases = tomllib.load(f)["case"]
        path = os.path.join(self.dir.name, "game.toml")
        for c in cases:
            with self.subTest(c["what"]):
                with open(path, "w", encoding="utf-8") as f:
                    f.write(c["text"])
                try:
                    P.load_profile(path, game=True)
                    got = ""
                except P.ProfileError as e:
                    got = str(e)
                want = c["refused"].replace("{path}", path)
                if c.get("prefix"):
                    self.assertTrue(got.startswith(want) and len(got) > len(want), got)
                else:
                    self.assertEqual(got, want)

    def test_a_seeds_file_that_cannot_be_read_is_named(self):
        for name in ("none.seeds", ""):
            seeds = os.path.join(self.dir.name, name)
            with self.assertRaises(P.ProfileError) as cm:
                P.read_seeds(seeds, "/g/game.toml")
            why = "No such file or directory" if name else "Is a directory"
            self.assertEqual(str(cm.exception),
                             "/g/game.toml: [recompiler] seeds: cannot read the seeds file %s: %s" % (seeds, why))

    def test_missing_file(self):
        with self.assertRaises(P.ProfileError) as cm:
            P.load_profile(os.path.join(self.dir.name, "none.toml"))
        self.assertEqual(str(cm.exception), "config file not found: %s" % os.path.join(self.dir.name, "none.toml"))

    def test_hex_fields_and_stem(self):
        self.assertEqual(P.parse_hex("f", "12zz"), 0x12)
        self.assertEqual(P.parse_hex("f", "  0x1F801000"), 0x1F801000)
        with self.assertRaises(P.ProfileError) as cm:
            P.parse_hex("f", "zz")
        self.assertTrue(str(cm.exception).startswith("config field 'f': expected hex string, got 'zz' ("))
        for exe, stem in (("bin/GAME.EXE", "GAME"), ("PROG.01", "PROG.01"), ("x.bin", "x"), (".bin", ""), ("a.b", "a.b")):
            p = self.load('[program]\nexe = "%s"\n[recompiler]\nseeds = "s"\n' % exe)
            self.assertEqual(p.out_stem, stem, exe)


class Seeds(unittest.TestCase):
    """What the generator starts from: the seeds file, [game] entry_pc and
    the executable's entry point."""

    # The entry calls 0x100; 0x200 is called by nobody.
    CODE = """
        jal   0x80010100          # 0x00: the executable's entry
        nop
        jr    $ra
        nop
        .org 0x100
        jr    $ra
        nop
        .org 0x200
        jr    $ra
        nop
        """

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def functions(self, entry, entry_pc=None, seeds=None):
        code = assemble(self.CODE)
        img = I.Image(code, "exe", 0x80010000, entry)
        img.windows.append(I.Window("exe", 0, len(code), 0x80010000, 0x10000, 0x80010000))
        prof = P.Profile()
        prof.path = os.path.join(self.dir.name, "game.toml")
        prof.entry_pc = entry_pc
        if seeds is not None:
            prof.seeds = os.path.join(self.dir.name, "game.seeds")
            with open(prof.seeds, "w") as f:
                f.write(seeds)
        return sorted(G.find_functions(img, prof, "reachable").functions)

    def test_entry_pc_adds_a_seed_beside_the_executables_entry(self):
        self.assertEqual(self.functions(0x80010000), [0x80010000, 0x80010100])
        self.assertEqual(self.functions(0x80010000, entry_pc=0x80010200), [0x80010000, 0x80010100, 0x80010200])
        with self.assertRaises(P.ProfileError) as cm:
            self.functions(0x80010000, entry_pc=0x80018000)
        self.assertEqual(str(cm.exception), "%s: [game].entry_pc 0x80018000 lies in no code window of the image"
                         % os.path.join(self.dir.name, "game.toml"))

    def test_an_entry_point_outside_the_image_is_no_seed(self):
        # The console starts there all the same; the seeds still translate.
        self.assertEqual(self.functions(0x8000F000, seeds="80010200\n"), [0x80010200])
        img = I.Image(b"\0" * 0x100, "exe", 0x80010000, 0x80010100)
        img.windows.append(I.Window("exe", 0, 0x100, 0x80010000, 0x10000, 0x80010000))
        self.assertEqual(G.entry_outside_image(img),
                         "Warning: Entry point 0x80010100 is outside loaded range [0x80010000, 0x80010100). "
                         "This may indicate overlay-based loading.")
        img.entry_pc = 0xA00100FC
        self.assertIsNone(G.entry_outside_image(img))

    def test_an_unaligned_seed_is_refused(self):
        seeds = os.path.join(self.dir.name, "game.seeds")
        for text, want in (("80010000\n80010200 # ok\n", None),
                           ("80010000\n\n80010002\n", "%s:3: seed 0x80010002 is not word-aligned" % seeds),
                           ("0x80010201", "%s:1: seed 0x80010201 is not word-aligned" % seeds)):
            with self.subTest(text):
                with open(seeds, "w") as f:
                    f.write(text)
                if want is None:
                    self.assertEqual(P.read_seeds(seeds), [0x80010000, 0x80010200])
                    continue
                with self.assertRaises(P.ProfileError) as cm:
                    P.read_seeds(seeds)
                self.assertEqual(str(cm.exception), want)


if __name__ == "__main__":
    unittest.main()
