"""kestrelix-discread, the runtime's disc reader as a command: raw sectors
and whole tracks of cue/bin, CHD (Zstandard and FLAC hunks) and flat
images, and its errors."""
import os
import shutil
import subprocess
import tempfile
import unittest

from tests.recompiler.chd_craft import write_cdzs_chd
from tests.recompiler.game_disc import make_disc

HELLO = os.environ.get("KX_HELLO_EXE")
DISCREAD = os.environ.get("KX_DISCREAD_EXE")
RAW = 2352


def discread(*args):
    r = subprocess.run([DISCREAD] + list(args), capture_output=True, timeout=60)
    return r.returncode, r.stdout, r.stderr.decode()


@unittest.skipUnless(HELLO and DISCREAD and shutil.which("genisoimage"),
                     "needs the hello guest program, kestrelix-discread and genisoimage")
class Discread(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.disc = make_disc(HELLO, cls.tmp.name)
        with open(cls.disc["bin"], "rb") as f:
            cls.raw = f.read()
        with open(cls.disc["iso"], "rb") as f:
            cls.iso = f.read()
        cls.sectors = len(cls.raw) // RAW
        cls.images = [cls.disc["cue"], cls.disc["bin"]]
        cls.junk = os.path.join(cls.tmp.name, "junk.chd")
        with open(cls.junk, "wb") as f:
            f.write(b"MComprHD" + bytes(200))
        cls.images.append(os.path.join(cls.tmp.name, "zstd.chd"))
        write_cdzs_chd(cls.disc["bin"], cls.images[-1])
        if shutil.which("chdman"):
            chd = os.path.join(cls.tmp.name, "game.chd")
            subprocess.run(["chdman", "createcd", "-i", cls.disc["cue"], "-o", chd, "-c", "cdfl"],
                           check=True, capture_output=True)
            cls.images.append(chd)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_tracks_and_sectors_are_those_of_the_bin(self):
        for image in self.images:
            with self.subTest(os.path.basename(image)):
                self.assertEqual(discread("--list", "--", image)[:2], (0, b"1 data 0 %d\n" % self.sectors))
                self.assertEqual(discread("--track", "1", image)[:2], (0, self.raw))
                self.assertEqual(discread("--sectors", "16", "2", image)[:2], (0, self.raw[16 * RAW:18 * RAW]))
                self.assertEqual(discread("--user-data", "--track", "1", image)[:2], (0, self.iso))
                out = os.path.join(self.tmp.name, "track.bin")
                self.assertEqual(discread("--output", out, "--track", "1", image)[0], 0)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), self.raw)

    def test_errors_name_the_cause_and_leave_the_output_alone(self):
        out = os.path.join(self.tmp.name, "keep.bin")
        tiny = os.path.join(self.tmp.name, "tiny.bin")
        with open(tiny, "wb") as f:
            f.write(b"0123456789")
        n = self.sectors
        cases = [
            ("missing image", ["--list", os.path.join(self.tmp.name, "none.chd")], 1, "no such file"),
            ("range past the end", ["--sectors", str(n - 1), "2", self.disc["cue"]], 1,
             "sectors %d to %d lie outside the disc (LBA 0 to %d)" % (n - 1, n, n - 1)),
            ("empty range", ["--sectors", "0", "0", self.disc["cue"]], 1, "lie outside the disc"),
            ("no such track", ["--track", "2", self.disc["cue"]], 1, "has no track 2 (tracks 1 to 1)"),
            ("cooked image read raw", ["--output", out, "--sectors", "16", "1", self.disc["iso"]], 1,
             "stores 2048-byte user data only"),
            ("damaged CHD", ["--list", self.junk], 1, "cannot be opened as a disc image: "),
            ("image shorter than a sector", ["--list", tiny], 1, "holds no whole 2048- or 2352-byte sector"),
            ("no request", [self.disc["cue"]], 2, "give one of --list, --track and --sectors"),
            ("user data of a list", ["--user-data", "--list", self.disc["cue"]], 2, "--user-data goes with"),
            ("negative first sector", ["--sectors", "-1", "2", self.disc["cue"]], 2, "needs a first LBA"),
            ("two images", ["--list", self.disc["cue"], self.disc["bin"]], 2, "more than one image"),
        ]
        for what, args, status, words in cases:
            with self.subTest(what):
                with open(out, "wb") as f:
                    f.write(b"earlier")
                code, data, err = discread(*args)
                self.assertEqual(code, status, err)
                self.assertIn(words, err)
                self.assertEqual(data, b"")
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), b"earlier")
                self.assertEqual([n for n in os.listdir(self.tmp.name) if n.startswith("keep.bin.")], [])
