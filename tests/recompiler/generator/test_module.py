"""Whole modules from a ROM with a kernel copy and a shell copy: address forms,
keys, stubs, tables, descriptor; and the command line's errors."""
import contextlib
import io
import os
import re
import tempfile
import unittest

from unittest import mock

from recompiler.__main__ import main
from recompiler.codegen import regions
from tests.recompiler.guest_tools import assemble

# The tests of the locals' workings around calls follow registers that a
# body which calls out keeps only with more room than it has by default
# (CALL_BODY_REGISTERS, tuned for speed): they run with room for twelve.
keeps_twelve = mock.patch.object(regions, "CALL_BODY_REGISTERS", 12)


def exe_module_text(code, load=0x80010000, game=False):
    """The module the generator writes for `code` as an EXE loaded at
    `load`, its functions found from there, as one text (with `game`, the
    game module of a disc's boot executable)."""
    from recompiler.codegen import finder as F
    from recompiler.codegen import module as M
    from tests.recompiler.generator.test_finder import exe_image
    img = exe_image(code, load=load)
    fd = F.Finder(img)
    fd.run([load], "reachable")
    opts = M.ModuleOptions("p")
    if game:
        opts.game_dispatch, opts.exe_name = "P_dispatch.c", "P.EXE"
    mod = M.Module(img, fd.functions, fd.failed, opts)
    return "".join(mod.files(chunks=1).values())


PROFILE = """
[program]
name = "Test ROM"
id = "TESTROM"
rom = "test.rom"
[recompiler]
seeds = "test.seeds"
discovery = "reachable"
out_stem = "testrom"
[[recompiler.bios_vectors]]
ram_addr = "0xB0"
table_rom_addr = "0xBFC30000"
table_count = "0x2"
[[recompiler.address_model.copy]]
name = "kernel"
rom_lo = "0xBFC10000"
rom_hi = "0xBFC10100"
ram_lo = "0x500"
runtime_base = "0x500"
dispatch_key = "ram"
kernel_bless = true
[[recompiler.address_model.copy]]
name = "shell"
rom_lo = "0xBFC20000"
rom_hi = "0xBFC20100"
ram_lo = "0x30000"
runtime_base = "0x80030000"
dispatch_key = "rom"
[recompiler.runtime_exports]
shell_entry_phys = "0x30000"
"""

ROM_CODE = """
        jal 0xBFC00100        # 0xBFC00000
        nop
        jr $ra
        nop
        .org 0x100
        jr $ra
        nop
        .org 0x200
        .word 0xFC000000      # not an instruction
        .org 0x300
        addiu $v0,$zero,3     # reached only through the call table
        jr $ra
        nop
"""

KERNEL_CODE = """
        li $t0,3              # 0x500
1:      addiu $t0,$t0,-1      # 0x504
        bne $t0,$zero,1b
        nop
        jr $ra                # 0x510
        nop
"""

SHELL_CODE = """
        .word 0x0C00C004      # jal 0x80030010
        nop
        jr $ra                # 0x80030008
        nop
        jr $ra                # 0x80030010
        nop
"""


