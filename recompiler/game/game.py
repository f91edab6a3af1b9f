"""The game command line: translate a game's disc into C sources under the
project root, and rebuild the product with them.

  kestrelix_cli.py generate --project-root DIR --config game.toml --disc IMAGE
                            [--bios FILE] [--gen-marker NAME] [--json-progress]
  kestrelix_cli.py rebuild --project-root DIR --config game.toml --build-dir DIR
                           --target NAME --exe-basename NAME [--disc IMAGE]
                           [--no-pgo | --force-pgo --pgo-video [--pgo-seconds N]]
                           [--prune-after build-intermediates] [--jobs N] [--json-progress]

rebuild runs at most --jobs compile jobs at once (default: the processors
this process may run on). A build folder it creates builds no test suites
or benchmarks.

rebuild --force-pgo (FMV optimisation) builds the product with gcc's
profile-guided optimisation: an instrumented build, a training run of it
headless on --disc (until it ends, at most --pgo-seconds, default 60), and a
build with that profile. The profile is kept in the build folder's
pgo-profile/; a plain rebuild drops it again.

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
import os
import shlex
import shutil
import subprocess
import sys
import threading
import time

from ..codegen import module as M
from ..codegen import ws_sites as W
from ..inputs import disc as D
from ..inputs import image as I
from ..inputs import profile as P
from ..__main__ import entry_outside_image, find_functions
from .progress import EXIT_FAILED, EXIT_WRONG_DUMP, Failure, PassProgress, Progress, handle_stop

CHUNKS = 4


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


def verify_disc(config_path, root, disc_path, project_root=None):
    """Raises Failure (exit 3) unless the image is one of the known dumps.
    Every listed field must match, and the fields that match must all match
    the same revision (else an image stitched from two dumps could pass)."""
    known = _known_lists(config_path, root.get("prepare_disc", {}) if isinstance(root.get("prepare_disc"), dict) else {})
    if not any(known.values()):
        raise Failure("`game.toml` declares no values in `[prepare_disc] known_*`")
    try:
        d = D.digests(D.resolve_image(disc_path), project_root)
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
    verify_disc(args.config, table, args.disc, root_dir)
    if args.bios:
        # The BIOS module is built by its own step; the game's code does
        # not depend on the image, only the product's BIOS backend does.
        progress.log("BIOS for this build: %s" % args.bios)

    progress.phase("read", "Reading the boot executable", 0.15)
    try:
        disc = D.Disc(args.disc, root_dir)
        try:
            exe_name, exe_bytes = D.boot_executable(disc)
        finally:
            disc.close()
        exe_bytes = check_boot_executable(exe_name, exe_bytes)
        img = I.exe_image(exe_bytes, exe_name)
    except (D.DiscError, I.ImageError) as e:
        raise Failure(str(e))
    except ValueError as e:
        raise Failure("%s: %s" % (args.disc, e))
    progress.log("boot executable %s: %d bytes at 0x%08X, entry 0x%08X"
                 % (exe_name, len(img.data), img.windows[0].run_base, img.entry_pc))

    # The game dispatch source: the name the launcher looks for, else the
    # boot executable's name.
    dispatch_name = exe_name + "_dispatch.c"
    if args.gen_marker:
        dispatch_name = os.path.basename(args.gen_marker.replace("\\", "/"))
        if not dispatch_name:
            raise Failure("--gen-marker names no file: %s" % args.gen_marker)

    progress.phase("translate", "Finding and translating the code (%s discovery)" % prof.discovery, 0.3)
    outside = entry_outside_image(img)
    if outside:
        progress.log(outside)
    try:
        finder = find_functions(img, prof, prof.discovery, PassProgress(progress, "translate", 0.3, 0.7))
        stem = prof.out_stem or exe_name
        opts = M.ModuleOptions(_c_ident(stem), prof.id, False)
        opts.identity = img.identity()
        opts.game_dispatch = dispatch_name
        opts.exe_name = exe_name
        opts.ws_sites = W.from_config(table)
        mod = M.Module(img, finder.functions, finder.failed, opts)
        files = mod.files(CHUNKS, exe_name, PassProgress(progress, "translate", 0.7, 0.85))
    except (P.ProfileError, I.ImageError) as e:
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


# Main RAM that a boot executable's text may occupy: above the kernel's
# 64 KiB, below the end of the console's 2 MiB.
USER_RAM = (0x10000, 0x200000)


def _in_main_ram(addr):
    return (addr >> 29) in (0, 4, 5) and (addr & 0x1F800000) == 0


def check_boot_executable(name, data):
    """The checks the runtime makes before it boots the disc (its boot check
    and its PS-X EXE reader), so that a game is not translated that will not
    run. Returns the executable as the BIOS loads it (the header's text
    size, whatever follows is not loaded); raises ValueError with the
    runtime's words."""
    if len(data) < 0x800 or data[:8] != b"PS-X EXE":
        raise ValueError("%s: damaged executable: Invalid magic identifier. Expected 'PS-X EXE', got '%s'"
                         % (name, data[:8].decode("latin-1")))
    entry, load, size = (int.from_bytes(data[o:o + 4], "little") for o in (0x10, 0x18, 0x1C))
    start = load & 0x1FFFFFFF
    if start < USER_RAM[0] or start >= USER_RAM[1] or size > USER_RAM[1] - start:
        raise ValueError("%s: load range 0x%08X..0x%08X does not fit RAM (0x80010000..0x80200000)"
                         % (name, load, (load + size) & 0xFFFFFFFF))
    data = data[:0x800 + size]
    why = None
    if not _in_main_ram(load):
        why = "Invalid load address 0x%08X. Must be in main RAM" % load
    elif size == 0:
        why = "Invalid file size: 0 bytes"
    elif not _in_main_ram(entry):
        why = "Invalid entry point 0x%08X. Must be in main RAM (KUSEG, KSEG0 or KSEG1)" % entry
    elif entry & 3:
        why = "Invalid entry point 0x%08X. Must be word-aligned" % entry
    elif entry >> 29 != load >> 29:
        why = ("Entry point 0x%08X and load address 0x%08X are in different segments; an image has one "
               "link segment" % (entry, load))
    elif len(data) != 0x800 + size:
        why = "File size mismatch: header specifies %d bytes total (2048 + %d), got %d" % (0x800 + size, size,
                                                                                          len(data))
    else:
        bss, bss_size = (int.from_bytes(data[o:o + 4], "little") for o in (0x28, 0x2C))
        b, c, e = bss & 0x1FFFFFFF, start, (load + size) & 0x1FFFFFFF
        if bss_size and b < e:
            if b < c:
                why = "BSS section [0x%08X, 0x%08X) begins before code [0x%08X, 0x%08X)" % (
                    bss, bss + bss_size, load, load + size)
            elif any(data[0x800 + b - c:]):
                why = "BSS section [0x%08X, 0x%08X) overlaps non-zero code/data [0x%08X, 0x%08X)" % (
                    bss, bss + bss_size, load, load + size)
    if why:
        raise ValueError("%s: damaged executable: %s" % (name, why))
    return data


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
    try:
        for raw in child.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if line:
                tail = line
                progress.log(line)
    except BaseException:
        # Stopped ourselves: the tool goes too.
        child.terminate()
        child.wait()
        raise
    code = child.wait()
    if code != 0:
        raise Failure("%s failed (status %d): %s" % (what, code, tail) if tail else "%s failed (status %d)" % (what, code))


