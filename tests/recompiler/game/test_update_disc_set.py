"""The disc-set script (kestrelix/tools/new_project_layout/update_disc_set.py)
as the launcher's Generate job runs it: the set lands in game.toml's [game]
table in the form the build host reads back, every other line stays, and
bad input changes nothing."""
import os
import subprocess
import sys
import tempfile
import tomllib
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
TOOLS = os.path.join(ROOT, "kestrelix", "tools", "new_project_layout")
SCRIPT = os.path.join(TOOLS, "update_disc_set.py")
sys.path.insert(0, TOOLS)
import update_disc_set as U  # noqa: E402


def run(config, *discs):
    r = subprocess.run([sys.executable, "-B", SCRIPT, "--game-toml", config] + list(discs),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return r.returncode, r.stdout.decode() + r.stderr.decode()


class DiscSet(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.discs = []
        for name in ("disc 1.cue", "Disc ü 2.cue", "d[3].cue"):
            path = os.path.join(self.dir, name)
            open(path, "w").close()
            self.discs.append(path)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, text, name="game.toml", mode="w"):
        path = os.path.join(self.dir, name)
        with open(path, mode, newline="") as f:
            f.write(text)
        return path

    def read(self, path):
        with open(path, newline="") as f:
            return f.read()

    def test_records_the_set_keeping_every_other_line(self):
        body = '\n[prepare_disc]\nknown_sizes = [1]\n\n[recompiler] # the generator\ndiscovery = "reachable"\n'
        cases = [
            ("no discs key yet", "# my game\n[game]\nid = \"X\" # keep\ndisc = \"old.cue\"\n" + body),
            ("one-line discs", "[game]\nid = \"X\"\ndiscs = [\"a.cue\", \"b.cue\"] # note\nname = \"N\"\n" + body),
            ("multi-line discs with comments and brackets in strings",
             "[game]\n  discs = [ # old set\n    \"x].cue\", # one\n    'y[z.cue',\n  ]\nid = \"X\"\n" + body),
            ("no [game] table", "[recompiler]\ndiscovery = \"reachable\"\n"),
            ("header as the last line", "# only\n[game]"),
            ("CRLF lines", "[game]\r\nid = \"X\"\r\n\r\n[recompiler]\r\ndiscovery = \"reachable\"\r\n"),
        ]
        for what, text in cases:
            for discs in (self.discs[:2], self.discs):
                with self.subTest(what, count=len(discs)):
                    config = self.write(text)
                    code, out = run(config, *discs)
                    self.assertEqual(code, 0, out)
                    new = self.read(config)
                    # The build host and the TOML reader both get the set.
                    self.assertEqual(U.build_host_disc_set(new), discs)
                    after = tomllib.loads(new)
                    self.assertEqual(after["game"]["discs"], discs)
                    before = tomllib.loads(text)
                    before.setdefault("game", {}).pop("discs", None)
                    after["game"].pop("discs")
                    self.assertEqual(after, before)
                    # Lines outside the old discs value are all still there.
                    kept = [l for l in text.splitlines() if "discs" not in l and ".cue" not in l
                            and l.strip() not in ("]", "")]
                    for line in kept:
                        self.assertIn(line, new.splitlines())
                    if "\r\n" in text:
                        self.assertNotIn("\n", new.replace("\r\n", ""))
                    # A second run with the same set changes nothing.
                    self.assertEqual(run(config, *discs)[0], 0)
                    self.assertEqual(self.read(config), new)
        self.assertEqual(os.listdir(self.dir).count("game.toml"), 1)
        self.assertFalse([n for n in os.listdir(self.dir) if n.endswith(".tmp")])

    def test_relative_paths_are_recorded_absolute(self):
        config = self.write("[game]\nid = \"X\"\n")
        r = subprocess.run([sys.executable, "-B", SCRIPT, "--game-toml", "game.toml", "disc 1.cue", "d[3].cue"],
                           cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(tomllib.loads(self.read(config))["game"]["discs"], [self.discs[0], self.discs[2]])

    def test_long_paths_stay_readable_by_the_build_host(self):
        # Eight paths near the build host's limit: one a line, so no line
        # is longer than the pieces it reads.
        folder = self.dir
        while len(folder) < 900:
            folder = os.path.join(folder, "f" * 100)
        os.makedirs(folder)
        discs = []
        for n in range(8):
            path = os.path.join(folder, "%d.cue" % n)
            path += "x" * (U.MAX_PATH_BYTES - len(path.encode()))
            open(path, "w").close()
            discs.append(path)
        config = self.write("[game]\nid = \"X\"\n")
        code, out = run(config, *discs)
        self.assertEqual(code, 0, out)
        self.assertEqual(U.build_host_disc_set(self.read(config)), discs)

    def test_rewrites_the_file_a_link_names_and_keeps_its_mode(self):
        real = self.write("[game]\nid = \"X\"\n", name="real.toml")
        os.chmod(real, 0o640)
        link = os.path.join(self.dir, "game.toml")
        os.symlink(real, link)
        code, out = run(link, *self.discs[:2])
        self.assertEqual(code, 0, out)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(tomllib.loads(self.read(real))["game"]["discs"], self.discs[:2])
        self.assertEqual(os.stat(real).st_mode & 0o777, 0o640)

    def test_bad_input_is_refused_and_changes_nothing(self):
        quoted = os.path.join(self.dir, 'say "hi".cue')
        slashed = os.path.join(self.dir, "back\\slash.cue")
        for path in (quoted, slashed):
            open(path, "w").close()
        good = "[game]\nid = \"X\" # keep me\n"
        d1, d2 = self.discs[:2]
        cases = [
            ("missing game.toml", None, [d1, d2], "game.toml not found"),
            ("one disc", good, [d1], "at least two discs"),
            ("no disc", good, [], "at least two discs"),
            ("nine discs", good, [d1] * 9, "at most 8 discs"),
            ("missing disc", good, [d1, os.path.join(self.dir, "gone.cue")], "does not exist"),
            ("a folder", good, [d1, self.dir], "not a file"),
            ("a double quote", good, [d1, quoted], "double quote"),
            ("a backslash", good, [slashed, d2], "backslash"),
            ("not TOML", "[game]\nid = \n", [d1, d2], "not valid TOML"),
            ("discs not a list", "[game]\ndiscs = \"a.cue\"\n", [d1, d2], "not a list"),
            ("game not a table", "game = 3\n", [d1, d2], "not a table"),
        ]
        for what, text, discs, words in cases:
            with self.subTest(what):
                config = os.path.join(self.dir, "game.toml")
                if text is None:
                    if os.path.exists(config):
                        os.remove(config)
                else:
                    self.write(text)
                code, out = run(config, *discs)
                self.assertEqual(code, 2, out)
                self.assertTrue(out.startswith("error: "), out)
                self.assertIn(words, out)
                if text is None:
                    self.assertFalse(os.path.exists(config))
                else:
                    self.assertEqual(self.read(config), text)
                self.assertFalse([n for n in os.listdir(self.dir) if n.endswith(".tmp")])

    def test_a_failed_write_leaves_the_old_file(self):
        if os.geteuid() == 0:
            self.skipTest("root writes into read-only folders")
        folder = os.path.join(self.dir, "ro")
        os.makedirs(folder)
        config = os.path.join(folder, "game.toml")
        with open(config, "w") as f:
            f.write("[game]\nid = \"X\"\n")
        os.chmod(folder, 0o555)
        try:
            code, out = run(config, *self.discs[:2])
        finally:
            os.chmod(folder, 0o755)
        self.assertEqual(code, 2, out)
        self.assertIn("cannot write", out)
        self.assertEqual(self.read(config), "[game]\nid = \"X\"\n")
        self.assertEqual(os.listdir(folder), ["game.toml"])


if __name__ == "__main__":
    unittest.main()
