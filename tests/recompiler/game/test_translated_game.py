"""A translated game run as a player runs it: the disc made from the mixed
guest program, translated by the game command line and compiled into the
product beside the BIOS module, booted headless. The program's console
lines must equal the natively built program's, and no code of its text may
have run in the interpreter. The same disc on the product without the game
module shows that the count does see interpreted text.

A second game writes routines into RAM and loads an overlay from its disc:
code the generator never saw. Run with the game.toml it was generated
from, as a player runs it, it must reach the interpreter and give the same
output translated, on the product without its module, and as expected."""
import collections
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from tests.recompiler.game_disc import make_disc
from tests.recompiler.guest_tools import text_section

GAME = os.environ.get("KX_TRANSLATED_GAME_EXE")
PLAIN = os.environ.get("KX_PLAIN_GAME_EXE")
DISC = os.environ.get("KX_TRANSLATED_GAME_DISC")
NATIVE = os.environ.get("KX_NATIVE_MIXED_EXE")
RC_GAME = os.environ.get("KX_RUNTIME_CODE_GAME_EXE")
RC_ROOT = os.environ.get("KX_RUNTIME_CODE_ROOT")
RC_EXPECTED = os.environ.get("KX_RUNTIME_CODE_EXPECTED")
NOWHERE = os.environ.get("KX_JUMP_NOWHERE_EXE")
PIC_GAME = os.environ.get("KX_PICTURES_GAME_EXE")
PIC_ROOT = os.environ.get("KX_PICTURES_ROOT")
PIC_ELF = os.environ.get("KX_PICTURES_ELF")
TEXT_LO, TEXT_HI = 0x10000, 0x200000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ask(port, request):
    """One request line to the debug server; its reply lines as records."""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall((json.dumps(request) + "\n").encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return [json.loads(line) for line in data.decode().splitlines() if line.startswith("{")]


def boot(exe, disc, extra=(), env_extra=None):
    """Boots the disc headless until the guest's exit halts the run; returns
    the output and the interpreter's per-entry records inside the program's
    text, read from the halted program's debug server. boot.counts holds the
    dispatch counters and the run's report, boot.state the halted guest's
    cycle, call ring and RAM, boot.text the text image's counters."""
    port = free_port()
    env = dict(os.environ, PSX_EXIT_HALT="1", **(env_extra or {}))
    for name in ("PSX_HEADLESS", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    with tempfile.TemporaryDirectory() as cwd:
        # The memory cards go to the run's own folder, not beside the program.
        child = subprocess.Popen([exe, "--headless", "--disc", disc, "--debug-port", str(port), "--memcard-dir", cwd]
                                 + list(extra), cwd=cwd, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        out = b""
        deadline = time.monotonic() + 120
        try:
            while b"FATAL:" not in out:
                line = child.stdout.readline()
                if not line or time.monotonic() > deadline:
                    raise AssertionError("the run did not end:\n" + out.decode(errors="replace"))
                out += line
            stats = ask(port, {"cmd": "dirty_ram_stats", "id": 1, "lo": "0x%X" % TEXT_LO, "hi": "0x%X" % TEXT_HI})
            counts = ask(port, {"cmd": "dispatch_stats", "id": 3})[0]
            state = {"cycle": ask(port, {"cmd": "irq_exc_stats", "id": 4})[0]["cycle"],
                     "ring": ask(port, {"cmd": "disp_ring", "id": 5, "count": 128})[0]["entries"],
                     "ram": ask(port, {"cmd": "read_ram", "id": 6, "addr": "0x80000000", "len": 0x200000})[0]["hex"]}
            ask(port, {"cmd": "quit", "id": 2})
            child.wait(timeout=30)
            with open(os.path.join(cwd, "psx_last_run_report.json")) as f:
                counts["report"] = json.load(f)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
            child.stdout.close()
    boot.counts = counts
    boot.state = state
    boot.text = {k: v for k, v in stats[0].items() if k.startswith("text_")}
    return out.decode(errors="replace"), stats[0]["per_pc"]


def tty(out):
    return "".join(line[5:] + "\n" for line in out.splitlines() if line.startswith("tty: "))


@unittest.skipUnless(GAME and PLAIN and DISC and NATIVE, "needs the translated test game (genisoimage at build time)")
class TranslatedGame(unittest.TestCase):
    def test_runs_natively_with_the_native_programs_output(self):
        expected = subprocess.run([NATIVE], stdout=subprocess.PIPE, check=True, timeout=60).stdout.decode()
        out, interpreted = boot(GAME, DISC)
        self.assertIn("kestrelix: translated game SLUS_123.45 active", out)
        self.assertEqual(tty(out), expected, out)
        self.assertEqual(interpreted, [], out)
        translated = boot.counts["report"]

        # Without the game module the same text runs in the interpreter.
        out, interpreted = boot(PLAIN, DISC)
        self.assertNotIn("translated game", out)
        self.assertEqual(tty(out), expected, out)
        self.assertGreater(sum(e["insns"] for e in interpreted), 0)
        # To the same frame and CPU state: the translated calls between the
        # game's bodies take the time the interpreter's take.
        self.assertEqual((translated["frame"], translated["cpu"]),
                         (boot.counts["report"]["frame"], boot.counts["report"]["cpu"]))
        # The last-run report counts the work either way (the debug server's
        # counters are there only while it listens).
        interpreted_work, work = boot.counts["report"]["work"], translated["work"]
        self.assertGreater(work["translated_entries"], 100, work)
        self.assertGreater(interpreted_work["interpreted_insns"], work["interpreted_insns"], (work, interpreted_work))
        self.assertGreater(interpreted_work["interpreted_entries"], work["interpreted_entries"])

    def test_leaf_calls_taken_whole_end_as_the_usual_way_and_the_interpreter_do(self):
        """The program's last calls are to a one-block leaf (twist), made
        from a quiet body while no word of its functions differs from the
        disc's (its data does), which the game's site takes whole through
        the leaf entry and stays quiet (dispatch_game_leaf). With the cache
        model on and off the run must end where the interpreter's ends
        (registers, all of RAM, the cycle, the call ring's records of the
        calls into the BIOS, which both runs make), and where the translated
        run ends when its calls take the runtime's way (the function-call
        trace armed for every call sends them there), with the same call
        ring: a step and a return record per leaf call, in a row, back at
        the link."""
        def in_text(r):
            return TEXT_LO <= int(r["target"], 16) & 0x1FFFFFFF < TEXT_HI

        for env in ({}, {"PSX_ICACHE": "0"}):
            with self.subTest(env=env):
                runs = {}
                for what, exe, extra in (("leaf", GAME, {}), ("usual", GAME, {"PSX_FNTRACE_ARM": "all"}),
                                         ("interpreted", PLAIN, {})):
                    boot(exe, DISC, env_extra=dict(env, **extra))
                    runs[what] = dict(boot.state, cpu=boot.counts["report"]["cpu"], text=boot.text)
                leaf, usual, interpreted = runs["leaf"], runs["usual"], runs["interpreted"]
                # The program's arrays lie in its image and differ from the
                # disc's to the end, and its calls still took their plain
                # way: while the text watch is armed every call between the
                # game's bodies asks the text for its range, and it was asked
                # fewer times than twist alone was called.
                self.assertGreater(leaf["text"]["text_diverged_pages"], 0)
                self.assertLess(leaf["text"]["text_range_asks"], 80)
                for other in (usual, interpreted):
                    self.assertEqual(leaf["cpu"], other["cpu"])
                    self.assertEqual(leaf["cycle"], other["cycle"])
                    self.assertTrue(leaf["ram"] == other["ram"], "RAM differs")
                self.assertEqual(leaf["ring"], usual["ring"])
                # The leaf's steps: the calls into the text that do not
                # return to where they went.
                ring = leaf["ring"]
                twist = collections.Counter(r["target"] for r in ring if in_text(r) and r["target"] != r["ra"])
                twist = twist.most_common(1)[0][0] if twist else None
                steps = [i for i, r in enumerate(ring) if r["target"] == twist]
                self.assertTrue(steps, ring)
                self.assertEqual(steps, list(range(steps[0], steps[0] + 80, 2)), ring)
                for i in steps:
                    self.assertEqual(ring[i + 1]["target"], ring[i]["ra"])
                    self.assertEqual(ring[i + 1]["ra"], ring[i]["ra"])
                bios = [r for r in ring[steps[-1] + 2:] if not in_text(r)]
                self.assertTrue(bios)
                self.assertEqual(bios, [dict(r, seq=b["seq"]) for r, b in zip(interpreted["ring"][-len(bios):], bios)])


@unittest.skipUnless(RC_GAME and PLAIN and RC_ROOT, "needs the translated test game (genisoimage at build time)")
class CodeWrittenAtRunTime(unittest.TestCase):
    def test_runs_to_the_interpreters_output_with_its_game_toml(self):
        with open(RC_EXPECTED) as f:
            expected = f.read()
        disc = os.path.join(RC_ROOT, "game.cue")
        config = ["--game", os.path.join(RC_ROOT, "game.toml")]
        runs = {"translated": boot(RC_GAME, disc, config),
                # The same game.toml on the product without the game module:
                # no translated code at all, every line of it interpreted.
                "interpreted": boot(PLAIN, disc, config),
                "interpreted, no game.toml": boot(PLAIN, disc)}
        for what, (out, interpreted) in runs.items():
            with self.subTest(what):
                self.assertNotIn("FAIL-FAST", out)
                self.assertEqual(tty(out), expected, out)
                self.assertGreater(sum(e["insns"] for e in interpreted), 0)
        out, interpreted = runs["translated"]
        # What ran translated and what the interpreter served, counted.
        counts = boot(RC_GAME, disc, config)[1] and boot.counts
        self.assertGreater(counts["static_hits"], 100, counts)
        # The five routines written or loaded at run time (in the data, two
        # in free RAM, the overlay, over a function), entered at least once each.
        self.assertGreaterEqual(counts["segment_miss_total"], 5, counts)
        self.assertGreater(counts["report"]["segment_misses"]["total"], 0)
        self.assertGreater(counts["report"]["overlay_loader"]["disp_interp"], 0)
        self.assertIn("kestrelix: translated game SLUS_123.45 active", out)
        # The program's own code ran translated: the interpreter entered the
        # text image only where the program wrote its routines, into its data
        # and over a function, whose check refused its stale translation.
        inside = [e for e in interpreted if int(e["pc"], 16) < 0x100000]
        self.assertTrue(inside, out)
        self.assertLessEqual(len(inside), 2, inside)
        self.assertGreater(boot.text["text_native_blocked"], 0, boot.text)

    def test_fail_fast_stops_at_code_written_at_run_time_and_says_so(self):
        # Asked to stop at code without a translation, the run stops at the
        # first routine the program wrote, and the text says that the
        # interpreter would run it.
        disc = os.path.join(RC_ROOT, "game.cue")
        with tempfile.TemporaryDirectory() as d:
            env = dict(os.environ, PSX_FAIL_FAST_UNKNOWN_DISPATCH="1")
            for name in ("PSX_HEADLESS", "DISPLAY", "WAYLAND_DISPLAY", "PSX_EXIT_HALT"):
                env.pop(name, None)
            r = subprocess.run([RC_GAME, "--headless", "--disc", disc, "--game", os.path.join(RC_ROOT, "game.toml"),
                                "--memcard-dir", d], cwd=d, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)
        out = r.stdout.decode(errors="replace")
        self.assertNotEqual(r.returncode, 0, out)
        self.assertIn("FAIL-FAST unknown dispatch", out)
        self.assertIn("no translation for this code: the interpreter runs it, but "
                      "PSX_FAIL_FAST_UNKNOWN_DISPATCH=1 stops the run here instead.", out)
        self.assertIn("list it in the seeds file named by game.toml's [recompiler] seeds (none yet)", out)

    def test_ends_where_the_interpreter_ends(self):
        """With the cache model on and off, the translated run ends where the
        product without the game module ends with the same game.toml:
        registers, all of RAM and the cycle."""
        disc = os.path.join(RC_ROOT, "game.cue")
        config = ["--game", os.path.join(RC_ROOT, "game.toml")]
        for env in ({}, {"PSX_ICACHE": "0"}):
            with self.subTest(env=env):
                runs = []
                for exe in (RC_GAME, PLAIN):
                    boot(exe, disc, config, env_extra=env)
                    runs.append(dict(boot.state, cpu=boot.counts["report"]["cpu"]))
                translated, interpreted = runs
                self.assertEqual(translated["cpu"], interpreted["cpu"])
                self.assertEqual(translated["cycle"], interpreted["cycle"])
                self.assertTrue(translated["ram"] == interpreted["ram"], "RAM differs")


@unittest.skipUnless(PIC_GAME and PLAIN and PIC_ROOT and PIC_ELF, "needs the translated pictures game")
class PicturesTranslatedAsTheReadmeSays(unittest.TestCase):
    """A program with thousands of pointers into its picture data (a table
    of 3000 and 300 built in its code), generated from its disc with a
    game.toml that names no discovery mode, built into the product and run
    with --game: only its code is translated, all of it, and the run gives
    the interpreter's output."""

    def test_only_code_is_translated_and_the_run_gives_the_interpreters_output(self):
        lo, hi = text_section(PIC_ELF)
        with open(os.path.join(PIC_ROOT, "generated", "SLUS_123.45_dispatch.c")) as f:
            keys = [int(k, 16) for k in re.findall(r"\{0x([0-9A-F]{8})ull, ", f.read())]
        self.assertTrue(keys)
        self.assertEqual([hex(k) for k in keys if not lo & 0x1FFFFFFF <= k < hi & 0x1FFFFFFF], [])
        disc = os.path.join(PIC_ROOT, "game.cue")
        config = ["--game", os.path.join(PIC_ROOT, "game.toml")]
        out, interpreted = boot(PIC_GAME, disc, config)
        translated = boot.counts["report"]["work"]
        self.assertIn("kestrelix: translated game SLUS_123.45 active", out)
        self.assertIn("tty: table: 3000 pointers, sum ", out)
        self.assertEqual(interpreted, [], out)
        # The same disc and game.toml with the game's code forced into the
        # interpreter, and on the product without the module.
        for what, exe, env in (("forced", PIC_GAME, {"PSX_FORCE_INTERP": "1"}), ("plain", PLAIN, {})):
            with self.subTest(what):
                other, interpreted = boot(exe, disc, config, env_extra=env)
                self.assertEqual(tty(other), tty(out))
                self.assertGreater(sum(e["insns"] for e in interpreted), 0)
                work = boot.counts["report"]["work"]
                self.assertGreater(work["interpreted_insns"], translated["interpreted_insns"])


@unittest.skipUnless(PLAIN and NOWHERE and shutil.which("genisoimage"), "needs the guest program and genisoimage")
class JumpToWhereNoCodeRuns(unittest.TestCase):
    def test_the_run_stops_with_a_failure_status(self):
        with tempfile.TemporaryDirectory() as d:
            cue = make_disc(NOWHERE, d)["cue"]
            cases = [
                # By default the run stops at once, saying what to do.
                ({}, "FAIL-FAST unknown dispatch: addr=0xBFC7FF00",
                 "list it in the seeds file named by game.toml's [recompiler] seeds (none yet)"),
                # Survived, the game stops there: not a completed run.
                ({"PSX_FAIL_FAST_UNKNOWN_DISPATCH": "0"}, "execution stopped after 1 jump(s) to where no code could run",
                 "see psx_last_run_report.json"),
            ]
            for env, first, second in cases:
                with self.subTest(env=env):
                    run = dict(os.environ, **env)
                    for name in ("PSX_HEADLESS", "DISPLAY", "WAYLAND_DISPLAY", "PSX_EXIT_HALT"):
                        run.pop(name, None)
                    r = subprocess.run([PLAIN, "--headless", "--verbose", "--disc", cue, "--memcard-dir", d], cwd=d, env=run,
                                       stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)
                    out = r.stdout.decode(errors="replace")
                    self.assertNotEqual(r.returncode, 0, out)
                    self.assertIn("tty: before the jump", out)
                    self.assertNotIn("execution completed", out)
                    self.assertIn(first, out)
                    self.assertIn(second, out)


if __name__ == "__main__":
    unittest.main()
