"""The game command line (kestrelix/kestrelix_cli.py) as the launcher runs
it: a disc made here from a guest program, the progress records, the
sources it writes and its exit status for a wrong dump and for failures."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.recompiler.chd_craft import write_cdzs_chd
from tests.recompiler.game_disc import make_disc, write_game_toml

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
CLI = os.path.join(ROOT, "kestrelix", "kestrelix_cli.py")
HELLO = os.environ.get("KX_HELLO_EXE")
DISCREAD = os.environ.get("KX_DISCREAD_EXE")


def run(*args, env=None):
    """The command line, with kestrelix-discread only where `env` names it."""
    base = {k: v for k, v in os.environ.items() if k not in ("KESTRELIX_DISCREAD", "KESTRELIX_BUILD_DIR")}
    r = subprocess.run([sys.executable, CLI] + list(args), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=120, env=dict(base, **(env or {})))
    return r.returncode, r.stdout.decode()


def read_tree(folder):
    out = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name)) as f:
            out[name] = f.read()
    return out


def records(text):
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


@unittest.skipUnless(HELLO and shutil.which("genisoimage"), "needs the hello guest program and genisoimage")
class GameCli(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        disc = make_disc(HELLO, cls.tmp.name)
        cls.cue, cls.bin, cls.known = disc["cue"], disc["bin"], disc["known"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def project(self, known=None, recompiler='discovery = "reachable"\n'):
        root = tempfile.mkdtemp(dir=self.tmp.name)
        write_game_toml(root, known or self.known, recompiler)
        return root

    def generate(self, root, disc, *extra, env=None):
        return run("generate", "--project-root", root, "--config", os.path.join(root, "game.toml"),
                   "--disc", disc, "--gen-marker", "SLUS_123.45_dispatch.c", "--json-progress", *extra, env=env)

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
        sources = ["SLUS_123.45_dispatch.c"] + ["SLUS_123_45_part%d.cpp" % n for n in range(4)]
        self.assertEqual(set(os.listdir(gen)), set(sources + ["SLUS_123_45.h", "kestrelix_game.cmake"]))
        # The game dispatch source: the table keyed by RAM address and the
        # module record the program registers; the bodies in the game's own
        # namespace; the manifest the product build reads.
        with open(os.path.join(gen, "SLUS_123.45_dispatch.c")) as f:
            dispatch = f.read()
        self.assertRegex(dispatch, r"\{0x0001[0-9A-F]{4}ull, guest_func_0001[0-9a-f]{4}\}")
        self.assertIn('kGameModuleAbi, "SLUS_123.45"', dispatch)
        self.assertIn("register_game_module(&module)", dispatch)
        with open(os.path.join(gen, "SLUS_123_45_part0.cpp")) as f:
            self.assertIn("namespace SLUS_123_45_game {", f.read())
        with open(os.path.join(gen, "kestrelix_game.cmake")) as f:
            manifest = f.read()
        for name in sources:
            self.assertIn('"${CMAKE_CURRENT_LIST_DIR}/%s"' % name, manifest)
        # A later generate under another dispatch name drops the sources the
        # first one listed and leaves other files alone.
        with open(os.path.join(gen, "notes.txt"), "w") as f:
            f.write("mine\n")
        code, out = run("generate", "--project-root", root, "--config", os.path.join(root, "game.toml"),
                        "--disc", self.cue, "--gen-marker", "OTHER_dispatch.c")
        self.assertEqual(code, 0, out)
        self.assertEqual(set(os.listdir(gen)), set(sources[1:] + ["OTHER_dispatch.c", "SLUS_123_45.h",
                                                                  "kestrelix_game.cmake", "notes.txt"]))
        # The same disc as a bare raw image and as the cooked ISO it came from
        # (the known dump is the raw one, so the ISO is refused).
        self.assertEqual(self.generate(self.project(), self.bin)[0], 0)
        iso = os.path.join(self.tmp.name, "game.iso")
        code, out = self.generate(self.project(), iso)
        self.assertEqual(code, 3, out)

    def test_widescreen_sites_of_game_toml_reach_the_bodies(self):
        # The first LUI of the entry routine, listed as a screen-x site: its
        # constant moves out by the margin in the translated body.
        with open(HELLO, "rb") as f:
            exe = f.read()
        entry, load = int.from_bytes(exe[0x10:0x14], "little"), int.from_bytes(exe[0x18:0x1C], "little")
        words = [int.from_bytes(exe[0x800 + entry - load + 4 * k:][:4], "little") for k in range(32)]
        k = next(k for k, w in enumerate(words) if w >> 26 == 0x0F and w & 0xFFFF)
        site = entry + 4 * k
        roots = [self.project(), self.project(recompiler='discovery = "reachable"\n\n[widescreen.cull]\n'
                                                        'screen_x_sites = ["0x%08X"]\n' % site)]
        texts = []
        for root in roots:
            code, out = self.generate(root, self.cue)
            self.assertEqual(code, 0, out)
            gen = os.path.join(root, "generated")
            texts.append("".join(read_tree(gen)[n] for n in sorted(os.listdir(gen)) if n.endswith(".cpp")))
        self.assertNotIn("ws_x_margin()", texts[0])
        # Every copy of the LUI (a run of plain ALU code is emitted with and
        # without the tracking calls) carries the margin.
        copies = texts[1].count("/* %08x: %08x lui */" % (site, words[k]))
        self.assertGreaterEqual(copies, 1)
        self.assertEqual(texts[1].count("ws_x_margin()"), copies)

    def ecc_disc(self, name):
        """A disc in a folder of its own whose sectors carry their real EDC
        and parity, which chdman drops from the hunks and the readers must
        regenerate for the digests to match; and the sources generate
        writes from its cue sheet."""
        from recompiler.inputs import chd as C
        d = os.path.join(self.tmp.name, name)
        os.makedirs(d)
        disc = make_disc(HELLO, d, ecc=C._ecc_generate)
        root = self.project(disc["known"])
        self.assertEqual(self.generate(root, disc["cue"])[0], 0)
        return d, disc, read_tree(os.path.join(root, "generated"))

    def test_chd_images_give_the_same_sources_as_their_cue_sheet(self):
        if not shutil.which("chdman"):
            self.skipTest("needs chdman")
        from recompiler.inputs import chd as C
        d, disc, want = self.ecc_disc("ecc")
        for codecs in ("cdlz,cdzl", "cdzl", "none"):
            with self.subTest(codecs):
                chd = os.path.join(d, "game-%s.chd" % codecs.replace(",", "_"))
                subprocess.run(["chdman", "createcd", "-i", disc["cue"], "-o", chd, "-c", codecs, "-f"],
                               check=True, capture_output=True)
                if codecs != "none":
                    image = C.Chd(chd)
                    dropped = any(image._read_at(off, 1)[0] for kind, off, _, _ in image.map if kind < 4)
                    image.close()
                    self.assertTrue(dropped, "chdman kept every sector's parity")
                root = self.project(disc["known"])
                code, out = self.generate(root, chd)
                self.assertEqual(code, 0, out)
                gen = os.path.join(root, "generated")
                self.assertEqual(read_tree(gen), want)
        # Images the generator cannot read end with a message naming why.
        flac = os.path.join(d, "flac.chd")
        subprocess.run(["chdman", "createcd", "-i", disc["cue"], "-o", flac, "-c", "cdfl", "-f"],
                       check=True, capture_output=True)
        with open(os.path.join(d, "game-cdzl.chd"), "rb") as f:
            good = f.read()
        cases = [("flac", flac, "compressed with flac"), ("not a chd", b"x" * 200, "no MComprHD tag"),
                 ("truncated", good[:len(good) // 2], "truncated"),
                 ("version 4", good[:12] + b"\0\0\0\4" + good[16:], "version 4 is not supported")]
        for what, data, words in cases:
            with self.subTest(what):
                path = data if isinstance(data, str) else os.path.join(d, what.replace(" ", "_") + ".chd")
                if not isinstance(data, str):
                    with open(path, "wb") as f:
                        f.write(data)
                code, out = self.generate(self.project(disc["known"]), path)
                self.assertEqual(code, 2, out)
                self.assertIn(words, records(out)[-1]["message"])

    def test_chd_of_a_cooked_iso_gives_the_same_sources_as_the_iso(self):
        if not shutil.which("chdman"):
            self.skipTest("needs chdman")
        from recompiler.inputs import chd as C
        d = os.path.join(self.tmp.name, "cooked")
        os.makedirs(d)
        disc = make_disc(HELLO, d)
        root = self.project(disc["iso_known"])
        code, out = self.generate(root, disc["iso"])
        self.assertEqual(code, 0, out)
        want = read_tree(os.path.join(root, "generated"))
        # FLAC hunks go through kestrelix-discread, which hands out the
        # user data of the cooked track.
        for codecs in ("cdlz,cdzl", "none", "cdfl"):
            if codecs == "cdfl" and not DISCREAD:
                continue
            with self.subTest(codecs):
                chd = os.path.join(d, "game-%s.chd" % codecs.replace(",", "_"))
                subprocess.run(["chdman", "createcd", "-i", disc["iso"], "-o", chd, "-c", codecs, "-f"],
                               check=True, capture_output=True)
                image = C.Chd(chd)
                self.assertEqual(image.tracks[0][0], "MODE1")
                if codecs == "cdfl":
                    self.assertIsNotNone(image.undecodable(*image.tracks[0][1:]))
                image.close()
                # The digests are the ISO's, so the known dump matches too.
                root = self.project(disc["iso_known"])
                code, out = self.generate(root, chd, env={"KESTRELIX_DISCREAD": DISCREAD} if DISCREAD else None)
                self.assertEqual(code, 0, out)
                self.assertEqual(read_tree(os.path.join(root, "generated")), want)

    def test_chd_codecs_the_generator_lacks_go_through_discread(self):
        if not (shutil.which("chdman") and DISCREAD):
            self.skipTest("needs chdman and kestrelix-discread")
        d, disc, want = self.ecc_disc("codecs")
        tool = {"KESTRELIX_DISCREAD": DISCREAD}
        for codec in ("cdfl", "cdzs"):
            with self.subTest(codec):
                chd = os.path.join(d, codec + ".chd")
                made = subprocess.run(["chdman", "createcd", "-i", disc["cue"], "-o", chd, "-c", codec, "-f"],
                                      capture_output=True)
                if made.returncode != 0 and b"Invalid compressor" in made.stdout + made.stderr:
                    write_cdzs_chd(disc["bin"], chd)  # an older chdman
                else:
                    self.assertEqual(made.returncode, 0, made.stderr)
                # The tool named by the environment, or found in the
                # project's build folder, reads it; the same sources come out.
                build = self.project(disc["known"])
                os.makedirs(os.path.join(build, "build"))
                os.symlink(DISCREAD, os.path.join(build, "build", "kestrelix-discread"))
                for root, env in ((self.project(disc["known"]), tool), (build, None)):
                    code, out = self.generate(root, chd, env=env)
                    self.assertEqual(code, 0, out)
                    self.assertEqual(read_tree(os.path.join(root, "generated")), want)
                # Without it: the codec, and how to make the tool available.
                code, out = self.generate(self.project(disc["known"]), chd)
                self.assertEqual(code, 2, out)
                message = records(out)[-1]["message"]
                for words in ("is compressed with", "chdman extractcd", "ninja -C build kestrelix-discread",
                              "KESTRELIX_DISCREAD"):
                    self.assertIn(words, message)
                code, out = self.generate(self.project(disc["known"]), chd,
                                          env={"KESTRELIX_DISCREAD": os.path.join(d, "nothing")})
                self.assertEqual(code, 2, out)
                self.assertIn("KESTRELIX_DISCREAD names no program", records(out)[-1]["message"])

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
            ("missing seeds file", self.project(recompiler=missing_seeds), [self.cue],
             "game.toml: [recompiler] seeds: cannot read the seeds file "),
            ("patch over other words", self.project(recompiler=bad_patch), [self.cue], "expected 0x12345678"),
            ("seed outside the executable", self.project(recompiler='hot_funcs = ["0x00001000"]\n'), [self.cue],
             "seed 0x00001000 lies in no code window"),
            ("chd", self.project(), [os.path.join(self.tmp.name, "x.chd")], "does not exist"),
        ]
        # A name that is not a string, as every tool refuses it.
        named_5 = self.project()
        with open(os.path.join(named_5, "game.toml")) as f:
            text = f.read().replace('name = "Test game"', "name = 5")
        with open(os.path.join(named_5, "game.toml"), "w") as f:
            f.write(text)
        cases.append(("name not a string", named_5, [self.cue], "game.toml: [game].name must be a string"))
        for what, root, disc, words in cases:
            with self.subTest(what):
                code, out = self.generate(root, *disc)
                self.assertEqual(code, 2, out)
                last = records(out)[-1]
                self.assertEqual(last["event"], "error")
                self.assertIn(words, last["message"])
                # Never a library's own text.
                self.assertNotIn("[Errno", last["message"])
                self.assertNotIn("internal error", last["message"])
        # Without --json-progress the failure is one plain error line.
        root = self.project()
        code, out = run("generate", "--project-root", root, "--config", os.path.join(root, "nope.toml"),
                        "--disc", self.cue)
        self.assertEqual(code, 2)
        self.assertTrue(out.splitlines()[-1].startswith("error: config file not found"), out)

    def test_generate_stopped_while_it_starts_writes_an_error_record(self):
        # The signal arrives while the command line loads the generator (its
        # first second): the stop handler is already in place.
        root = self.project()
        script = ("import os, runpy, signal, sys\n"
                  "class Stop:\n"
                  "    def find_spec(self, name, path=None, target=None):\n"
                  "        if name == 'recompiler.codegen.module':\n"
                  "            os.kill(os.getpid(), signal.SIGTERM)\n"
                  "        return None\n"
                  "sys.meta_path.insert(0, Stop())\n"
                  "sys.argv = sys.argv[1:]\n"
                  "runpy.run_path(sys.argv[0], run_name='__main__')\n")
        r = subprocess.run([sys.executable, "-c", script, CLI, "generate", "--project-root", root, "--config",
                            os.path.join(root, "game.toml"), "--disc", self.cue, "--json-progress"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, cwd=ROOT)
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 2, out)
        self.assertEqual(records(out)[-1], {"event": "error",
                                            "message": "stopped by signal 15 (SIGTERM) before it finished"})

    def test_each_pass_shows_its_progress(self):
        # Whatever a pass takes, it shows where it begins: the whole-image
        # passes of discovery, the end of the bodies and the C text.
        root = self.project(recompiler='discovery = "whole-image"\n')
        code, out = self.generate(root, self.cue)
        self.assertEqual(code, 0, out)
        messages = [r["message"] for r in records(out) if r["event"] == "phase" and r["phase"] == "translate"]
        for stage in ("Following the code from the entry point and the seeds:",
                      "Trying the code addresses the routines build:",
                      "Looking for code in the whole image:", "Ending each body where the next begins:",
                      "Writing the C text:"):
            self.assertTrue(any(m.startswith(stage) for m in messages), (stage, messages))

    def test_help_describes_every_option(self):
        for command in ("generate", "rebuild"):
            with self.subTest(command):
                code, out = run(command, "--help")
                self.assertEqual(code, 0, out)
                options = re.findall(r"^  (--[a-z-]+)(?: [A-Za-z_.-]+)?(?:\n {10,}| {2,})(\S.*)$", out, re.M)
                named = set(re.findall(r"\[?(--[a-z-]+)", out.split("options:")[0]))
                self.assertEqual({o for o, _ in options}, named - {"--help"}, out)

    def test_generate_ended_by_sigterm_writes_an_error_record(self):
        # The signal arrives while the code is being looked for.
        root = self.project()
        script = ("import os, signal, sys\n"
                  "from recompiler.game import game\n"
                  "def stopped(*a, **k):\n"
                  "    os.kill(os.getpid(), signal.SIGTERM)\n"
                  "    while True:\n"
                  "        pass\n"
                  "game.find_functions = stopped\n"
                  "sys.exit(game.main(sys.argv[1:]))\n")
        r = subprocess.run([sys.executable, "-c", script, "generate", "--project-root", root, "--config",
                            os.path.join(root, "game.toml"), "--disc", self.cue, "--json-progress"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, cwd=ROOT)
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 2, out)
        self.assertEqual(records(out)[-1], {"event": "error",
                                            "message": "stopped by signal 15 (SIGTERM) before it finished"})
        self.assertFalse(os.path.exists(os.path.join(root, "generated")))

    def test_executables_the_runtime_refuses_are_refused(self):
        with open(HELLO, "rb") as f:
            hello = bytearray(f.read())

        def patched(offset, value):
            exe = bytearray(hello)
            exe[offset:offset + 4] = value.to_bytes(4, "little")
            return exe

        size = int.from_bytes(hello[0x1C:0x20], "little")
        entry = int.from_bytes(hello[0x10:0x14], "little")
        cases = [
            ("past the end of RAM", patched(0x18, 0x801FFC00),
             "load range 0x801FFC00..0x%08X does not fit RAM (0x80010000..0x80200000)" % (0x801FFC00 + size)),
            ("in the kernel's RAM", patched(0x18, 0x80000000), "does not fit RAM"),
            ("entry in another segment", patched(0x10, 0xA0010000), "damaged executable: Entry point 0xA0010000"),
            ("entry not word-aligned", patched(0x10, entry + 2),
             "damaged executable: Invalid entry point 0x%08X. Must be word-aligned" % (entry + 2)),
            ("bss over the code", self._bss_over_code(hello),
             "damaged executable: BSS section"),
        ]
        for what, exe, words in cases:
            with self.subTest(what):
                d = tempfile.mkdtemp(dir=self.tmp.name)
                path = os.path.join(d, "BAD.EXE")
                with open(path, "wb") as f:
                    f.write(exe)
                disc = make_disc(path, d)
                root = self.project(disc["known"])
                code, out = self.generate(root, disc["cue"])
                self.assertEqual(code, 2, out)
                self.assertIn(words, records(out)[-1]["message"])
                self.assertFalse(os.path.exists(os.path.join(root, "generated")))

    @staticmethod
    def _bss_over_code(exe):
        """BSS placed over the executable's first (non-zero) words."""
        exe = bytearray(exe)
        load = int.from_bytes(exe[0x18:0x1C], "little")
        exe[0x28:0x2C] = load.to_bytes(4, "little")
        exe[0x2C:0x30] = (16).to_bytes(4, "little")
        return exe

    def test_rebuild_builds_in_the_given_folder(self):
        if not (shutil.which("cmake") and shutil.which("ninja")):
            self.skipTest("needs cmake and ninja")
        root = self.project()
        with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.16)\nproject(tiny C)\n"
                    "add_executable(tiny-game main.c)\nset_target_properties(tiny-game PROPERTIES OUTPUT_NAME tiny)\n"
                    'file(WRITE ${CMAKE_BINARY_DIR}/game_dir.txt "${KX_GAME_DIR}")\n'
                    'file(WRITE ${CMAKE_BINARY_DIR}/tests.txt "${KX_BUILD_TESTS} ${KX_BUILD_BENCH}")\n')
        # The folder generate wrote is handed to the build as KX_GAME_DIR.
        os.makedirs(os.path.join(root, "generated"))
        with open(os.path.join(root, "generated", "kestrelix_game.cmake"), "w") as f:
            f.write("set(KX_GAME_SOURCES)\n")
        with open(os.path.join(root, "main.c"), "w") as f:
            f.write("int main(void) { return 0; }\n")
        build = os.path.join(root, "build dir")
        common = ["rebuild", "--project-root", root, "--config", os.path.join(root, "game.toml"),
                  "--build-dir", build, "--target", "tiny-game"]
        # A game.toml the product would refuse is refused before anything is
        # configured or built.
        bad = os.path.join(root, "bad.toml")
        with open(bad, "w") as f:
            f.write('[game]\nname = "T"\n')
        code, out = run(*[bad if a == os.path.join(root, "game.toml") else a for a in common],
                        "--exe-basename", "tiny", "--json-progress")
        self.assertEqual((code, records(out)[-1]["message"]), (2, "%s: missing [recompiler] block" % bad))
        self.assertFalse(os.path.exists(build))
        code, out = run(*common, "--exe-basename", "tiny", "--no-pgo", "--prune-after",
                        "build-intermediates", "--json-progress")
        self.assertEqual(code, 0, out)
        self.assertEqual(records(out)[-1], {"event": "result", "exe": os.path.join(build, "tiny")})
        self.assertTrue(os.path.isfile(os.path.join(build, "tiny")))
        with open(os.path.join(build, "game_dir.txt")) as f:
            self.assertEqual(f.read(), os.path.join(root, "generated"))
        # A folder of the product's own builds no tests or benchmarks.
        with open(os.path.join(build, "tests.txt")) as f:
            self.assertEqual(f.read(), "OFF OFF")
        # The same sources again: nothing to compile, with a job limit.
        code, out = run(*common, "--exe-basename", "tiny", "--jobs", "2", "--json-progress")
        self.assertEqual(code, 0, out)
        self.assertIn({"event": "log", "message": "ninja: no work to do."}, records(out))
        code, out = run(*common, "--exe-basename", "tiny", "--jobs", "0", "--json-progress")
        self.assertEqual((code, records(out)[-1]["message"]), (2, "--jobs must be 1 or more, not 0"))
        # Without the generated sources the next rebuild drops the folder.
        os.remove(os.path.join(root, "generated", "kestrelix_game.cmake"))
        self.assertEqual(run(*common, "--exe-basename", "tiny")[0], 0)
        with open(os.path.join(build, "game_dir.txt")) as f:
            self.assertEqual(f.read(), "")
        # A build that leaves no executable of that name, and a failing build.
        code, out = run(*common, "--exe-basename", "other", "--json-progress")
        self.assertEqual(code, 2, out)
        self.assertIn("left no", records(out)[-1]["message"])
        with open(os.path.join(root, "main.c"), "w") as f:
            f.write("int main(void) { return }\n")
        code, out = run(*common, "--exe-basename", "tiny", "--json-progress")
        self.assertEqual(code, 2, out)
        self.assertIn("cmake build failed", records(out)[-1]["message"])


