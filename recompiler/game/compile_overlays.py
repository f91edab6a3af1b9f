#!/usr/bin/env python3
"""Compiles captured overlays into shards for the runtime's shard cache.

  compile_overlays.py --captures FILE --game-toml FILE --recompiler DIR
                      --runtime-include DIR --project-root DIR --out-dir DIR
                      [--cps] --compiler gcc|tcc [--gcc PATH] [--tcc PATH]

Reads the capture store (overlay_captures.json) and the snapshots kept in
its history folder beside it (overlay_captures.json.d/, so code that was
overwritten by a later load is compiled too), builds one shard per distinct
capture entry with the code generator found under --recompiler, compiles it
with the chosen compiler into the cache folder the runtime reads
("<out>/<game>/<compiler>/linux-x64/cg18_<codegen>_gc<config>_f0/"), with its
`.ranges` manifest, and ends with the line
"PSX_SHARD_RESULT ok=%u failed=%u skipped=%u". A capture file that is torn
or not a capture store is refused with a message (exit status 2) and left
as it is. Compilers are started with argument lists, never through a shell.
"""
import argparse
import base64
import json
import os
import re
import subprocess
import sys
import tempfile
import zlib

SCHEMA = "kestrelix overlay capture v3"
GENERATION = 18


def fail(msg, status=2):
    sys.stderr.write("compile_overlays: %s\n" % msg)
    print("PSX_SHARD_RESULT ok=0 failed=1 skipped=0", flush=True)
    return status


def read_captures(path):
    """The entries, or raises ValueError naming what is wrong."""
    with open(path, "rb") as f:
        raw = f.read()
    try:
        doc = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        raise ValueError("%s is torn or not JSON (%s)" % (path, e))
    if not isinstance(doc, list):
        raise ValueError("%s is not a capture array" % path)
    out = []
    for n, e in enumerate(doc):
        if not isinstance(e, dict) or e.get("schema") != SCHEMA:
            raise ValueError("%s: entry %d is not a \"%s\" entry" % (path, n, SCHEMA))
        try:
            load = int(e["load_addr"], 16)
            data = base64.b64decode(e["bytes_b64"], validate=True)
            size = int(e["size"])
            seeds = [int(x, 16) for x in e["seeds"]]
            executed = [int(x, 16) for x in e["executed_pcs"]]
        except (KeyError, ValueError, TypeError) as ex:
            raise ValueError("%s: entry %d is malformed (%s)" % (path, n, ex))
        if len(data) != size:
            raise ValueError("%s: entry %d holds %d bytes, its size says %d" % (path, n, len(data), size))
        out.append((load, data, seeds, executed))
    return out


def codegen_hash(include_dir):
    with open(os.path.join(include_dir, "overlay_codegen_hash.h")) as f:
        m = re.search(r"PSX_OVERLAY_CODEGEN_HASH\s+(0x[0-9A-Fa-f]+)", f.read())
    if not m:
        raise ValueError("%s has no PSX_OVERLAY_CODEGEN_HASH" % include_dir)
    return int(m.group(1), 16)


def write_atomic(path, data):
    tmp = "%s.%d.tmp" % (path, os.getpid())
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def compile_shard(args, src, out_so, include_dir):
    with tempfile.TemporaryDirectory(prefix="kx-shard-") as tmp:
        c = os.path.join(tmp, "shard.c")
        with open(c, "w") as f:
            f.write(src)
        so = os.path.join(tmp, "shard.so")
        if args.compiler == "tcc":
            cmd = [args.tcc or "tcc", "-shared", "-fPIC", "-O1", "-w", "-I", include_dir, "-o", so, c]
        else:
            cmd = [args.gcc or "gcc", "-std=gnu99", "-O1", "-fPIC", "-shared", "-fvisibility=hidden", "-w",
                   "-I", include_dir, "-o", so, c]
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            sys.stdout.write(r.stdout.decode("utf-8", "replace")[-2000:])
            return False
        with open(so, "rb") as f:
            write_atomic(out_so, f.read())
    return True


def main(argv=None):
    ap = argparse.ArgumentParser(description="Compile captured overlays into shards.")
    ap.add_argument("--captures", required=True)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("--recompiler", required=True)
    ap.add_argument("--runtime-include", required=True)
    ap.add_argument("--project-root", required=True)
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--cps", action="store_true")
    ap.add_argument("--compiler", choices=("gcc", "tcc"), required=True)
    ap.add_argument("--gcc")
    ap.add_argument("--tcc")
    args = ap.parse_args(argv)

    sys.path.insert(0, args.recompiler)
    try:
        from recompiler.game import overlay_shard as S
    except ImportError as e:
        return fail("no code generator under %s (%s)" % (args.recompiler, e))
    try:
        entries = read_captures(args.captures)
        cg = codegen_hash(args.runtime_include)
    except (OSError, ValueError) as e:
        return fail(str(e))
    history = args.captures + ".d"
    if os.path.isdir(history):
        for name in sorted(os.listdir(history)):
            if not name.endswith(".json"):
                continue
            try:
                entries += read_captures(os.path.join(history, name))
            except (OSError, ValueError) as e:
                print("compile_overlays: history snapshot skipped: %s" % e, flush=True)
    seen = set()
    unique = []
    for e in entries:
        key = (e[0], e[1], tuple(e[2]))
        if key not in seen:
            seen.add(key)
            unique.append(e)
    entries = unique
    game = os.environ.get("PSX_OVERLAY_GAME_ID", "")
    config = int(os.environ.get("PSX_OVERLAY_CONFIG_HASH", "0"), 0)
    out = os.path.join(args.out_dir, game, args.compiler, "linux-x64",
                       "cg%d_%08x_gc%08x_f%u" % (GENERATION, cg, config, 0))
    os.makedirs(out, exist_ok=True)
    ok = failed = skipped = 0
    built = set()
    for load, data, seeds, executed in entries:
        phys = load & 0x1FFFFFFF
        if phys < 0x10000:
            # The kernel's low memory belongs to the BIOS backend.
            skipped += 1
            continue
        src, manifest = S.build(S.CaptureEntry(load, data, seeds, executed))
        if not manifest:
            skipped += 1
            continue
        word = zlib.crc32(src.encode()) & 0xFFFFFFFF
        stem = os.path.join(out, "%08X_%08X" % (phys, word))
        if stem in built or (os.path.exists(stem + ".so") and os.path.exists(stem + ".ranges")):
            skipped += 1
            continue
        write_atomic(stem + ".ranges", S.manifest_text(manifest).encode())
        built.add(stem)
        if compile_shard(args, src, stem + ".so", args.runtime_include):
            ok += 1
            print("compile_overlays: %s.so (%d functions)" % (stem, len(manifest)), flush=True)
        else:
            os.remove(stem + ".ranges")
            failed += 1
    print("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" % (ok, failed, skipped), flush=True)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
