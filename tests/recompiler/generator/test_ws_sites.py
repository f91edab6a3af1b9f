"""Widescreen patch sites: the generator emits the patched form at each listed
instruction and nothing else changes; records apply only to the instruction
word they expect; bad lists end the run with a message. (The patched forms
are checked against the interpreter by the core's differential test.)"""
import contextlib
import difflib
import io
import os
import tempfile
import unittest

from recompiler.__main__ import main
from tests.recompiler.guest_tools import assemble

CODE = """
        slti  $v0,$a0,320     # 0xBFC00000
        sltiu $v1,$a0,320     # 0xBFC00004
        bltz  $a1,1f          # 0xBFC00008
        nop
        addiu $v0,$v0,1       # 0xBFC00010
1:      slt   $t0,$a0,$a1     # 0xBFC00014
        lw    $t1,0($a2)      # 0xBFC00018
        jr    $ra
        nop
"""

BASE = '[program]\nrom = "p.rom"\n[recompiler]\nseeds = "s.seeds"\nout_stem = "p"\n'


class WsSites(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        rom = bytearray(0x80000)
        code = assemble(CODE)
        rom[:len(code)] = code
        with open(os.path.join(cls.tmp.name, "p.rom"), "wb") as f:
            f.write(rom)
        with open(os.path.join(cls.tmp.name, "s.seeds"), "w") as f:
            f.write("0xBFC00000\n")
        cls.plain = cls.generate(cls, "")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def generate(self, extra, expect_rc=0):
        d = tempfile.mkdtemp(dir=self.tmp.name)
        prof = os.path.join(self.tmp.name, "p.toml")
        with open(prof, "w") as f:
            f.write(BASE + extra)
        err = io.StringIO()
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(err):
            rc = main(["--profile", prof, "--out-dir", d, "--chunks", "1"])
        if expect_rc:
            assert rc == expect_rc, rc
            return err.getvalue()
        assert rc == 0, err.getvalue()
        with open(os.path.join(d, "p_part0.cpp")) as f:
            return f.read()

    def changed(self, text):
        """The generated lines that differ from the translation without sites."""
        diff = difflib.ndiff(self.plain.splitlines(), text.splitlines())
        return [line[2:] for line in diff if line.startswith("+ ")]

    def test_only_the_listed_instructions_change(self):
        text = self.generate('[widescreen.cull]\nslti_sites = ["0x1FC00000"]\nbltz_sites = ["0xBFC00008"]\n'
                             'plane_nx_sites = ["0x9FC00018"]\n')
        changed = self.changed(text)
        self.assertEqual(len(changed), 3, changed)
        self.assertIn("r2 = (uint32_t)((int64_t)(int32_t)r4 < (int64_t)320 + ws_x_margin());", changed[0])
        self.assertIn("tk = (int32_t)r5 < -ws_x_margin();", changed[1])
        self.assertIn("ws_plane_nx_scale((int32_t)(rv_)", changed[2])

    def test_records_apply_only_to_the_word_they_expect(self):
        keep = '[[widescreen.cull.keep]]\naddress = "0xBFC00014"\nexpected = "0x%08X"\nresult = 1\n'
        self.assertEqual(self.generate(keep % 0x0085402B), self.plain)   # an SLTU: not this instruction
        changed = self.changed(self.generate(keep % 0x0085402A))
        self.assertEqual(len(changed), 1, changed)
        self.assertIn("ws_keep_result((int32_t)((uint32_t)((int32_t)r4 < (int32_t)r5)), 1)",
                      changed[0])

    def test_an_empty_widescreen_section_changes_nothing(self):
        self.assertEqual(self.generate('[widescreen.cull]\nscreen_x_sites = []\nguard_pixels = 4\n'), self.plain)

    def test_bad_site_lists_end_the_run_with_a_message(self):
        err = self.generate('[widescreen.cull]\nscreen_x_sites = ["zz"]\n', expect_rc=1)
        self.assertIn("recompiler: config field 'widescreen.cull.screen_x_sites': expected hex string, got 'zz'", err)
        err = self.generate('[widescreen.cull]\nscreen_x_sites = "0x80010000"\n', expect_rc=1)
        self.assertIn("widescreen.cull.screen_x_sites", err)


if __name__ == "__main__":
    unittest.main()
