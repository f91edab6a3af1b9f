"""The game command line: translate a game's disc into C sources under the
project root, and rebuild the product with them.

  kestrelix_cli.py generate --project-root DIR --config game.toml --disc IMAGE
                            [--bios FILE] [--gen-marker NAME] [--json-progress]
  kestrelix_cli.py rebuild --project-root DIR --config game.toml --build-dir DIR
                           --target NAME --exe-basename NAME [--disc IMAGE]
                           [--no-pgo | --force-pgo] [--pgo-video]
                           [--prune-after build-intermediates] [--json-progress]

With --json-progress every line on standard output is one compact JSON
record: {"event":"phase","phase":...,"message":...,"pct":0.4},
{"event":"log","message":...}, {"event":"error","message":...} and, at the
end of a successful run, {"event":"result",...}. String members are written
with no space after the colon, as the launcher finds them by plain search.

Exit status: 0 done; 3 the disc is not one of the known dumps listed in
the configuration's [prepare_disc]; 2 any other failure, after an error
record (or an "error: ..." line without --json-progress).
"""
import argparse
import json
import os
import subprocess
import sys

from . import disc as D
from . import image as I
from . import module as M
from . import profile as P
from . import ws_sites as W
from .__main__ import find_functions

EXIT_FAILED = 2
EXIT_WRONG_DUMP = 3
CHUNKS = 4


class Failure(Exception):
    def __init__(self, message, code=EXIT_FAILED):
        super().__init__(message)
        self.code = code


class Progress:
    def __init__(self, json_lines, out=None):
        self.json = json_lines
        self.out = out or sys.stdout

    def _emit(self, record, plain):
        if self.json:
            line = json.dumps(record, separators=(",", ":"), ensure_ascii=False)
        else:
            line = plain
        self.out.write(line + "\n")
        self.out.flush()

    def phase(self, phase, message, pct):
        self._emit({"event": "phase", "phase": phase, "message": message, "pct": round(pct, 3)},
                   "[%3d%%] %s" % (int(pct * 100), message))

    def log(self, message):
        self._emit({"event": "log", "message": message}, message)

    def error(self, message):
        self._emit({"event": "error", "message": message}, "error: " + message)

    def result(self, **members):
        members = dict({"event": "result"}, **members)
        self._emit(members, "done: " + ", ".join("%s=%s" % kv for kv in members.items() if kv[0] != "event"))


# The known dumps: parallel lists in [prepare_disc], one entry per revision.
_KNOWN = (("known_sizes", "size"), ("known_crc32", "crc32"), ("known_md5", "md5"), ("known_sha1", "sha1"))


def _known_lists(config_path, table):
    out = {}
    for key, field in _KNOWN:
        v = table.get(key, [])
        if not isinstance(v, list):
            raise Failure("%s: [prepare_disc].%s must be a list" % (config_path, key))
        if field == "size":
            if not all(isinstance(x, int) and not isinstance(x, bool) and x >= 0 for x in v):
                raise Failure("%s: [prepare_disc].%s must hold byte counts" % (config_path, key))
        else:
            if not all(isinstance(x, str) for x in v):
                raise Failure("%s: [prepare_disc].%s must hold hex strings" % (config_path, key))
            v = [x.strip().lower() for x in v]
        out[field] = v
    return out


def verify_disc(config_path, root, disc_path):
    """Raises Failure (exit 3) unless the image is one of the known dumps.
    Every listed field must match, and the fields that match must all match
    the same revision (else an image stitched from two dumps could pass)."""
    known = _known_lists(config_path, root.get("prepare_disc", {}) if isinstance(root.get("prepare_disc"), dict) else {})
    if not any(known.values()):
        raise Failure("`game.toml` declares no values in `[prepare_disc] known_*`")
    try:
        d = D.digests(D.resolve_image(disc_path))
    except D.DiscError as e:
        raise Failure(str(e))
    for field, values in known.items():
        if values and d[field] not in values:
            raise Failure("%s does not match the known dumps of this game (%s %s)"
                          % (disc_path, field, d[field]), EXIT_WRONG_DUMP)
    lengths = {len(v) for v in known.values() if v}
    if len(lengths) == 1 and lengths != {1}:
        n = lengths.pop()
        if not any(all(not v or v[w] == d[f] for f, v in known.items()) for w in range(n)):
            raise Failure("%s: its size and digests belong to different revisions of this game" % disc_path,
                          EXIT_WRONG_DUMP)