class RomModule(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        rom = bytearray(0x80000)
        for off, code in ((0, assemble(ROM_CODE)), (0x10000, assemble(KERNEL_CODE)),
                          (0x20000, assemble(SHELL_CODE))):
            rom[off:off + len(code)] = code
        rom[0x30000:0x30008] = (0xBFC00300).to_bytes(4, "little") + (0).to_bytes(4, "little")
        with open(os.path.join(d, "test.rom"), "wb") as f:
            f.write(rom)
        with open(os.path.join(d, "test.seeds"), "w") as f:
            f.write("0xBFC00000\n0x500  # kernel\n0x80030000\n0xBFC00200\n")
        cls.profile = os.path.join(d, "test.toml")
        with open(cls.profile, "w") as f:
            f.write(PROFILE)
        cls.out = os.path.join(d, "gen")
        with contextlib.redirect_stdout(io.StringIO()):
            rc = main(["--profile", cls.profile, "--out-dir", cls.out, "--chunks", "2", "--bundled"])
        assert rc == 0
        cls.text = ""
        for name in sorted(os.listdir(cls.out)):
            with open(os.path.join(cls.out, name)) as f:
                cls.text += f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def body(self, key):
        m = re.search(r"uint32_t guest_func_%08x_q\(CpuState\* cpu, uint32_t tq_in\) \{\n(.*?)\n\}\n" % key,
                      self.text, re.S)
        self.assertIsNotNone(m, "no body %08x" % key)
        return m.group(1)

    def test_rom_code_runs_in_kseg1(self):
        b = self.body(0x1FC00000)
        self.assertIn("r31 = 0xBFC00008u;", b)
        self.assertIn("TC_QBODY_END(2u, 0xBFC00100u, goto tc_exit);", b)
        self.assertIn("case 0xBFC00008u: goto B_bfc00008;", b)
        self.assertIn("tc_body_enter(0x1FC00000u);", b)

    def test_kernel_keys_are_ram_and_stubs_resume_at_the_rom_source(self):
        b = self.body(0x00000500)
        self.assertIn("TC_QBODY_END(1u, 0x00000504u, goto tc_exit);", b)   # the body's own PCs are RAM addresses
        self.assertIn("case 0xBFC10004u: goto B_00000504;", b)
        self.assertIn("void guest_entry_00000504(CpuState* cpu) { cpu->pc = 0xBFC10004u; guest_func_00000500(cpu); }",
                      self.text)
        self.assertIn("{0x00000500u, 0x00000500u, 0x00000518u},", self.text)
        self.assertIn("{0x00000504u, 0x00000500u, 0x00000518u},", self.text)

    def test_shell_runs_in_kseg0_keyed_by_rom(self):
        b = self.body(0x1FC20000)
        self.assertIn("r31 = 0x80030008u;", b)
        self.assertIn("cpu->pc = 0x80030010u;", b)
        self.assertIn("void guest_entry_1fc20008(CpuState* cpu) { cpu->pc = 0xBFC20008u;", self.text)
        self.assertIn("{0x1FC20010ull, guest_func_1fc20010},", self.text)

    def test_table_descriptor_and_backend(self):
        keys = [int(k, 16) for k in re.findall(r"\{0x([0-9A-F]{8})ull, ", self.text)]
        self.assertEqual(keys, sorted(set(keys)))
        self.assertIn(0x1FC00300, keys)  # from the call table
        self.assertIn("void guest_unknown_1fc00200(CpuState* cpu) { fail_fast_unknown_dispatch(cpu, 0xBFC00200u, 0x1FC00200u); }",
                      self.text)
        self.assertIn("0x00000500u, 0x00000600u, 0x00010000u, 0x00030000u, 0x00000000u,", self.text)
        self.assertIn('"TESTROM", 1u,', self.text)
        self.assertIn("const BiosBackend* const compiled_bios_backends[8] = {&testrom_backend};", self.text)
        self.assertIn("0x00030000u, 0x00000100u, 0x1FC20000u, 0x80030000u,", self.text)

    def test_output_is_reproducible(self):
        out2 = os.path.join(self.tmp.name, "gen2")
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertEqual(main(["--profile", self.profile, "--out-dir", out2, "--chunks", "2", "--bundled"]), 0)
        for name in os.listdir(self.out):
            with open(os.path.join(self.out, name)) as a, open(os.path.join(out2, name)) as b:
                self.assertEqual(a.read(), b.read(), name)


class Patches(unittest.TestCase):
    def test_patch_replaces_the_instruction_it_expects(self):
        with tempfile.TemporaryDirectory() as d:
            rom = bytearray(0x80000)
            code = assemble("addiu $v0,$zero,1\njr $ra\nnop\n")
            rom[:len(code)] = code
            with open(os.path.join(d, "p.rom"), "wb") as f:
                f.write(rom)
            with open(os.path.join(d, "s.seeds"), "w") as f:
                f.write("0xBFC00000\n")
            prof = os.path.join(d, "p.toml")
            with open(prof, "w") as f:
                f.write('[program]\nrom = "p.rom"\n[recompiler]\nseeds = "s.seeds"\nout_stem = "p"\n'
                        '[[recompiler.patch]]\nid = "two"\naddress = "0xBFC00000"\n'
                        'expected = "0x24020001"\nreplacement = "0x24020002"\n')
            with contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(main(["--profile", prof, "--out-dir", os.path.join(d, "o"), "--chunks", "1"]), 0)
            with open(os.path.join(d, "o", "p_part0.cpp")) as f:
                body = f.read()
            self.assertIn("r2 = 0u + (uint32_t)2;", body)
            # The descriptor names the image as given, before patching.
            with open(os.path.join(d, "o", "p_module.cpp")) as f:
                self.assertIn("0x%08Xu," % (__import__("zlib").crc32(bytes(rom)) & 0xFFFFFFFF), f.read())


class Chunks(unittest.TestCase):
    def test_parts_are_of_about_equal_size(self):
        # Bodies of unequal length and the entry stubs of their call returns
        # spread over the parts by size.
        with tempfile.TemporaryDirectory() as d:
            rom = bytearray(0x80000)
            # The first sixteen are long, the rest short.
            src = "".join(".org 0x%x\njal 0xBFC08000\nnop\n%sjr $ra\nnop\n"
                          % (0x100 * n, "addiu $v0,$v0,1\n" * (50 if n < 16 else 1)) for n in range(64))
            code = assemble(src + ".org 0x8000\njr $ra\nnop\n")
            rom[:len(code)] = code
            with open(os.path.join(d, "p.rom"), "wb") as f:
                f.write(rom)
            with open(os.path.join(d, "s.seeds"), "w") as f:
                f.write("".join("0x%08X\n" % (0xBFC00000 + 0x100 * n) for n in range(64)))
            prof = os.path.join(d, "p.toml")
            with open(prof, "w") as f:
                f.write('[program]\nrom = "p.rom"\n[recompiler]\nseeds = "s.seeds"\nout_stem = "p"\n'
                        'discovery = "reachable"\n')
            with contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(main(["--profile", prof, "--out-dir", os.path.join(d, "o"), "--chunks", "4"]), 0)
            sizes = [os.path.getsize(os.path.join(d, "o", "p_part%d.cpp" % n)) for n in range(4)]
            mean = sum(sizes) / 4
            for n, size in enumerate(sizes):
                self.assertLess(abs(size - mean), mean / 4, "part %d of %s" % (n, sizes))


class LongBodies(unittest.TestCase):
    def test_code_that_sets_thousands_of_pointers_makes_proportional_c_in_bodies_cut_to_size(self):
        # 3000 pointers set one after another (LUI, ORI, SW), as picture
        # tables set up in code are: 9000 instructions in a row.
        from recompiler.codegen import finder as F
        src = "".join("lui $t0,0x%x\nori $t0,$t0,0x%x\nsw $t0,%d($s0)\n"
                      % ((0x80100000 + 96 * k) >> 16, (0x80100000 + 96 * k) & 0xFFFF, 4 * k) for k in range(3000))
        code = assemble(src + "jr $ra\nnop\n")
        text = exe_module_text(code)
        insns = len(code) // 4
        self.assertLess(len(text) / insns, 200)
        # Cut into bodies of PIECE_INSNS, each running on into the next:
        # every instruction is in one body.
        bodies = re.findall(r"^uint32_t guest_func_([0-9a-f]{8})_q\(.*\{$", text, re.M)
        self.assertEqual(len(bodies), -(-insns // F.PIECE_INSNS))
        self.assertEqual(sum(text.count("/* %08x: " % (0x80010000 + 4 * n)) == 1 for n in range(9000)), 9000)
        # The stores share their write-back's text: a line each for the PC.
        self.assertLess(text.count("#define TC_SPILL "), 4 * len(bodies))
        self.assertEqual(text.count("#define TC_SPC "), 3000)
        # Not cut where a branch or a loop would cross the cut.
        code = assemble("1:\n" + "addiu $t0,$t0,1\n" * 2000 + "bne $t0,$a0,1b\nnop\njr $ra\nnop\n")
        self.assertEqual(len(re.findall(r"^uint32_t guest_func_\w+_q\(.*\{$", exe_module_text(code), re.M)), 1)


class CommandLineErrors(unittest.TestCase):
    def run_main(self, argv):
        err = io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
            rc = main(argv)
        return rc, err.getvalue()

    def test_bad_inputs_fail_with_one_line(self):
        with tempfile.TemporaryDirectory() as d:
            prof = os.path.join(d, "p.toml")
            with open(os.path.join(d, "s.seeds"), "w") as f:
                f.write("0xBFC00000\n")
            with open(os.path.join(d, "short.rom"), "wb") as f:
                f.write(b"\0" * 1000)
            with open(os.path.join(d, "zero.rom"), "wb") as f:
                f.write(b"\0" * 0x80000)
            cases = [
                ('[program]\nrom = "short.rom"\n[recompiler]\nseeds = "s.seeds"\n',
                 "recompiler: %s: a BIOS ROM image is 524288 bytes, this one is 1000\n" % os.path.join(d, "short.rom")),
                ('[program]\nrom = "zero.rom"\n[recompiler]\nseeds = "s.seeds"\n[[recompiler.patch]]\n'
                 'id = "x"\naddress = "0xBFC00000"\nexpected = "0x1"\nreplacement = "0x2"\n',
                 "recompiler: patch 'x' at 0xBFC00000: expected 0x00000001, the image has 0x00000000\n"),
                ('[program]\nrom = "zero.rom"\n[recompiler]\nseeds = "none.seeds"\n', "recompiler: "),
                ('[program]\nexe = "zero.rom"\n[recompiler]\nseeds = "s.seeds"\n',
                 "recompiler: %s: not a PS-X EXE (no \"PS-X EXE\" header)\n" % os.path.join(d, "zero.rom")),
            ]
            for text, msg in cases:
                with open(prof, "w") as f:
                    f.write(text)
                rc, err = self.run_main(["--profile", prof, "--out-dir", os.path.join(d, "o")])
                self.assertEqual(rc, 1, text)
                self.assertTrue(err.startswith(msg), err)
                self.assertEqual(err.count("\n"), 1, err)


SLOT_PROFILE = """
[program]
rom = "slot.rom"
[recompiler]
seeds = "slot.seeds"
discovery = "whole-image"
out_stem = "slot"
[[recompiler.address_model.copy]]
name = "program"
rom_lo = "0xBFC40800"
rom_hi = "0xBFC80000"
ram_lo = "0x10000"
runtime_base = "0x80010000"
dispatch_key = "ram"
"""

SLOT_BIOS = """
        jal 0xBFC00100        # 0xBFC00000
        nop
        jr $ra
        nop
        .org 0x100
        jr $ra
        nop
"""


class SharedBodies(unittest.TestCase):
    """Images that differ in their program slot alone: the ROM window's
    bodies written once, linked by the translation of each image."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        with open(os.path.join(self.dir, "slot.seeds"), "w") as f:
            f.write("0xBFC00000\n0x80010000\n")
        self.profile = os.path.join(self.dir, "slot.toml")
        with open(self.profile, "w") as f:
            f.write(SLOT_PROFILE)

    def tearDown(self):
        self.tmp.cleanup()

    def rom(self, name, program, bios=SLOT_BIOS):
        rom = bytearray(0x80000)
        code = assemble(bios)
        rom[:len(code)] = code
        if program:
            code = assemble(program)
            rom[0x40800:0x40800 + len(code)] = code
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(rom)
        return path

    def translate(self, image, out, *extra):
        err = io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
            rc = main(["--profile", self.profile, "--image", image, "--out-dir", os.path.join(self.dir, out)]
                      + list(extra))
        return rc, err.getvalue()

    def read(self, out):
        files = {}
        for name in sorted(os.listdir(os.path.join(self.dir, out))):
            with open(os.path.join(self.dir, out, name)) as f:
                files[name] = f.read()
        return files

    @staticmethod
    def unwrapped(text):
        """The text without the lines that open and close a module's own
        namespace."""
        return re.sub(r"^(namespace \w+_own \{|\}  // namespace \w+_own|using namespace \w+_own;\n)(\n|\Z)", "", text,
                      flags=re.M)

    @staticmethod
    def definitions(files):
        """The functions the parts define, as a sorted list of their texts."""
        text = "".join(SharedBodies.unwrapped(t.split('#include "slot.h"\n', 1)[1]) + "\n"
                       for name, t in files.items() if re.match(r"slot_part\d+\.cpp$", name))
        return sorted(d.strip() for d in re.split(r"\n(?=void guest_|uint32_t guest_)", text.strip()) if d.strip())

    def test_a_program_links_the_bios_bodies_and_keeps_its_whole_table(self):
        program = "jal 0x80010010\nnop\njr $ra\nnop\n.org 0x10\njr $ra\nnop\n"
        self.assertEqual(self.translate(self.rom("bios.rom", None), "bios", "--only-window", "rom"), (0, ""))
        image = self.rom("game.rom", program)
        self.assertEqual(self.translate(image, "game", "--chunks", "1", "--bodies-from",
                                        os.path.join(self.dir, "bios")), (0, ""))
        self.assertEqual(self.translate(image, "whole", "--chunks", "1"), (0, ""))
        bios, game, whole = self.read("bios"), self.read("game"), self.read("whole")
        self.assertEqual(sorted(bios), ["slot.h", "slot_bodies.sha256", "slot_part0.cpp", "slot_part1.cpp",
                                        "slot_part2.cpp", "slot_part3.cpp"])
        self.assertRegex(bios["slot_bodies.sha256"], r"^[0-9a-f]{64} rom\n$")
        self.assertIn("void guest_func_1fc00100(CpuState* cpu);", bios["slot.h"])
        self.assertNotIn("guest_func_00010000", bios["slot.h"])
        # The program's bodies here, the BIOS's there, together the whole
        # translation's; the table and the declarations are the whole one's.
        self.assertIn("uint32_t guest_func_00010000_q(CpuState* cpu, uint32_t tq_in) {", game["slot_part0.cpp"])
        self.assertNotIn("uint32_t guest_func_1fc00000_q(CpuState* cpu, uint32_t tq_in) {", game["slot_part0.cpp"])
        self.assertEqual(sorted(self.definitions(bios) + self.definitions(game)), self.definitions(whole))
        self.assertEqual(self.unwrapped(game["slot_module.cpp"]), whole["slot_module.cpp"])
        self.assertEqual(sorted(self.unwrapped(game["slot.h"]).splitlines()), sorted(whole["slot.h"].splitlines()))
        self.assertIn("{0x1FC00100ull, guest_func_1fc00100},", game["slot_module.cpp"])
        # The program's own functions sit in the module's namespace, so that
        # another module linking the same bodies may translate the same
        # addresses outside them; the shared bodies stay global.
        self.assertIn("namespace slot_own {\nuint32_t guest_func_00010000_q(", game["slot_part0.cpp"])
        self.assertIn("using namespace slot_own;", game["slot_module.cpp"])
        own = game["slot.h"].split("namespace slot_own {", 1)[1]
        self.assertIn("void guest_func_00010000(CpuState* cpu);", own)
        self.assertNotIn("guest_func_1fc00100", own)
        self.assertNotIn("namespace", "".join(bios.values()))

    def test_modules_of_two_stems_share_bodies_through_bodies_stem(self):
        # Two modules of one program (the BIOS alone and the BIOS with a
        # program) link one compiled set of ROM bodies under another stem.
        program = "jr $ra\nnop\n"
        self.assertEqual(self.translate(self.rom("bios.rom", None), "bios", "--only-window", "rom"), (0, ""))
        bodies = os.path.join(self.dir, "bios")
        image = self.rom("game.rom", program)
        self.assertEqual(self.translate(image, "demo", "--stem", "demo", "--chunks", "1", "--bodies-from", bodies,
                                        "--bodies-stem", "slot"), (0, ""))
        self.assertEqual(self.translate(image, "whole", "--stem", "demo", "--chunks", "1"), (0, ""))
        demo, whole = self.read("demo"), self.read("whole")
        self.assertEqual(sorted(demo), ["demo.h", "demo_module.cpp", "demo_part0.cpp"])
        self.assertEqual(self.unwrapped(demo["demo_module.cpp"]), whole["demo_module.cpp"])
        self.assertNotIn("uint32_t guest_func_1fc00000_q(CpuState* cpu, uint32_t tq_in) {", demo["demo_part0.cpp"])
        # Without it the digest is looked for under the module's own stem.
        rc, err = self.translate(image, "demo2", "--stem", "demo", "--bodies-from", bodies)
        self.assertEqual(rc, 1)
        self.assertIn("demo_bodies.sha256", err)
        self.assertEqual(self.translate(image, "o", "--bodies-stem", "slot"),
                         (1, "recompiler: --bodies-stem needs --bodies-from\n"))

    def test_bodies_of_another_bios_are_refused(self):
        self.assertEqual(self.translate(self.rom("bios.rom", None), "bios", "--only-window", "rom"), (0, ""))
        other = self.rom("other.rom", "jr $ra\nnop\n", bios=SLOT_BIOS + "addiu $v0,$zero,1\njr $ra\nnop\n")
        rc, err = self.translate(other, "game", "--bodies-from", os.path.join(self.dir, "bios"))
        self.assertEqual(rc, 1)
        self.assertEqual(err, "recompiler: the bodies of window 'rom' that --bodies-from names are not the ones "
                              "this image gives\n")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "game")))

    def test_bad_requests_fail_with_one_line(self):
        image = self.rom("bios.rom", None)
        self.assertEqual(self.translate(image, "o", "--only-window", "kernel"),
                         (1, "recompiler: the image has no code window named 'kernel'\n"))
        self.assertEqual(self.translate(image, "o", "--only-window", "rom", "--bodies-from", self.dir),
                         (1, "recompiler: --only-window and --bodies-from exclude each other\n"))
        rc, err = self.translate(image, "o", "--bodies-from", self.dir)
        self.assertEqual(rc, 1)
        self.assertTrue(err.startswith("recompiler: ") and err.count("\n") == 1, err)


if __name__ == "__main__":
    unittest.main()


# A JAL and a JALR from one RAM function, and the JAL's target.
CALLS = """
        jal  0x80010100       # 0x00
        nop
        jalr $t0              # 0x08
        nop
        jr   $ra              # 0x10
        nop
        .org 0x100
        jr   $ra
        nop
        """


class KnownCalls(unittest.TestCase):
    """A JAL between RAM functions of one program goes straight to the
    callee's body and comes back into the caller's; calls into the ROM, the
    kernel or the shell stay with the dispatcher (see RomModule)."""

    def test_a_body_that_calls_out_keeps_the_registers_it_names_most(self):
        # $t0..$t5 named 6, 5, 4, 3, 2 and 1 times, then a return through
        # $ra: without a call the body keeps all it names; with one (which
        # names $ra once more) only the CALL_BODY_REGISTERS it names most,
        # ties to the lower number.
        code = "".join("addiu $%d,$%d,1\n" % (8 + k, 8 + k) for k in range(6) for _ in range(6 - k))

        def kept(text):
            head = re.search(r"uint32_t guest_func_00010000_q(?:full)?\(CpuState\* cpu, uint32_t tq_in\) \{\n"
                             r"(?:#[^\n]*\n)*    uint32_t ([^;]*);", text).group(1)
            return {int(r) for r in re.findall(r"\br(\d+) = ", head)}

        self.assertEqual(kept(exe_module_text(assemble(code + "jr $ra\n nop\n"))), {8, 9, 10, 11, 12, 13, 31})
        ranked = [8, 9, 10, 11, 12, 31, 13]
        calling = code + "jal 0x80010100\n nop\n jr $ra\n nop\n .org 0x100\n jr $ra\n nop\n"
        for room in (4, 6, 12):
            with self.subTest(room=room), mock.patch.object(regions, "CALL_BODY_REGISTERS", room):
                self.assertEqual(kept(exe_module_text(assemble(calling))), set(ranked[:room]))
        # A body that calls its own entry keeps SELF_CALL_BODY_REGISTERS,
        # whatever else it calls; a call through a register (which may well
        # come back to it) is not taken for one.
        shapes = [("itself", "jal 0x80010000\n nop\n", True),
                  ("itself and another", "jal 0x80010100\n nop\n jal 0x80010000\n nop\n", True),
                  ("another", "jal 0x80010100\n nop\n", False),
                  ("a register", "jalr $t0\n nop\n", False)]
        for name, calls, recursive in shapes:
            text = code + calls + "jr $ra\n nop\n .org 0x100\n jr $ra\n nop\n"
            for room in (2, 3):
                with self.subTest(calls=name, room=room), mock.patch.object(regions, "SELF_CALL_BODY_REGISTERS", room):
                    self.assertEqual(kept(exe_module_text(assemble(text))),
                                     set(ranked[:room if recursive else regions.CALL_BODY_REGISTERS]))

    def test_ram_call_enters_the_body_and_returns_in_place(self):
        code = assemble(CALLS)
        text = exe_module_text(code)
        # The registers live in locals: the call goes out with the one the
        # body changed written back (and the quiet block's charge handed
        # over) and on its return reads again those the code after it may
        # take from the locals ($t0 for the JALR, not $ra, which the JALR
        # writes before anything stores or reads it). The body's quiet
        # decision goes to the target through its second entry and the
        # target's comes back (or, 0, the body decides again).
        self.assertIn("#define TC_SPILL do { cpu->gpr[31] = r31; TC_QDROP; } while (0)", text)
        self.assertIn("    {\n"
                      "        static const CallSite site = {guest_func_00010100, nullptr, 0x80010100u, 256u, "
                      "0x80010008u, 256u, 0x00010000u};\n", text)
        self.assertIn("        tq_c = tq_left;\n        TC_SPILL_REST;\n"
                      "        if (dispatch_known_call(cpu, &site, guest_func_00010100_q, guest_func_00010100_leaf, tq_c)) "
                      "{ r8 = cpu->gpr[8]; "
                      "TC_QTAKE(tq_c); goto B_80010008; }", text)
        # The callee is a leaf: while the caller is quiet, its leaf entry is
        # tried first with the registers stored alone (TC_STORE), and the
        # caller stays quiet through it, reading again what the code after
        # the call may take; declined, the usual way follows with the rest
        # of the write-back.
        self.assertIn("#define TC_STORE do { cpu->gpr[31] = r31; } while (0)", text)
        self.assertIn("#define TC_SPILL_REST do { TC_QDROP; } while (0)", text)
        self.assertIn("        TC_STORE;\n        if (tq_left != 0) {\n"
                      "            const uint32_t tq_l = dispatch_known_leaf(cpu, &site, guest_func_00010100_leaf, "
                      "tq_left);\n"
                      "            if (__builtin_expect(tq_l != 0, 1)) { tq_left = tq_l; r8 = cpu->gpr[8]; "
                      "goto B_80010008; }\n        }\n        tq_c = tq_left;\n", text)
        self.assertIn("            const uint32_t tq_l = dispatch_module_leaf(cpu, jt, &site, tq_left);\n"
                      "            if (__builtin_expect(tq_l != 0, 1)) { tq_left = tq_l; r31 = cpu->gpr[31]; "
                      "goto B_80010010; }\n", text)
        # The second entry takes the caller's decision and gives its own
        # back where it returns; the first, the dispatcher's, hands none.
        self.assertIn("uint32_t guest_func_00010100_q(CpuState* cpu, uint32_t tq_in) {", text)
        self.assertIn("    tc_body_enter(0x00010100u);\n    TC_QTAKE(tq_in);\n", text)
        self.assertIn("    cpu->pc = jt;\n    tq_out = tq_left;\n    goto tc_leave;\n", text)
        self.assertIn("void guest_func_00010100(CpuState* cpu) { (void)guest_func_00010100_q(cpu, 0u); }", text)
        self.assertIn("B_80010008:", text)
        # A call through a register finds its target in the table, then comes
        # back into the body the same way; nothing after it reads $t0 again.
        self.assertIn("static const CallSite site = {nullptr, &p_info, 0u, 0u, 0x80010010u, 256u, 0x00010000u};\n", text)
        self.assertIn("        if (dispatch_module_call(cpu, jt, &site, tq_c)) { r31 = cpu->gpr[31]; "
                      "TC_QTAKE(tq_c); goto B_80010010; }", text)
        self.assertIn("extern const ModuleDispatchInfo p_info = {", text)
        # Its slot finds the second entry in the table's column of them
        # (none for the entry stubs).
        self.assertIn("static const QuietFn p_quiet[] = {\n    guest_func_00010000_q,\n    nullptr,\n    nullptr,\n"
                      "    guest_func_00010100_q,\n};", text)
        # A leaf's third entry, which the plain call path takes, in a column
        # of its own.
        self.assertIn("static const LeafFn p_leaf[] = {\n    nullptr,\n    nullptr,\n    nullptr,\n"
                      "    guest_func_00010100_leaf,\n};", text)
        self.assertIn("    p_quiet,\n    p_leaf,\n};", text)
        # Far from 2 MiB the RAM key depends on the RAM size: the dispatcher decides.
        text = exe_module_text(assemble("jal 0x80300100")[:4] + code[4:], load=0x80300000)
        self.assertNotIn("dispatch_known_call", text)
        self.assertNotIn("dispatch_module_call", text)
        self.assertIn("cpu->pc = 0x80300100u;", text)

    def test_leaf_calls_keep_only_a_quiet_callers_ordinary_code_quiet(self):
        # Which calls try the leaf entry with the caller kept quiet: a JAL
        # to a leaf and a JALR that links through ra, from a quiet body's
        # ordinary code back to it. Not a call whose delay slot writes ra
        # (the leaf's `jr ra` would go elsewhere), a JALR linking another
        # register, a callee without a leaf entry, a caller that is not
        # quiet (a coprocessor instruction), nor a call that comes back
        # into a loop that keeps clock state of its own.
        leaf = ".org 0x100\n jr $ra\n addiu $v0,$a0,1\n .org 0x200\n lw $v0,0($a0)\n jr $ra\n nop\n"
        cases = [
            ("jal 0x80010100\n nop\n jr $ra\n nop\n", {"dispatch_known_leaf"}),
            ("jalr $t0\n nop\n jr $ra\n nop\n", {"dispatch_module_leaf"}),
            ("jal 0x80010100\n move $ra,$a1\n jr $a2\n nop\n", set()),
            ("jalr $t1,$t0\n nop\n jr $ra\n nop\n", set()),
            ("jal 0x80010200\n nop\n jr $ra\n nop\n", set()),
            ("mfc0 $t1,$12\n jal 0x80010100\n nop\n jalr $t0\n nop\n jr $ra\n nop\n", set()),
            ("jal 0x80010100\n nop\n1: addiu $t2,$t2,-1\n bne $t2,$0,1b\n nop\n jr $ra\n nop\n", set()),
        ]
        for caller, quiet in cases:
            with self.subTest(caller=caller):
                text = exe_module_text(assemble(caller + leaf))
                self.assertEqual(set(re.findall(r"dispatch_\w+_leaf(?=\(cpu)", text)), quiet)
                self.assertEqual(text.count("TC_STORE;"), len(quiet))

    def test_a_games_calls_carry_the_ranges_its_table_checks(self):
        # A game's table checks a body over its whole function: the target's
        # from its start (its entry here), the return's over the caller's
        # function, not from the return address. Its calls go through the
        # game's own call (which asks first whether they may be taken from
        # its bodies), and calls through a register name the game's record.
        code = assemble(CALLS)
        text = exe_module_text(code, game=True)
        self.assertIn("static const uint32_t code_ranges[][2] = {\n    {0x00010000u, 0x00010018u},\n", text)
        self.assertIn("static const CallSite site = {guest_func_00010100, nullptr, 0x80010100u, 8u, 0x80010008u, "
                      "24u, 0x00010000u, 0x00010000u};\n", text)
        self.assertIn("dispatch_game_leaf(cpu, &site, guest_func_00010100_leaf, tq_left);", text)
        self.assertIn("        if (dispatch_game_call(cpu, &site, guest_func_00010100_q, guest_func_00010100_leaf, "
                      "tq_c)) { r8 = cpu->gpr[8]; TC_QTAKE(tq_c); goto B_80010008; }", text)
        self.assertIn("static const CallSite site = {nullptr, &dispatch_game_sites, 0u, 0u, 0x80010010u, 24u, "
                      "0x00010000u, 0x00010000u};\n", text)
        self.assertIn("        if (dispatch_module_call(cpu, jt, &site, tq_c)) {", text)
        self.assertNotIn("dispatch_known_call", text)
        # The game's record names its bodies' leaf entries, which its calls
        # through a register take.
        self.assertIn("static const LeafFn leaf[] = {\n    nullptr,\n    nullptr,\n    nullptr,\n"
                      "    guest_func_00010100_leaf,\n};", text)
        self.assertIn("code_ranges, quiet, leaf,\n};", text)

    @keeps_twelve
    def test_registers_written_before_a_branch_and_link_are_written_back_past_it(self):
        # BGEZAL not taken goes on past its delay slot with the locals as
        # they are: a call there must write back what was changed before.
        code = assemble("""
        addiu  $t0,$zero,5    # 0x00
        bgezal $a0,far        # 0x04
        addiu  $t1,$zero,1
        sw     $t1,0($a1)     # 0x0c: the way on when not taken
        jr     $ra
        nop
        .org 0x100
    far:
        jr     $ra
        nop
        """)
        text = exe_module_text(code)
        # (The write-back as last defined before the block.)
        spill = re.findall(r"#define TC_SPILL do \{ ([^\n]*)\} while \(0\)", text.split("B_8001000c:")[0])
        self.assertTrue(spill)
        for r in (8, 9, 31):
            self.assertIn("cpu->gpr[%d] = r%d;" % (r, r), spill[-1])

    @keeps_twelve
    def test_returns_read_again_what_the_code_after_them_may_take_from_the_locals(self):
        code = assemble("""
        addiu $s0,$zero,0     # 0x00
        addiu $s1,$zero,100
        addiu $t2,$zero,9
1:      la    $t0,0x80010100  # 0x0c: a loop that calls through a register
        jalr  $t0
        addiu $s0,$s0,1
        addu  $t2,$t2,$s0     # 0x1c: $t2 read, $t1 only after the loop
        bne   $s0,$s1,1b
        nop
        addu  $v0,$t1,$t2     # 0x28
        jr    $ra
        nop
        .org 0x100
        jr    $ra
        addiu $t1,$zero,3     # the callee changes $t1
        """)
        text = exe_module_text(code)
        back = re.search(r"if \(dispatch_module_call\(cpu, jt, &site, tq_c\)\) \{ ([^}]*)goto B_8001001c; \}", text)
        self.assertIsNotNone(back)
        # The loop's return reads again what the loop reads or stores before
        # writing it ($t2, $s0, $s1), not $t1, which the way out of the loop
        # reads on its way to the code after it.
        loaded = set(int(r) for r in re.findall(r"r(\d+) = cpu->gpr\[\d+\];", back.group(1)))
        self.assertEqual(loaded & {9, 10, 16, 17}, {10, 16, 17})
        self.assertRegex(text, r"\n *r[^\n]*\br9 = cpu->gpr\[9\]; [^\n]*goto B_80010028;")

    @keeps_twelve
    def test_the_locals_are_read_only_where_what_follows_may_take_them(self):
        # A call to 0x80010100 (which changes $t0) between code before it and
        # after it; the return reads again a kept register only when the code
        # after it may take it from its local: an instruction reads it, or a
        # write-back (before a call, a block end's long way, the way out of
        # the body) stores it, before anything writes it.
        def body(before, after):
            code = assemble(before + """
            jal   0x80010100
            nop
            """ + after + """
            jr    $ra
            nop
            .org  0x100
            jr    $ra
            addiu $t0,$zero,3
            """)
            text = exe_module_text(code)
            back = re.search(r"dispatch_known_call\(cpu, &site, guest_func_00010100_q, guest_func_00010100_leaf, "
                             r"tq_c\)\) \{ ([^}]*)TC_QTAKE", text)
            return text, set(int(r) for r in re.findall(r"r(\d+) = cpu->gpr\[\d+\];", back.group(1)))

        cases = [
            # (what, code before the call, code after it, reads $t0 again)
            ("read after the call", "", "addu $v0,$t0,$a0", True),
            ("written before any read", "", "addiu $t0,$zero,1\naddu $v0,$t0,$a0", False),
            ("loaded before any read", "", "lw $t0,0($a0)\nnop\naddu $v0,$t0,$a0", False),
            ("read in its load's delay", "", "lw $t0,0($a0)\naddu $v0,$t0,$a0", True),
            ("stored only by the way out", "addiu $t0,$zero,1", "addu $v0,$a0,$a0", True),
            ("written on the way out", "addiu $t0,$zero,1", "addiu $t0,$zero,2\nsw $a0,0($a1)", False),
            # The block after the call is also reached with $t0 newer than
            # the record: its write-backs store it.
            ("stored by a write-back before it is written", "bne $a2,$zero,1f\naddiu $t0,$zero,1",
             "1: sw $a0,0($a1)\naddiu $t0,$zero,2", True),
        ]
        for what, before, after, reads in cases:
            with self.subTest(what):
                self.assertEqual(8 in body(before, after)[1], reads)

        # A write-back stores what the block wrote before it, not what it
        # writes later; a load's value joins it after the next instruction.
        text, _ = body("", "lw $t0,0($a0)\nsw $a0,0($a1)\nsw $a0,4($a1)\naddiu $v1,$zero,1\nsw $a0,8($a1)")
        # (Each store's PC is TC_SPC, which the write-back in effect names.)
        stored = {}
        pc = spill = None
        for line in text.splitlines():
            if line.startswith("#define TC_SPC 0x"):
                pc = line[17:-1]
            elif line.startswith("#define TC_SPILL do "):
                spill = line
            else:
                continue
            if pc is not None and spill is not None and "last_store_pc = TC_SPC; " in spill:
                stored.setdefault(pc, set(int(r) for r in re.findall(r"cpu->gpr\[(\d+)\] = ", spill)) & {3, 8})
        self.assertEqual(stored, {"8001000C": set(), "80010010": {8}, "80010018": {3, 8}})
        # A system call lands the load before it, then writes back for it.
        text, _ = body("", "lw $t0,0($a0)\nsyscall")
        self.assertRegex(text, r"r8 = ld\d;\n#undef TC_SPILL\n#undef TC_FILL\n#undef TC_STORE\n#undef TC_SPILL_REST\n"
                               r"#define TC_SPILL do \{ cpu->gpr\[8\] = r8; (?:[^\n]*\n){5} *TC_SPILL;\n *if \(hle_syscall")

    def test_the_body_reads_where_it_starts_what_it_may_take_from_its_locals(self):
        code = assemble("""
        sll   $v0,$a0,1       # 0x00: $v0 and $ra written before anything takes them
        jal   0x80010100
        addiu $v0,$v0,1
        addu  $v0,$v0,$t1     # 0x0c: the return, a resume: reads $t1
        jr    $ra
        nop
        .org  0x100
        jr    $ra
        nop
        """)
        body = re.search(r"uint32_t guest_func_00010000_q\(CpuState\* cpu, uint32_t tq_in\) \{\n(.*?)\n\}\n",
                         exe_module_text(code), re.S).group(1)
        self.assertIn("uint32_t r2 = 0u, r4 = cpu->gpr[4], r9 = 0u, r31 = 0u;", body)
        # Resumed at the return, the body reads there what that block needs.
        self.assertIn("cpu->pc = 0u;\n            r2 = cpu->gpr[2]; r9 = cpu->gpr[9]; r31 = cpu->gpr[31];\n"
                      "            switch (r) {", body)

    def test_quiet_loops_list_the_fetches_they_may_skip(self):
        loop = """
        li   $t0,100          # 0x00
1:      lw   $t1,0($a0)       # 0x04: the head, in the middle of a line
        addiu $t0,$t0,-1
        addu $v0,$v0,$t1
        sw   $v0,4($a0)       # 0x10: a new line
        bne  $t0,$zero,1b
        nop
        jr   $ra
        nop
        """
        code = assemble(loop)
        texts = []
        for load in (0x80010000, 0xA0010000):
            texts.append(exe_module_text(code, load=load))
        cached, uncached = texts
        # Cached code: the loop's table holds the PCs it checks (its head
        # and the line start), tested at the head, skipped while they hit.
        self.assertIn("static const uint32_t tq_lines0[2] = {0x80010004u, 0x80010010u};", cached)
        self.assertIn("TC_QHEAD(15u, 0x80010004u, tq_lines0, tq_lines0_n);", cached)
        self.assertIn("TC_QFETCH(0x80010010u);", cached)
        self.assertIn("TC_QINHERIT(tq_lines0, tq_lines0_n);", cached)
        self.assertNotIn("TC_FETCH(", cached.split("B_80010004:", 1)[1].split("B_8001001c:", 1)[0])
        # Uncached code checks every fetch and skips them only while the
        # cache model is off (its fetches never hit).
        self.assertNotIn("tq_lines", uncached)
        self.assertIn("TC_QCHARGE(15u);", uncached)
        self.assertIn("TC_QFETCH(0xA0010008u);", uncached)
        self.assertIn("TC_QINHERIT(nullptr, 0u);", uncached)

    def test_quiet_loop_blocks_run_from_a_hot_copy_that_hands_over_off_the_fast_path(self):
        loop = """
        li   $t0,100          # 0x00
1:      lw   $t1,0($a0)       # 0x04
        addiu $t0,$t0,-1
        addu $v0,$v0,$t1
        sw   $v0,4($a0)       # 0x10
        bne  $t0,$zero,1b
        sb   $v0,8($a0)       # 0x18
        jr   $ra
        nop
        """
        text = exe_module_text(assemble(loop))
        usual, hot = text.split("B_80010004:\n", 1)[1].split("H_80010004:\n", 1)
        hot = hot.split("#undef TC_SPILL", 1)[0]
        # The hot copy follows the usual one, which ends in a jump: only
        # jumps to its label enter it.
        self.assertRegex(usual, r"goto B_8001001c;\n$")
        # The usual copy enters the hot copy where it starts, while the
        # loop's fetches all hit or the block's own were last found hitting
        # at the cache's present generation: its table lists the PCs whose
        # fetch the usual copy checks, where it starts and enters a line.
        self.assertTrue(usual.startswith("    if (__builtin_expect(TC_QHOT(tq_seen_80010004, tq_pcs_80010004), 1)) "
                                         "goto H_80010004;\n    TC_QHEAD(20u, "))
        self.assertIn("    static uint64_t tq_seen_80010004 = 0;\n"
                      "    static const uint32_t tq_pcs_80010004[2] = {0x80010004u, 0x80010010u};\n", text)
        self.assertEqual(usual.split("B_", 1)[0].count("TC_QFETCH(0x80010010u)"), 1)
        # The hot copy checks no fetch, calls no tracking and nothing else.
        for word in ("FETCH", "pgxp", "TC_SPILL", "TC_CALL", "rt_read", "rt_write", "tq_hot",
                     "last_store_pc = 0x80010010u;\n"):
            self.assertNotIn(word, hot.split("if (tk)", 1)[0])
        # Each access goes over to the usual copy at its own instruction,
        # with the block's charge and the stores it made before it.
        for pc, stores in (("80010004", ""), ("80010010", ""), ("80010018", "tq_n += 1u; ")):
            self.assertIn("{ tq_p = 20u; %sgoto G_80010004_%s; }" % (stores, pc), hot)
            self.assertEqual(usual.count("G_80010004_%s:\n" % pc), 1)
        # A quiet block end counts itself and both stores and goes on in the
        # hot copy (its own, so its lines are known to hit); the way out of
        # the loop is the usual copy's.
        self.assertIn("        if (__builtin_expect(20u < tq_left, 1)) {\n            tq_left -= 20u;", hot)
        self.assertIn("tq_left -= 20u;\n            tq_n += kQuietBlockEnd + 2u;\n"
                      "            last_store_pc = 0x80010018u;\n            goto H_80010004;", hot)
        self.assertIn("{ tq_p = 20u; tq_n += 2u; goto G_80010004_t; }", hot)
        self.assertIn("{ tq_p = 20u; tq_n += 2u; goto G_80010004_n; }", hot)
        for tag in ("t", "n"):
            self.assertRegex(usual, r"G_80010004_%s:\n(?:.*\n)?\s*last_store_pc = 0x80010018u;\n\s*TC_QBLOCK_END" % tag)
        # The way from the quiet body's code into the loop commits the
        # body's block ends first; a body that is not quiet has none.
        self.assertIn("TC_QBODY_PUBLISH; TC_QINHERIT(tq_lines0, tq_lines0_n); goto B_80010004;", text)
        self.assertNotIn("tq_b", exe_module_text(assemble(loop.replace("li   $t0,100", "mtc0 $t0,$12"))))
        # No hot copy for uncached code (its fetches never hit), nor for a
        # block with an instruction that may trap.
        self.assertNotIn("\nH_", exe_module_text(assemble(loop), load=0xA0010000))
        self.assertNotIn("\nH_80010004:", exe_module_text(assemble(loop.replace("addu $v0,$v0,$t1", "addi $v0,$v0,1"))))
        # A multiply's issue is made in the hot copy at the block's charge;
        # where it cannot be, the usual copy makes the instruction again.
        mult = exe_module_text(assemble(loop.replace("addu $v0,$v0,$t1", "mult $t1,$t0")))
        mult_hot = mult.split("\nH_80010004:", 1)[1].split("\nB_", 1)[0]
        self.assertRegex(mult_hot, r"if \(__builtin_expect\(!tc_quiet_muldiv_issue\(cpu, tq_left, 20u, \d+u, "
                                   r"cpu_mult_latency\(\(int32_t\)r9\)\), 0\)\) \{ tq_p = 20u; goto G_80010004_800100\w\w; \}")
        self.assertNotIn("cpu_muldiv_issue", mult_hot)

    def test_quiet_body_blocks_run_from_a_hot_copy_through_the_frame_window(self):
        body = """
        addiu $sp,$sp,-16     # 0x00
        sw    $ra,12($sp)
        sw    $a0,8($sp)
        addiu $a0,$a0,1
        lw    $v0,8($sp)      # 0x10
        jal   0x80010100
        sw    $v0,4($sp)
        addiu $sp,$sp,-8      # 0x1c
        sw    $v0,8($sp)
        addiu $sp,$sp,8
        lw    $ra,12($sp)
        b     1f
        nop
1:      jr    $ra             # 0x34
        addiu $sp,$sp,16
        .org 0x100
        jr    $ra
        nop
        """

        def hot_copies(code, load=0x80010000):
            text = re.search(r"uint32_t guest_func_00010000_q\(CpuState\* cpu, uint32_t tq_in\) \{\n(.*?)\n\}\n",
                             exe_module_text(assemble(code), load), re.S).group(1)
            return text, dict(re.findall(r"\nH_(8001[0-9a-f]{4}):\n(.*?)\n(?=#undef|B_|tc_leave:)", text, re.S))

        text, hot = hot_copies(body)
        self.assertEqual(sorted(hot), ["80010000", "8001001c", "80010034"])
        # The usual copy enters the hot one where it starts, while the fetches
        # all hit (which the quiet decision implies); a body's own blocks ask
        # for the generation first (their `tq_hot` is 1 only with the model
        # off).
        self.assertIn("    if (__builtin_expect(TC_QBODY_HOT(tq_seen_80010000, tq_pcs_80010000), 1)) goto H_80010000;\n"
                      "    TC_QSTART(26u, 0x80010000u);", text)
        for copy in hot.values():
            for word in ("FETCH", "pgxp", "TC_SPILL", "TC_CALL", "TC_FRAME_PUT", "TC_QBODY_END", "tq_n"):
                self.assertNotIn(word, copy)
        # The window is tested at the first access and again after each
        # write of sp; a window that is not open sends the access to the
        # usual copy with the stores made so far counted.
        self.assertEqual(hot["80010000"].count("TC_FRAME_OK"), 1)
        self.assertIn("if (__builtin_expect(!TC_FRAME_OK(r29, 4, 15), 0)) { tq_p = 26u; goto G_80010000_80010004; }\n"
                      "    TC_FRAME_STORE(4, 12, r31);\n", hot["80010000"])
        self.assertIn("{ tq_p = 15u; fw_n += 1u; goto G_8001001c_80010028; }", hot["8001001c"])
        self.assertEqual(hot["8001001c"].count("TC_FRAME_OK"), 2)
        for label in ("G_80010000_80010004:", "G_8001001c_80010020:", "G_8001001c_80010028:"):
            self.assertEqual(text.count(label + "\n"), 1)
        # A call or a return is the usual copy's, with the block's stores.
        self.assertIn("    { tq_p = 26u; fw_n += 3u; goto G_80010000_n; }", hot["80010000"])
        self.assertRegex(text, r"G_80010000_n:\n\s*last_store_pc = 0x80010018u;\n\s*TC_QBODY_END\(26u, ")
        self.assertTrue(hot["80010034"].endswith("{ tq_p = 2u; goto G_80010034_n; }"))
        # A quiet block end counts itself as TC_QBODY_END does (committed in
        # the next write-back), counts the block's stores and goes on in the
        # target's hot copy.
        # Another block's hot copy is entered only while its lines are
        # known to hit at the tags' present generation.
        self.assertIn("    if (__builtin_expect(15u < tq_left && TC_QBODY_HOT_NEXT(tq_seen_80010034), 1)) {\n",
                      hot["8001001c"])
        self.assertIn("        tq_left -= 15u;\n        ++tq_b;\n        fw_n += 1u;\n"
                      "        last_store_pc = 0x80010020u;\n        goto H_80010034;", hot["8001001c"])
        self.assertIn("    uint32_t tq_hot = 0; (void)tq_hot; uint32_t tq_b = 0;\n", text)
        # A store off the window is counted with the window's stores, in
        # the hot copy as in the usual one.
        text, hot = hot_copies(body.replace("addiu $a0,$a0,1", "sw $a0,0($a1)"))
        self.assertIn("if (__builtin_expect(!tc_store_ram_quiet<4>(a, r4), 0)) { tq_p = 31u; fw_n += 2u; "
                      "goto G_80010000_8001000c; }", hot["80010000"])
        self.assertIn("    { tq_p = 31u; fw_n += 4u; goto G_80010000_n; }", hot["80010000"])
        self.assertIn("TC_QBWRITE(4, a, r4, ", text)
        # No hot copy where the quiet way may not hold or where a block
        # makes something else than plain operations, multiplies and
        # divides and RAM accesses.
        cases = [
            (body, 0xA0010000, []),                                             # uncached
            (body.replace("addiu $a0,$a0,1", "mtc0 $a0,$12"), 0x80010000, []),   # not a quiet body
            (body.replace("addiu $a0,$a0,1", "mult $a0,$a0"), 0x80010000, ["80010000", "8001001c", "80010034"]),
            (body.replace("addiu $a0,$a0,1", "addi $a0,$a0,1"), 0x80010000, ["8001001c", "80010034"]),   # may trap
            (body.replace("lw    $ra,12($sp)", "lw    $sp,12($sp)"), 0x80010000,   # a load of sp
             ["80010000", "80010034"]),
        ]
        for code, load, copies in cases:
            with self.subTest(code=code, load=load):
                self.assertEqual(sorted(hot_copies(code, load)[1]), copies)

    def test_alu_runs_test_the_tracking_once(self):
        code = assemble("""
        addu $t0,$a0,$a1      # 0x00: a run of three, tested once
        sll  $t1,$t0,2
        xor  $v0,$t1,$a0
        lw   $t2,0($a0)       # a load ends the run
        addi $v1,$v0,1        # may trap: never in a run
        or   $v0,$v0,$t2      # a run of one stays as it is
        jr   $ra
        nop
        """)
        text = exe_module_text(code)
        body = re.search(r"uint32_t guest_func_00010000_q\(CpuState\* cpu, uint32_t tq_in\) \{\n(.*?)\n\}\n", text,
                         re.S).group(1)
        before, rest = body.split("if (__builtin_expect(TC_QTRACKED, 0)) {\n", 1)
        tracked, rest = rest.split("} else {\n", 1)
        plain, after = rest.split("\n    }\n", 1)
        # The run's fetch comes before the test, so the clock it may run
        # cannot turn the tracking on in the middle of the run.
        self.assertTrue(before.rstrip().endswith("TC_QSTART(12u, 0x80010000u);"))
        for copy in (tracked, plain):
            self.assertNotIn("tc_fetch", copy)
            for word in ("00854021", "00084880", "01241026"):
                self.assertIn(word, copy)
        self.assertEqual(tracked.count("TC_HOOK(TC_QTRACKED, alu, "), 3)
        self.assertNotIn("pgxp_tc_hooks", plain)
        # The instructions after the run keep their own test.
        self.assertNotIn("} else {", after)
        self.assertEqual(after.count("TC_QTRACKED"), 3)   # lw, addi, or

    @keeps_twelve
    def test_frame_window_takes_the_aligned_sp_accesses_of_the_densest_range(self):
        code = assemble("""
        addiu $sp,$sp,-40     # 0x00
        sw    $ra,36($sp)
        sh    $a0,32($sp)
        sb    $a1,3($sp)
        sw    $a2,2($sp)      # 0x10: off its width's alignment
        sw    $a3,0x2000($sp) # far from the rest
        sw    $a3,0($a0)      # not at sp
        jal   0x80010100
        nop
        lhu   $v1,32($sp)     # 0x24
        mtc0  $v1,$12
        lw    $ra,36($sp)
        jr    $ra
        addiu $sp,$sp,40
        .org 0x100
        jr    $ra
        nop
        """)
        body = re.search(r"uint32_t guest_func_00010000_q\(CpuState\* cpu, uint32_t tq_in\) \{\n(.*?)\n\}\n",
                         exe_module_text(code), re.S).group(1)
        # Bytes 3 to 39 at sp: the far store and the unaligned one go the usual way.
        self.assertEqual(body.count("if (TC_FRAME_OK(r29, 3, 39)) {"), 5)
        for put in ("TC_FRAME_PUT(4, 36, r31);", "TC_FRAME_PUT(2, 32, r4);", "TC_FRAME_PUT(1, 3, r5);"):
            self.assertIn(put, body)
        self.assertIn("ld1 = (uint32_t)TC_FRAME_GET(2, 32);", body)
        self.assertNotRegex(body, r"TC_FRAME_PUT\(4, (2|8192),")
        self.assertNotIn("TC_FRAME_PUT(4, 0,", body)
        # Every write-back counts the window's stores and shuts it, and so
        # does a write of SR; the way out counts them.
        for spill in re.findall(r"#define TC_SPILL do \{ ([^\n]*)\} while \(0\)", body):
            self.assertIn("TC_FRAME_PUBLISH; TC_FRAME_SHUT; ", spill)
        self.assertRegex(body, r"cpu->cop0\[12\] = [^\n]*;\n *TC_FRAME_SHUT;")
        self.assertIn("    TC_FRAME_PUBLISH;\n    tc_body_exit();", body)
        # A body without sp accesses has no window.
        self.assertNotIn("fw_", re.search(r"uint32_t guest_func_00010100_q(?:full)?\(CpuState\* cpu, "
                                          r"uint32_t tq_in\) \{\n(.*?)\n\}\n", exe_module_text(code), re.S).group(1))

    def test_one_block_leaves_get_a_quick_second_entry(self):
        # The leaf at 0x10c (its second line starts at 0x110) and the test
        # its quick entry makes before anything runs, or None: the second
        # entry is the usual body.
        cases = [
            ("sll $v0,$a0,1\n addu $v0,$v0,$a0\n jr $ra\n addiu $v0,$v0,7",
             "4u < tq_in && tc_fetches_hit(0x8001010Cu, 0x80010110u)"),
            ("lw $v0,0($a0)\n nop\n jr $ra\n nop", None),              # a load
            ("add $v0,$a0,$a1\n jr $ra\n nop", None),                   # may trap
            ("beq $a0,$0,1f\n nop\n addiu $v0,$a0,1\n1: jr $ra\n nop", None),   # two blocks
        ]
        for leaf, test in cases:
            with self.subTest(leaf=leaf):
                text = exe_module_text(assemble("jal 0x8001010c\n nop\n jr $ra\n nop\n .org 0x10c\n" + leaf))
                entry = re.search(r"\nuint32_t guest_func_0001010c_q\(CpuState\* cpu, uint32_t tq_in\) \{\n(.*?)\n\}\n",
                                  text, re.S).group(1)
                if test is None:
                    self.assertNotIn("_qfull", text)
                    self.assertIn("tc_body_enter(0x0001010Cu);", entry)
                    continue
                # It runs the block as the quiet way would (its fetches hit,
                # so none is checked; no tracking) and returns where the JR
                # goes with the block's cycles taken off the decision.
                self.assertIn("    if (__builtin_expect(%s, 1)) {\n" % test, entry)
                self.assertNotIn("TC_", entry)
                self.assertNotIn("pgxp", entry)
                self.assertIn("        jt = r31;\n", entry)
                self.assertIn("        cpu->gpr[2] = r2;\n"
                              "        return tc_quick_leave(cpu, 0x0001010Cu, 4u, tq_in, jt);\n"
                              "    }\n    return guest_func_0001010c_qfull(cpu, tq_in);", entry)
                self.assertIn("static __attribute__((noinline)) uint32_t guest_func_0001010c_qfull(CpuState* cpu, "
                              "uint32_t tq_in) {\n", text)

    def test_leaves_that_return_by_ra_with_sp_kept_get_a_leaf_entry(self):
        # The leaf at 0x10c, called by JAL; whether it gets a leaf entry,
        # which the call names and the table's column lists.
        cases = [
            ("sll $v0,$a0,1\n addu $v0,$v0,$a0\n jr $ra\n addiu $v0,$v0,7", True),
            ("addiu $sp,$sp,8\n jr $ra\n nop", False),                 # writes sp
            ("jr $ra\n move $ra,$a0", False),                           # writes ra
            ("addu $v0,$a0,$a1\n jr $a2\n nop", False),                 # returns elsewhere
            ("lw $v0,0($a0)\n nop\n jr $ra\n nop", False),              # a load
            ("sw $a0,0($a1)\n jr $ra\n nop", False),                    # a store
            ("beq $a0,$0,1f\n nop\n addiu $v0,$a0,1\n1: jr $ra\n nop", False),   # two blocks
        ]
        for leaf, has in cases:
            with self.subTest(leaf=leaf):
                text = exe_module_text(assemble("jal 0x8001010c\n nop\n jr $ra\n nop\n .org 0x10c\n" + leaf))
                call = re.search(r"dispatch_known_call\(cpu, &site, ([^)]*)\)", text).group(1)
                column = re.search(r"static const LeafFn p_leaf\[\] = \{\n(.*?)\};", text, re.S).group(1)
                if not has:
                    self.assertNotIn("_leaf(", text)
                    self.assertEqual(call, "guest_func_0001010c_q, tq_c")
                    self.assertNotIn("guest_func_0001010c_leaf", column)
                    continue
                self.assertEqual(call, "guest_func_0001010c_q, guest_func_0001010c_leaf, tq_c")
                self.assertIn("    guest_func_0001010c_leaf,\n", column)
                self.assertIn("uint32_t guest_func_0001010c_leaf(CpuState* cpu, uint32_t tq_in);", text)
                # The quick way through, without the body and pc words the
                # caller's return overwrites; declined, nothing has run.
                entry = re.search(r"\nuint32_t guest_func_0001010c_leaf\(CpuState\* cpu, uint32_t tq_in\) \{\n(.*?)\n\}\n",
                                  text, re.S).group(1)
                self.assertIn("    if (__builtin_expect(4u < tq_in && tc_fetches_hit(0x8001010Cu, 0x80010110u), 1)) {\n",
                              entry)
                self.assertIn("        cpu->gpr[2] = r2;\n        return tc_leaf_leave(4u, tq_in);\n"
                              "    }\n    return 0u;", entry)
                self.assertNotIn("cpu->pc", entry)

    def test_a_delay_slot_that_writes_ra_keeps_the_leaf_entry_out(self):
        # The leaf's `jr ra` would then come back to the slot's ra, not to
        # the call's return (the leaf entry is taken as the whole call).
        leaf = "\n .org 0x10c\n sll $v0,$a0,1\n jr $ra\n addiu $v0,$v0,7"
        for slot, has in (("nop", True), ("move $ra,$a1", False), ("addiu $ra,$ra,8", False)):
            with self.subTest(slot=slot):
                text = exe_module_text(assemble("jal 0x8001010c\n %s\n jr $ra\n nop%s" % (slot, leaf)))
                call = re.search(r"dispatch_known_call\(cpu, &site, ([^)]*)\)", text).group(1)
                self.assertEqual(call, "guest_func_0001010c_q, %stq_c" % ("guest_func_0001010c_leaf, " if has else ""))

    def test_calls_through_a_register_take_a_leaf_entry_only_when_they_link_in_ra(self):
        for link, args in (("jalr $t0\n nop", "tq_c"), ("jalr $t1,$t0\n nop", "tq_c, false"),
                           ("jalr $t0\n move $ra,$a1", "tq_c, false")):
            with self.subTest(link=link):
                text = exe_module_text(assemble(link + "\n jr $ra\n nop"))
                self.assertIn("dispatch_module_call(cpu, jt, &site, %s)" % args, text)
