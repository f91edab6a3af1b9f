"""The game command line (kestrelix/kestrelix_cli.py) as the launcher runs
it: a disc made here from a guest program, the progress records, the
sources it writes and its exit status for a wrong dump and for failures."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLI = os.path.join(ROOT, "kestrelix", "kestrelix_cli.py")
HELLO = os.environ.get("KX_HELLO_EXE")


def raw_image(iso):
    """The cooked sectors as raw Mode 2 Form 1 sectors (EDC/ECC left zero:
    nothing here reads them)."""
    out = bytearray()
    sync = b"\x00" + b"\xff" * 10 + b"\x00"
    for lba in range(len(iso) // 2048):
        m, s = divmod(lba + 150, 75)
        mm, ss = divmod(m, 60)
        bcd = lambda v: (v // 10) << 4 | v % 10
        out += sync + bytes([bcd(mm), bcd(ss), bcd(s), 2]) + bytes([0, 0, 8, 0]) * 2
        out += iso[lba * 2048:(lba + 1) * 2048] + bytes(280)
    return bytes(out)


def run(*args):
    r = subprocess.run([sys.executable, CLI] + list(args), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=120)
    return r.returncode, r.stdout.decode()


def records(text):
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


@unittest.skipUnless(HELLO and shutil.which("genisoimage"), "needs the hello guest program and genisoimage")
class GameCli(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        t = cls.tmp.name
        tree = os.path.join(t, "tree")
        os.makedirs(os.path.join(tree, "BIN"))
        shutil.copy(HELLO, os.path.join(tree, "BIN", "SLUS_123.45"))
        with open(os.path.join(tree, "SYSTEM.CNF"), "w") as f:
            f.write("BOOT = cdrom:\\BIN\\SLUS_123.45;1\r\nTCB = 4\r\nSTACK = 801FFFF0\r\n")
        iso = os.path.join(t, "game.iso")
        subprocess.run(["genisoimage", "-quiet", "-o", iso, "-V", "GAME", tree], check=True)
        with open(iso, "rb") as f:
            cls.iso_bytes = f.read()
        cls.bin = os.path.join(t, "game.bin")
        with open(cls.bin, "wb") as f:
            f.write(raw_image(cls.iso_bytes))
        cls.cue = os.path.join(t, "game.cue")
        with open(cls.cue, "w") as f:
            f.write('FILE "game.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
        with open(cls.bin, "rb") as f:
            raw = f.read()
        cls.known = (len(raw), "%08x" % zlib.crc32(raw), hashlib.sha1(raw).hexdigest())

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def project(self, known=None, recompiler='discovery = "reachable"\n'):
        root = tempfile.mkdtemp(dir=self.tmp.name)
        size, crc, sha1 = known or self.known
        with open(os.path.join(root, "game.toml"), "w") as f:
            f.write('[game]\nid = "SLUS-12345"\nname = "Test game"\n\n'
                    '[prepare_disc]\nknown_sizes = [%d]\nknown_crc32 = ["%s"]\nknown_sha1 = ["%s"]\n\n'
                    '[runtime]\ncontroller = "digital"\n\n'
                    '[recompiler]\n%s' % (size, crc, sha1, recompiler))
        return root

    def generate(self, root, disc, *extra):
        return run("generate", "--project-root", root, "--config", os.path.join(root, "game.toml"),
                   "--disc", disc, "--gen-marker", "SLUS_123.45_dispatch.c", "--json-progress", *extra)

    def test_generate_writes_the_sources_with_progress(self):
        root = self.project()
        code, out = self.generate(root, self.cue)
        self.assertEqual(code, 0, out)
        lines = [l for l in out.splitlines() if l]
        self.assertTrue(all(l.startswith("{") for l in lines), out)
        recs = records(out)
        phases = [r for r in recs if r["event"] == "phase"]
        self.assertGreaterEqual(len(phases), 3)
        pcts = [r["pct"] for r in phases]
        self.assertEqual(pcts, sorted(pcts))
        self.assertEqual(pcts[-1], 1.0)
        self.assertEqual(recs[-1]["event"], "result")
        # String members as the launcher finds them: no space after a colon.
        self.assertIn('"event":"phase"', lines[0])
        self.assertNotIn('": "', out)
        gen = os.path.join(root, "generated")
        names = set(os.listdir(gen))
        self.assertIn("SLUS_123.45_dispatch.c", names)
        self.assertIn("SLUS_123_45_module.cpp", names)
        with open(os.path.join(gen, "SLUS_123_45_part0.cpp")) as f:
            self.assertIn("guest_func_", f.read())
        # The same disc as a bare raw image and as the cooked ISO it came from
        # (the known dump is the raw one, so the ISO is refused).
        self.assertEqual(self.generate(self.project(), self.bin)[0], 0)
        iso = os.path.join(self.tmp.name, "game.iso")
        code, out = self.generate(self.project(), iso)
        self.assertEqual(code, 3, out)

    def test_wrong_dump_is_refused_with_exit_3(self):
        size, crc, sha1 = self.known
        for known in ((size, "00000000", sha1), (size + 2352, crc, sha1)):
            root = self.project(known)
            code, out = self.generate(root, self.cue)
            self.assertEqual(code, 3, out)
            self.assertEqual(records(out)[-1]["event"], "error")
            self.assertIn("known dumps", records(out)[-1]["message"])
            self.assertFalse(os.path.exists(os.path.join(root, "generated")))

    def test_failures_end_with_an_error_record_and_exit_2(self):
        missing_seeds = 'seeds = "no_such.seeds"\n'
        bad_patch = '[[recompiler.patch]]\nid = "p"\naddress = "0x80010000"\nexpected = "0x12345678"\nreplacement = "0"\n'
        cases = [
            ("no disc", self.project(), [os.path.join(self.tmp.name, "none.cue")], "does not exist"),
            ("missing seeds file", self.project(recompiler=missing_seeds), [self.cue], "no_such.seeds"),
            ("patch over other words", self.project(recompiler=bad_patch), [self.cue], "expected 0x12345678"),
            ("seed outside the executable", self.project(recompiler='hot_funcs = ["0x00001000"]\n'), [self.cue],
             "seed 0x00001000 lies in no code window"),
            ("chd", self.project(), [os.path.join(self.tmp.name, "x.chd")], "does not exist"),
        ]
        for what, root, disc, words in cases:
            with self.subTest(what):
                code, out = self.generate(root, *disc)
                self.assertEqual(code, 2, out)
                last = records(out)[-1]
                self.assertEqual(last["event"], "error")
                self.assertIn(words, last["message"])
        # Without --json-progress the failure is one plain error line.
        root = self.project()
        code, out = run("generate", "--project-root", root, "--config", os.path.join(root, "nope.toml"),
                        "--disc", self.cue)
        self.assertEqual(code, 2)
        self.assertTrue(out.splitlines()[-1].startswith("error: config file not found"), out)

    def test_rebuild_builds_in_the_given_folder(self):
        if not (shutil.which("cmake") and shutil.which("ninja")):
            self.skipTest("needs cmake and ninja")
        root = self.project()
        with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.16)\nproject(tiny C)\n"
                    "add_executable(tiny-game main.c)\nset_target_properties(tiny-game PROPERTIES OUTPUT_NAME tiny)\n")
        with open(os.path.join(root, "main.c"), "w") as f:
            f.write("int main(void) { return 0; }\n")
        build = os.path.join(root, "build dir")
        common = ["rebuild", "--project-root", root, "--config", os.path.join(root, "game.toml"),
                  "--build-dir", build, "--target", "tiny-game"]
        code, out = run(*common, "--exe-basename", "tiny", "--no-pgo", "--prune-after",
                        "build-intermediates", "--json-progress")
        self.assertEqual(code, 0, out)
        self.assertEqual(records(out)[-1], {"event": "result", "exe": os.path.join(build, "tiny")})
        self.assertTrue(os.path.isfile(os.path.join(build, "tiny")))
        # A build that leaves no executable of that name, and a failing build.
        code, out = run(*common, "--exe-basename", "other", "--json-progress")
        self.assertEqual(code, 2, out)
        self.assertIn("left no", records(out)[-1]["message"])
        with open(os.path.join(root, "main.c"), "w") as f:
            f.write("int main(void) { return }\n")
        code, out = run(*common, "--exe-basename", "tiny", "--json-progress")
        self.assertEqual(code, 2, out)
        self.assertIn("cmake build failed", records(out)[-1]["message"])


if __name__ == "__main__":
    unittest.main()