# Profile-guided optimisation (gcc): the flags added to the build folder's
# compile and link flags for each stage, and where the profile is kept.
PGO_PROFILE = "pgo-profile"
PGO_RUN = "pgo-run"
_COMPILE_FLAGS = ("CMAKE_C_FLAGS", "CMAKE_CXX_FLAGS")
_LINK_FLAGS = ("CMAKE_EXE_LINKER_FLAGS", "CMAKE_SHARED_LINKER_FLAGS", "CMAKE_MODULE_LINKER_FLAGS")
# The training run's output forwarded as log records, at most.
TRAINING_LINES = 100


def _pgo_flags(build_dir, stage):
    """Our flags for one stage ("generate" or "use"); the folder is quoted
    for the shell that the build tool runs compile lines through."""
    folder = shlex.quote(os.path.join(build_dir, PGO_PROFILE))
    if stage == "generate":
        return "-fprofile-generate=%s -fprofile-update=prefer-atomic" % folder
    return "-fprofile-use=%s -fprofile-partial-training -Wno-missing-profile" % folder


def _cache_values(build_dir, names):
    values = {}
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            for line in f:
                key, _, value = line.rstrip("\r\n").partition("=")
                name = key.split(":")[0]
                if name in names:
                    values[name] = value
    except OSError:
        pass
    return values