def _read_config(path):
    if not os.path.isfile(path):
        raise Failure("config file not found: %s" % path)
    try:
        return P._read_toml(path), P.load_profile(path, game=True)
    except P.ProfileError as e:
        raise Failure(str(e))


def generate(args, progress):
    root_dir = os.path.abspath(args.project_root)
    if not os.path.isdir(root_dir):
        raise Failure("project root is not a folder: %s" % args.project_root)
    progress.phase("verify", "Checking the disc against the known dumps", 0.05)
    table, prof = _read_config(args.config)
    verify_disc(args.config, table, args.disc)
    if args.bios:
        # The BIOS module is built by its own step; the game's code does
        # not depend on the image, only the product's BIOS backend does.
        progress.log("BIOS for this build: %s" % args.bios)

    progress.phase("read", "Reading the boot executable", 0.15)
    try:
        disc = D.Disc(args.disc)
        try:
            exe_name, exe_bytes = D.boot_executable(disc)
        finally:
            disc.close()
        img = I.exe_image(exe_bytes, exe_name)
    except (D.DiscError, I.ImageError) as e:
        raise Failure(str(e))
    progress.log("boot executable %s: %d bytes at 0x%08X, entry 0x%08X"
                 % (exe_name, len(img.data), img.windows[0].run_base, img.entry_pc))

    # The game dispatch source: the name the launcher looks for, else the
    # boot executable's name.
    dispatch_name = exe_name + "_dispatch.c"
    if args.gen_marker:
        dispatch_name = os.path.basename(args.gen_marker.replace("\\", "/"))
        if not dispatch_name:
            raise Failure("--gen-marker names no file: %s" % args.gen_marker)

    progress.phase("translate", "Finding and translating the code", 0.3)
    try:
        finder = find_functions(img, prof, prof.discovery)
        stem = prof.out_stem or exe_name
        opts = M.ModuleOptions(_c_ident(stem), prof.id, False)
        opts.identity = img.identity()
        opts.game_dispatch = dispatch_name
        opts.exe_name = exe_name
        opts.ws_sites = W.from_config(table)
        mod = M.Module(img, finder.functions, finder.failed, opts)
        files = mod.files(CHUNKS, exe_name)
    except (P.ProfileError, I.ImageError, OSError, KeyError) as e:
        raise Failure(str(e))

    progress.phase("write", "Writing the C sources", 0.85)
    out_dir = os.path.join(root_dir, "generated")
    sources = sorted(n for n in files if not n.endswith(".h"))
    files[MANIFEST] = _manifest_text(exe_name, sources)
    try:
        stale = _listed_sources(os.path.join(out_dir, MANIFEST))
        M.write_files(files, out_dir)
        # Sources an earlier generate listed and this one did not write.
        for name in stale:
            if name not in files and os.path.basename(name) == name:
                try:
                    os.remove(os.path.join(out_dir, name))
                except FileNotFoundError:
                    pass
    except OSError as e:
        raise Failure("cannot write the sources into %s: %s" % (out_dir, e.strerror or e))
    progress.log("%d functions, %d entries, %d places left to the interpreter"
                 % (len(mod.functions), len(mod.entries), len(finder.failed)))
    progress.phase("done", "Generated %s" % out_dir, 1.0)
    progress.result(out_dir=out_dir, boot_exe=exe_name)


def _c_ident(text):
    out = "".join(c if c.isalnum() or c == "_" else "_" for c in text)
    return out if out and not out[0].isdigit() else "g_" + out


# The list of the game module's sources that the product build includes
# (CMake variable KX_GAME_DIR names the folder holding it).
MANIFEST = "kestrelix_game.cmake"


def _cmake_text(text):
    return '"%s"' % "".join("\\" + c if c in '\\"$;' else c for c in text)


def _manifest_text(exe_name, sources):
    lines = ["# Generated by kestrelix_cli.py generate: the translated game's sources.",
             "set(KX_GAME_EXE_NAME %s)" % _cmake_text(exe_name),
             "set(KX_GAME_SOURCES"]
    lines += ['  "${CMAKE_CURRENT_LIST_DIR}/%s"' % _cmake_text(s)[1:-1] for s in sources]
    lines.append(")")
    return "\n".join(lines) + "\n"


