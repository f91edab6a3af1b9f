"""A translated game run as a player runs it: the disc made from the mixed
guest program, translated by the game command line and compiled into the
product beside the BIOS module, booted headless. The program's console
lines must equal the natively built program's, and no code of its text may
have run in the interpreter. The same disc on the product without the game
module shows that the count does see interpreted text."""
import json
import os
import socket
import subprocess
import tempfile
import time
import unittest

GAME = os.environ.get("KX_TRANSLATED_GAME_EXE")
PLAIN = os.environ.get("KX_PLAIN_GAME_EXE")
DISC = os.environ.get("KX_TRANSLATED_GAME_DISC")
NATIVE = os.environ.get("KX_NATIVE_MIXED_EXE")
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


def boot(exe, disc):
    """Boots the disc headless until the guest's exit halts the run; returns
    the output and the interpreter's per-entry records inside the program's
    text, read from the halted program's debug server."""
    port = free_port()
    env = dict(os.environ, PSX_EXIT_HALT="1")
    for name in ("PSX_HEADLESS", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    with tempfile.TemporaryDirectory() as cwd:
        child = subprocess.Popen([exe, "--headless", "--disc", disc, "--debug-port", str(port)], cwd=cwd, env=env,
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
            ask(port, {"cmd": "quit", "id": 2})
            child.wait(timeout=30)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
            child.stdout.close()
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

        # Without the game module the same text runs in the interpreter.
        out, interpreted = boot(PLAIN, DISC)
        self.assertNotIn("translated game", out)
        self.assertEqual(tty(out), expected, out)
        self.assertGreater(sum(e["insns"] for e in interpreted), 0)


if __name__ == "__main__":
    unittest.main()