# A tiny product for the FMV optimisation rebuild: it records its arguments
# in its working folder and then, by TINY_MODE, ends at once, runs until
# asked to stop (SIGTERM), or fails.
TINY_MAIN = r"""#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static volatile sig_atomic_t stop;
static void on_term(int sig) { (void)sig; stop = 1; }
int main(int argc, char** argv) {
    FILE* f = fopen("args.txt", "w");
    if (f) {
        for (int i = 1; i < argc; i++) fprintf(f, "%s\n", argv[i]);
        fclose(f);
    }
    const char* mode = getenv("TINY_MODE");
    if (mode && strcmp(mode, "fail") == 0) {
        puts("tiny: no disc drive here");
        return 3;
    }
    if (mode && strcmp(mode, "run") == 0) {
        signal(SIGTERM, on_term);
        while (!stop) usleep(10000);
    }
    puts("tiny: done");
    return 0;
}
"""


@unittest.skipUnless(shutil.which("cmake") and shutil.which("ninja") and shutil.which("gcc"),
                     "needs cmake, ninja and gcc")
class RebuildPgo(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        with open(os.path.join(self.root, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.16)\nproject(tiny C)\n"
                    "add_executable(tiny-game main.c)\nset_target_properties(tiny-game PROPERTIES OUTPUT_NAME tiny)\n")
        with open(os.path.join(self.root, "main.c"), "w") as f:
            f.write(TINY_MAIN)
        with open(os.path.join(self.root, "game.toml"), "w") as f:
            f.write('[game]\nid = "SLUS-12345"\nname = "Tiny"\n[recompiler]\n')
        self.disc = os.path.join(self.root, "game disc.cue")
        open(self.disc, "w").close()
        # A space in the folder: the profile path goes through the compile lines.
        self.build = os.path.join(self.root, "build dir")
        self.exe = os.path.join(self.build, "tiny")
        self.profile = os.path.join(self.build, "pgo-profile")

    def tearDown(self):
        self.tmp.cleanup()

    def rebuild(self, *extra, mode="exit"):
        env = dict(os.environ, TINY_MODE=mode)
        r = subprocess.run([sys.executable, CLI, "rebuild", "--project-root", self.root,
                            "--config", os.path.join(self.root, "game.toml"), "--build-dir", self.build,
                            "--target", "tiny-game", "--exe-basename", "tiny", "--json-progress"] + list(extra),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, env=env)
        return r.returncode, r.stdout.decode()

    def cache_flags(self):
        with open(os.path.join(self.build, "CMakeCache.txt")) as f:
            return [l.strip() for l in f if l.startswith(("CMAKE_C_FLAGS:", "CMAKE_EXE_LINKER_FLAGS:"))]

    def instrumented(self):
        """Whether the product writes a profile when it runs."""
        shutil.rmtree(self.profile, ignore_errors=True)
        subprocess.run([self.exe], cwd=self.root, env=dict(os.environ, TINY_MODE="exit"),
                       stdout=subprocess.DEVNULL, check=True, timeout=30)
        return os.path.isdir(self.profile) and any(n.endswith(".gcda") for _, _, ns in os.walk(self.profile)
                                                  for n in ns)

    def test_fmv_optimise_trains_on_the_disc_and_builds_with_the_profile(self):
        # A training run that goes on until the time is up and it is asked to stop.
        code, out = self.rebuild("--disc", self.disc, "--force-pgo", "--pgo-video", "--pgo-seconds", "1",
                                 mode="run")
        self.assertEqual(code, 0, out)
        recs = records(out)
        phases = [r["phase"] for r in recs if r["event"] == "phase"]
        for stage in ("configure", "pgo-instrument", "pgo-train", "pgo-optimise", "done"):
            self.assertIn(stage, phases)
        pcts = [r["pct"] for r in recs if r["event"] == "phase"]
        self.assertEqual(pcts, sorted(pcts))
        self.assertEqual(recs[-1], {"event": "result", "exe": self.exe})
        self.assertIn("training run stopped after 1 s", out)
        with open(os.path.join(self.build, "pgo-run", "args.txt")) as f:
            self.assertEqual(f.read().splitlines(), ["--headless", "--game", os.path.join(self.root, "game.toml"),
                                                     "--disc", self.disc])
        self.assertTrue(any(n.endswith(".gcda") for n in os.listdir(self.profile)))
        self.assertTrue(all("-fprofile-use=" in l and "-fprofile-generate" not in l for l in self.cache_flags()),
                        self.cache_flags())
        self.assertFalse(self.instrumented())
        # A plain rebuild afterwards drops the profile flags again.
        code, out = self.rebuild("--no-pgo")
        self.assertEqual(code, 0, out)
        self.assertFalse(any("-fprofile" in l for l in self.cache_flags()), self.cache_flags())

    def test_a_failed_training_run_leaves_the_plain_build(self):
        code, out = self.rebuild("--disc", self.disc, "--force-pgo", "--pgo-video", mode="fail")
        self.assertEqual(code, 2, out)
        message = records(out)[-1]["message"]
        self.assertIn("training run exited with status 3: tiny: no disc drive here", message)
        self.assertIn("the plain build %s is ready" % self.exe, message)
        self.assertIn("pgo-restore", [r.get("phase") for r in records(out)])
        self.assertFalse(any("-fprofile" in l for l in self.cache_flags()), self.cache_flags())
        self.assertFalse(self.instrumented())
        # Without a disc nothing is built.
        shutil.rmtree(self.build)
        for extra in ([], ["--disc", os.path.join(self.root, "none.cue")]):
            code, out = self.rebuild("--force-pgo", "--pgo-video", *extra)
            self.assertEqual(code, 2, out)
            self.assertIn("FMV optimisation needs a playable disc image", records(out)[-1]["message"])
        self.assertFalse(os.path.exists(self.build))


if __name__ == "__main__":
    unittest.main()