def _flag_args(build_dir, stage):
    """-D arguments that set the compile and link flags to the folder's own
    ones plus the stage's (stage None: without ours, as a plain build)."""
    names = _COMPILE_FLAGS + _LINK_FLAGS
    values = _cache_values(build_dir, names)
    ours = [_pgo_flags(build_dir, s) for s in ("generate", "use")]
    args = []
    for name in names:
        value = values.get(name, "")
        for flags in ours:
            value = value.replace(" " + flags, "").replace(flags, "")
        if stage is not None:
            value = (value + " " + _pgo_flags(build_dir, stage)).strip()
        elif name not in values or values[name] == value:
            continue  # nothing of ours to take out
        args.append("-D%s=%s" % (name, value))
    return args


def _compilers_are_gcc(build_dir):
    """True when every compiler the folder was configured with is GCC."""
    found = False
    files = os.path.join(build_dir, "CMakeFiles")
    try:
        versions = [os.path.join(files, d) for d in os.listdir(files) if d[:1].isdigit()]
    except OSError:
        return False
    for folder in versions:
        for name in ("CMakeCCompiler.cmake", "CMakeCXXCompiler.cmake"):
            try:
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                continue
            for line in text.splitlines():
                if line.startswith("set(CMAKE_C_COMPILER_ID ") or line.startswith("set(CMAKE_CXX_COMPILER_ID "):
                    found = True
                    if line.split(None, 1)[1] != '"GNU")':
                        return False
    return found


class _Plan:
    """One rebuild's fixed inputs."""

    def __init__(self, args, root_dir, build_dir, progress):
        self.args, self.root_dir, self.build_dir, self.progress = args, root_dir, build_dir, progress
        self.exe = os.path.join(build_dir, args.exe_basename)

    def configure(self, extra=()):
        configure = ["cmake", "-S", self.root_dir, "-B", self.build_dir]
        if not os.path.isfile(os.path.join(self.build_dir, "CMakeCache.txt")):
            # A folder of its own for the product: no test suites or
            # benchmarks to configure (a folder that has them keeps them).
            configure += ["-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DKX_BUILD_TESTS=OFF",
                          "-DKX_BUILD_BENCH=OFF"]
        # The game module that generate wrote is compiled into the product.
        game_dir = os.path.join(self.root_dir, "generated")
        if os.path.isfile(os.path.join(game_dir, MANIFEST)):
            configure.append("-DKX_GAME_DIR=" + game_dir)
        else:
            # Also drops a folder an earlier rebuild handed over.
            configure.append("-DKX_GAME_DIR=")
        _run_tool(configure + list(extra), self.progress, "cmake configure")

    def build(self):
        _run_tool(["cmake", "--build", self.build_dir, "--target", self.args.target, "--parallel", str(self.args.jobs)],
                  self.progress, "cmake build")
        if not os.path.isfile(self.exe):
            raise Failure("the build finished but left no %s" % self.exe)