def _listed_sources(manifest):
    """The file names an existing manifest lists (none when there is none)."""
    try:
        with open(manifest, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError):
        return []
    prefix = '"${CMAKE_CURRENT_LIST_DIR}/'
    return [line.strip()[len(prefix):-1] for line in text.splitlines()
            if line.strip().startswith(prefix) and line.strip().endswith('"')]


def _run_tool(argv, progress, what):
    """Runs one build tool (an argument vector, never a shell line) and
    passes its lines on as log records."""
    try:
        child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL)
    except OSError as e:
        raise Failure("cannot start %s: %s" % (argv[0], e.strerror or e))
    tail = ""
    for raw in child.stdout:
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        if line:
            tail = line
            progress.log(line)
    code = child.wait()
    if code != 0:
        raise Failure("%s failed (status %d): %s" % (what, code, tail) if tail else "%s failed (status %d)" % (what, code))


def rebuild(args, progress):
    root_dir = os.path.abspath(args.project_root)
    if not os.path.isfile(args.config):
        raise Failure("config file not found: %s" % args.config)
    if not os.path.isfile(os.path.join(root_dir, "CMakeLists.txt")):
        raise Failure("no CMakeLists.txt in the project root %s" % root_dir)
    if args.force_pgo or args.pgo_video:
        raise Failure("profile-guided optimisation is not available in this build pipeline")
    if args.prune_after not in (None, "build-intermediates"):
        raise Failure("--prune-after takes build-intermediates, not %s" % args.prune_after)
    build_dir = os.path.abspath(args.build_dir)
    progress.phase("configure", "Configuring (cmake)", 0.1)
    configure = ["cmake", "-S", root_dir, "-B", build_dir]
    if not os.path.isfile(os.path.join(build_dir, "CMakeCache.txt")):
        configure += ["-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"]
    # The game module that generate wrote is compiled into the product.
    game_dir = os.path.join(root_dir, "generated")
    if os.path.isfile(os.path.join(game_dir, MANIFEST)):
        configure.append("-DKX_GAME_DIR=" + game_dir)
        progress.log("game module: %s" % game_dir)
    else:
        # Also drops a folder an earlier rebuild handed over.
        configure.append("-DKX_GAME_DIR=")
        progress.log("no generated game sources in %s: building without a game module" % game_dir)
    _run_tool(configure, progress, "cmake configure")
    progress.phase("build", "Building %s" % args.target, 0.3)
    _run_tool(["cmake", "--build", build_dir, "--target", args.target], progress, "cmake build")
    exe = os.path.join(build_dir, args.exe_basename)
    if not os.path.isfile(exe):
        raise Failure("the build finished but left no %s" % exe)
    if args.prune_after:
        # Object files stay: the next rebuild recompiles only what changed.
        progress.log("build intermediates kept for incremental rebuilds")
    progress.phase("done", "Built %s" % exe, 1.0)
    progress.result(exe=exe)


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Failure(message)


def parser():
    ap = _Parser(prog="kestrelix_cli.py", description="Translate a game's disc and rebuild the product.")
    sub = ap.add_subparsers(dest="command", required=True)
    g = sub.add_parser("generate")
    g.add_argument("--project-root", required=True)
    g.add_argument("--config", required=True)
    g.add_argument("--disc", required=True)
    g.add_argument("--bios")
    g.add_argument("--gen-marker")
    g.add_argument("--json-progress", action="store_true")
    r = sub.add_parser("rebuild")
    r.add_argument("--project-root", required=True)
    r.add_argument("--config", required=True)
    r.add_argument("--build-dir", required=True)
    r.add_argument("--target", required=True)
    r.add_argument("--exe-basename", required=True)
    r.add_argument("--disc")
    r.add_argument("--no-pgo", action="store_true")
    r.add_argument("--force-pgo", action="store_true")
    r.add_argument("--pgo-video", action="store_true")
    r.add_argument("--prune-after")
    r.add_argument("--json-progress", action="store_true")
    return ap


def main(argv=None, out=None):
    argv = sys.argv[1:] if argv is None else argv
    progress = Progress("--json-progress" in argv, out)
    try:
        args = parser().parse_args(argv)
        if args.command == "generate":
            generate(args, progress)
        else:
            rebuild(args, progress)
    except Failure as e:
        progress.error(str(e))
        return e.code
    except Exception as e:  # a fault of the generator itself: still one error line
        progress.error("internal error: %s: %s" % (type(e).__name__, e))
        return EXIT_FAILED
    return 0
