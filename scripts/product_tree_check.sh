#!/usr/bin/env bash
# Compiles the unity batches of the configuration a player's first
# `rebuild` makes (kestrelix_cli.py rebuild into a new folder: tests and
# benchmarks off) that no other tree compiles, from a clean folder. Without
# tests every library is compiled in batches, also the FILE_BY_FILE ones the
# main tree compiles source by source (cmake/KxSubsystem.cmake): there a
# source's file-scope name meets a name of its batch's other sources and
# their headers that no other tree puts beside it (an overload that makes a
# function's address ambiguous, a clash). The batches the main tree has too
# are the same units, compiled there already; so are the sources outside
# the batches. Only the files the batches include are generated (no
# library is built; those the main tree generated already are copied from
# it), and each batch is compiled with its own command, without
# optimisation: a name clash fails at any level.
#   scripts/product_tree_check.sh [dir]     default build-product/ (emptied first)
#   KX_BUILD_DIR=<main tree>                default build/
set -euo pipefail
cd "$(dirname "$0")/.."

MAIN=${KX_BUILD_DIR:-build}
DIR=${1:-$MAIN-product}
rm -rf "$DIR"
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELEASE="-O0 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O0 -DNDEBUG" > /dev/null
exec python3 - "$DIR" "$MAIN" "${KX_JOBS:-$(nproc)}" <<'PY'
import concurrent.futures, json, os, re, shutil, subprocess, sys
tree, main, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
unity = re.compile(r"/CMakeFiles/[^/]+\.dir/Unity/unity_[^/]+\.(c|cxx)$")

def units(folder):
    try:
        with open(os.path.join(folder, "compile_commands.json")) as f:
            db = json.load(f)
    except OSError:
        return {}
    out = {}
    for e in db:
        if unity.search(e["file"]):
            with open(e["file"]) as f:
                out[os.path.relpath(e["file"], folder)] = (f.read(), e)
    return out

# The batches whose unit the main tree does not have (all of them without one).
theirs = units(main)
batches = [e for rel, (text, e) in sorted(units(tree).items()) if theirs.get(rel, (None,))[0] != text]
print("product tree check: %d unity batches only this configuration compiles" % len(batches), flush=True)

def order_inputs(target, seen):
    """The generated files a target's objects wait for (ninja's order-only
    inputs, through the phony steps), not the objects of other targets."""
    if target in seen:
        return []
    seen.add(target)
    out = subprocess.run(["ninja", "-C", tree, "-t", "query", target], capture_output=True, text=True).stdout
    found, inputs = [], False
    for line in out.splitlines():
        if line.strip().startswith("input:"):
            inputs = True
            continue
        if line.strip().startswith("outputs:"):
            break
        if not inputs:
            continue
        name = line.strip().lstrip("|").strip()
        if name.startswith("cmake_object_order_depends_target_"):
            found += order_inputs(name, seen)
        elif name and not name.endswith((".o", ".a", ".so")) and not name.startswith("CXX_COMPILER") \
                and not name.startswith("C_COMPILER"):
            found.append(name)
    return found

seen, needed = set(), []
for e in batches:
    m = re.search(r"/CMakeFiles/([^/]+)\.dir/", e["file"])
    needed += order_inputs("cmake_object_order_depends_target_" + m.group(1), seen)
# Generated files are made from the sources alone: those the main tree has
# are taken from it (making some would compile the translated BIOS first);
# the rest are made here.
make = []
for rel in sorted(set(needed)):
    src, dst = os.path.join(main, rel), os.path.join(tree, rel)
    if os.path.isfile(src):
        os.makedirs(os.path.dirname(dst) or ".", exist_ok=True)
        shutil.copy2(src, dst)
    elif not os.path.isdir(os.path.join(tree, rel)):
        make.append(rel)
if make:
    subprocess.run(["ninja", "-C", tree, "-j", str(jobs)] + make, check=True)

def compile_batch(e):
    r = subprocess.run(e["command"], shell=True, cwd=e["directory"], capture_output=True, text=True)
    return e["file"], r.returncode, r.stderr

failed = 0
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for name, rc, err in pool.map(compile_batch, batches):
        if rc != 0:
            failed += 1
            print("product tree check: %s does not compile:\n%s" % (os.path.relpath(name, tree), err[-4000:]))
if failed:
    sys.exit("product tree check: %d of %d batches do not compile" % (failed, len(batches)))
print("product tree check: the batches of a player's rebuild configuration compile (%s)" % tree)
PY