def rebuild(args, progress):
    root_dir = os.path.abspath(args.project_root)
    # The product the build makes reads this game.toml: a file it would
    # refuse is refused before anything is built.
    _read_config(args.config)
    if not os.path.isfile(os.path.join(root_dir, "CMakeLists.txt")):
        raise Failure("no CMakeLists.txt in the project root %s" % root_dir)
    pgo = args.force_pgo or args.pgo_video
    if pgo and args.no_pgo:
        raise Failure("--no-pgo and --force-pgo ask for opposite builds")
    if args.prune_after not in (None, "build-intermediates"):
        raise Failure("--prune-after takes build-intermediates, not %s" % args.prune_after)
    if pgo and not (args.disc and os.path.isfile(args.disc)):
        raise Failure("FMV optimisation needs a playable disc image (--disc): %s" % (args.disc or "none given"))
    if args.pgo_seconds <= 0:
        raise Failure("--pgo-seconds must be above 0, not %g" % args.pgo_seconds)
    if args.jobs is None:
        args.jobs = default_jobs()
    if args.jobs < 1:
        raise Failure("--jobs must be 1 or more, not %d" % args.jobs)
    plan = _Plan(args, root_dir, os.path.abspath(args.build_dir), progress)
    game_dir = os.path.join(root_dir, "generated")
    if os.path.isfile(os.path.join(game_dir, MANIFEST)):
        progress.log("game module: %s" % game_dir)
    else:
        progress.log("no generated game sources in %s: building without a game module" % game_dir)
    if pgo:
        _rebuild_pgo(plan)
    else:
        progress.phase("configure", "Configuring (cmake)", 0.1)
        # A folder an earlier FMV optimisation left drops its profile flags.
        plan.configure(_flag_args(plan.build_dir, None))
        progress.phase("build", "Building %s" % args.target, 0.3)
        plan.build()
    if args.prune_after:
        # Object files stay: the next rebuild recompiles only what changed.
        progress.log("build intermediates kept for incremental rebuilds")
    progress.phase("done", "Built %s" % plan.exe, 1.0)
    progress.result(exe=plan.exe)


def _rebuild_pgo(plan):
    """Instrumented build, a bounded training run on the disc, optimised
    build. When a stage fails the folder goes back to a plain build, so the
    product stays usable, and the failure is reported."""
    progress, build_dir = plan.progress, plan.build_dir
    progress.phase("configure", "Configuring (cmake)", 0.05)
    plan.configure(_flag_args(build_dir, None))
    if not _compilers_are_gcc(build_dir):
        raise Failure("profile-guided optimisation needs GCC; %s is configured with another compiler" % build_dir)
    try:
        progress.phase("pgo-instrument", "Building the instrumented %s" % plan.args.target, 0.1)
        plan.configure(_flag_args(build_dir, "generate"))
        plan.build()
        profile = os.path.join(build_dir, PGO_PROFILE)
        shutil.rmtree(profile, ignore_errors=True)
        os.makedirs(profile, exist_ok=True)
        _training_run(plan, profile)
        progress.phase("pgo-optimise", "Building %s with the profile" % plan.args.target, 0.7)
        plan.configure(_flag_args(build_dir, "use"))
        plan.build()
    except (Failure, OSError) as e:
        why = str(e) if isinstance(e, Failure) else "%s: %s" % (e.filename or "", e.strerror or e)
        progress.phase("pgo-restore", "FMV optimisation failed; restoring the plain build", 0.8)
        try:
            plan.configure(_flag_args(build_dir, None))
            plan.build()
        except Failure as again:
            raise Failure("FMV optimisation failed: %s; the plain build failed too: %s" % (why, again))
        raise Failure("FMV optimisation failed: %s; the plain build %s is ready" % (why, plan.exe))


