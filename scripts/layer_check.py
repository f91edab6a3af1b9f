#!/usr/bin/env python3
"""Checks that the machine's libraries use nothing of the layers above them.

The program is built in floors (docs/ARCHITECTURE.md, "Layers"): the machine
(config, core, gpu with the MDEC, gte, cdrom, sound, input) at the bottom,
then the machine's services (state, modules, debug), then the enhancements
and the mod runtime (hdtex, framegen, render_gl, modhost, mods), and on top
the host (with its input library and the SDL loader) and the launcher. Where
the machine must let an upper floor act, it owns a hook the upper floor
registers; it never calls up.

Two checks, on a built tree (default: build):
- the libraries: every symbol a machine library (libkx_<name>.a) leaves
  undefined is looked up among the symbols the other libraries define (nm);
  one an upper floor defines is an upward use, and so is any SDL function;
- the sources: no file under a machine folder includes a header of an upper
  floor's folder, or SDL's.
With --report it also lists the upward uses between the upper floors (for
information: only the machine's are checked). Exits 1 on an upward use that
is not on the list of known ones below.

  scripts/layer_check.py [build-dir] [--report]
"""
import collections
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Floors, bottom first: the libraries (without kx_) and the source folders.
FLOORS = [
    ("the machine", ["config", "core", "gpu", "gte", "cdrom", "sound", "input"]),
    ("the machine's services", ["state", "modules", "debug"]),
    ("enhancements and mod runtime", ["hdtex", "framegen", "render_gl", "modhost", "mods"]),
    ("host, launcher and SDL", ["host", "host_input", "launcher", "sdl"]),
]
FLOOR_OF = {lib: n for n, (_, libs) in enumerate(FLOORS) for lib in libs}
MACHINE = FLOORS[0][1]
# Source folder of each upper library (the host's two own libraries sit
# under host/).
FOLDER_OF = {lib: lib for lib in FLOOR_OF}
FOLDER_OF.update({"host_input": "host", "sdl": "host"})
UPPER_FOLDERS = sorted({FOLDER_OF[l] for l in FLOOR_OF if FLOOR_OF[l] > 0})

# kx_late (host/late/) is in no floor: it stands for outside libraries
# loaded on first use (the disc codecs for cdrom), as those libraries stood
# before.
# Upward uses allowed for now: (machine library, upper library) -> the most
# symbols the edge may take, and the machine sources that may include an
# upper header. Both are empty: the machine uses nothing above it. An entry
# here is reported as "remaining"; anything else fails.
KNOWN_EDGES = {}
KNOWN_INCLUDES = set()

SOURCE_EXT = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".S")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def nm(args, archive):
    out = subprocess.run(["nm", "-C", *args, archive], capture_output=True, text=True, check=True).stdout
    return out.splitlines()


def library_uses(build):
    """(user, owner) -> symbols, over every library of the tree but the tests'."""
    libs = {}
    # The walk follows no links: the build tree links back to the source
    # tree (the overlay toolchain's kestrelix-game), which holds the build
    # trees, and a walk through that link would go round for ever.
    archives = []
    for dirpath, _, files in os.walk(build):
        archives += [os.path.join(dirpath, f) for f in files if f.startswith("libkx_") and f.endswith(".a")]
    for path in sorted(archives):
        if os.sep + "tests" + os.sep in path:
            continue
        libs.setdefault(os.path.basename(path)[len("libkx_"):-2], path)
    owner, undefined = {}, {}
    for name, path in sorted(libs.items()):
        for line in nm(["--defined-only", "-g"], path):
            f = line.split(" ", 2)
            if len(f) == 3 and f[1] in "TDBRVWu":
                owner.setdefault(f[2], name)
        undefined[name] = {l.strip()[2:] for l in nm(["-u"], path) if l.strip().startswith("U ")}
    uses = collections.defaultdict(set)
    for name, symbols in undefined.items():
        for s in symbols:
            o = owner.get(s)
            # SDL's functions count as the SDL floor's even where the SDL
            # loader is no archive of the tree (systems that link SDL itself).
            if o is None and re.match(r"SDL_[A-Za-z0-9_]+$", s):
                o = "sdl"
            if o is not None and o != name:
                uses[(name, o)].add(s)
    return libs, uses


def upper_includes():
    """(machine source, included header) for every upper-floor or SDL include."""
    found = []
    for folder in MACHINE:
        for dirpath, _, files in os.walk(os.path.join(ROOT, folder)):
            for f in sorted(files):
                if not f.endswith(SOURCE_EXT):
                    continue
                path = os.path.join(dirpath, f)
                rel = os.path.relpath(path, ROOT)
                with open(path, encoding="utf-8", errors="replace") as src:
                    text = src.read()
                for kind, header in INCLUDE_RE.findall(text):
                    top = header.split("/", 1)[0]
                    if (kind == '"' and "/" in header and top in UPPER_FOLDERS) or re.match(r"SDL", top):
                        found.append((rel, header))
    return found


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    report = "--report" in sys.argv[1:]
    build = args[0] if args else os.path.join(ROOT, "build")
    libs, uses = library_uses(build)
    missing = [l for l in MACHINE if l not in libs]
    failed = False
    if missing:
        print("layer check: no archive for " + ", ".join("kx_" + l for l in missing) + f" under {build}")
        return 1

    remaining = []
    for lower in MACHINE:
        for (user, owner), symbols in sorted(uses.items()):
            if user != lower or FLOOR_OF.get(owner, 0) == 0:
                continue
            names = sorted(symbols)
            line = f"kx_{user} -> kx_{owner}: {len(names)}: " + ", ".join(names)
            allowed = KNOWN_EDGES.get((user, owner))
            if allowed is not None and len(names) <= allowed:
                remaining.append(line)
            else:
                failed = True
                print("upward use: " + line + (f" (known: at most {allowed})" if allowed is not None else ""))

    includes = upper_includes()
    for rel, header in includes:
        if rel in KNOWN_INCLUDES:
            remaining.append(f"{rel} includes {header}")
        else:
            failed = True
            print(f"upward include: {rel} includes {header}")

    if remaining:
        print(f"layer check: {len(remaining)} known upward uses remaining:")
        for line in remaining:
            print("  " + line)
    if report:
        print("upward uses between the upper floors (not checked):")
        for (user, owner), symbols in sorted(uses.items()):
            if FLOOR_OF.get(user, 0) > 0 and FLOOR_OF.get(owner, -1) > FLOOR_OF[user]:
                print(f"  kx_{user} ({FLOORS[FLOOR_OF[user]][0]}) -> kx_{owner}: {len(symbols)}")
    print("layer check: " + ("FAILED" if failed else "the machine uses nothing of the floors above it"
                              + (" but the known uses listed" if remaining else "")))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