def _training_run(plan, profile):
    """Runs the instrumented product headless on the disc until it ends or
    for --pgo-seconds, then asks it to stop (SIGTERM: the program exits
    normally, which writes the profile)."""
    progress, seconds = plan.progress, plan.args.pgo_seconds
    folder = os.path.join(plan.build_dir, PGO_RUN)
    os.makedirs(folder, exist_ok=True)
    argv = [plan.exe, "--headless", "--game", os.path.abspath(plan.args.config),
            "--disc", os.path.abspath(plan.args.disc)]
    progress.phase("pgo-train", "Training run on %s (up to %g s)" % (plan.args.disc, seconds), 0.45)
    try:
        child = subprocess.Popen(argv, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL)
    except OSError as e:
        raise Failure("cannot start the training run %s: %s" % (plan.exe, e.strerror or e))
    tail = []

    def read():
        shown = 0
        for raw in child.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if not line:
                continue
            tail[:] = [line]
            if shown < TRAINING_LINES:
                progress.log(line)
            elif shown == TRAINING_LINES:
                progress.log("(further output of the training run not shown)")
            shown += 1

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    start = time.monotonic()
    stopped = False
    try:
        while True:
            left = seconds - (time.monotonic() - start)
            if left <= 0:
                break
            try:
                child.wait(timeout=min(left, 5.0))
                break
            except subprocess.TimeoutExpired:
                spent = time.monotonic() - start
                progress.phase("pgo-train", "Training run: %d s of %g s" % (spent, seconds),
                               0.45 + 0.2 * min(spent / seconds, 1.0))
        if child.poll() is None:
            stopped = True
            child.terminate()
            try:
                child.wait(timeout=15)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
                raise Failure("the training run did not stop when asked (killed); it wrote no usable profile")
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        reader.join(timeout=5)
        child.stdout.close()
    code = child.returncode
    last = (": " + tail[-1]) if tail else ""
    if code != 0:
        how = "was ended by signal %d" % -code if code < 0 else "exited with status %d" % code
        raise Failure("the training run %s%s" % (how, last))
    written = [n for _, _, names in os.walk(profile) for n in names if n.endswith(".gcda")]
    if not written:
        raise Failure("the training run wrote no profile data into %s" % profile)
    progress.log("training run %s: %d profile files"
                 % ("stopped after %g s" % seconds if stopped else "ended by itself", len(written)))


def default_jobs():
    """Compile jobs at once: the processors this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Failure(message)


def parser():
    ap = _Parser(prog="kestrelix_cli.py", description="Translate a game's disc and rebuild the product.")
    sub = ap.add_subparsers(dest="command", required=True, metavar="{generate,rebuild}")
    g = sub.add_parser("generate", help="translate the disc's boot executable into the game module's C sources",
                       description="Check the disc against game.toml's known dumps, read its boot executable and "
                                   "write the game module into DIR/generated.")
    g.add_argument("--project-root", required=True, metavar="DIR",
                   help="the project folder; the sources go into DIR/generated")
    g.add_argument("--config", required=True, metavar="FILE", help="the game's game.toml")
    g.add_argument("--disc", required=True, metavar="IMAGE", help="the disc image (.cue, .bin, .iso or .chd)")
    g.add_argument("--bios", metavar="FILE",
                   help="the BIOS image of this build, named in the log (its module is built by its own step)")
    g.add_argument("--gen-marker", metavar="NAME",
                   help="the game dispatch source's file name (default: <boot executable>_dispatch.c)")
    g.add_argument("--json-progress", action="store_true", help="one JSON record a line on standard output")
    r = sub.add_parser("rebuild", help="build the product with the generated game module",
                       description="Configure the build folder with the game module generate wrote and build "
                                   "the target.")
    r.add_argument("--project-root", required=True, metavar="DIR", help="the project folder (its CMakeLists.txt)")
    r.add_argument("--config", required=True, metavar="FILE", help="the game's game.toml, checked before the build")
    r.add_argument("--build-dir", required=True, metavar="DIR", help="the build folder (created when missing)")
    r.add_argument("--target", required=True, metavar="NAME", help="the build target, such as kestrelix-game")
    r.add_argument("--exe-basename", required=True, metavar="NAME", help="the file the target leaves in --build-dir")
    r.add_argument("--disc", metavar="IMAGE", help="the disc the FMV optimisation's training run plays")
    r.add_argument("--no-pgo", action="store_true", help="a plain build (drops an earlier FMV optimisation's flags)")
    r.add_argument("--force-pgo", action="store_true",
                   help="FMV optimisation: instrumented build, training run on --disc, optimised build")
    r.add_argument("--pgo-video", action="store_true", help="the same as --force-pgo")
    r.add_argument("--prune-after", metavar="build-intermediates",
                   help="accepted for the launcher; object files stay for incremental rebuilds")
    r.add_argument("--pgo-seconds", type=float, default=60.0, metavar="N",
                   help="longest training run in seconds (default 60)")
    r.add_argument("--jobs", type=int, metavar="N", help="compile jobs at once (default: the processors at hand)")
    r.add_argument("--json-progress", action="store_true", help="one JSON record a line on standard output")
    return ap


def main(argv=None, out=None):
    argv = sys.argv[1:] if argv is None else argv
    progress = Progress("--json-progress" in argv, out)
    handle_stop()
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
