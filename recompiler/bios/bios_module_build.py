#!/usr/bin/env python3
"""Builds a BIOS module from the player's BIOS image, once, beside the program.

  bios_module_build.py --dump <bios image> --toolchain <overlay_toolchain dir>
                       --stem <STEM> --out <module .so> --flavor 0 --arch-abi linux-x64
                       --compiler tcc|gcc [--tcc <path>] [--gcc <path>]

Steps, each announced by a line the program shows as progress: "dump:" reads
the image, "emit:" translates it with the toolchain's BIOS translator
(kestrelix-bios, from the profile profiles/<STEM>.toml), "compile:" builds the
shared object, "self-check:" loads it and checks its ABI and generator hash,
and "PSX_BIOS_MODULE_PUBLISHED <path>" ends a build whose module was moved
into place (atomically, so a reader never sees half a file). Exit status 0 on
success, 1 with one "bios_module_build: error: ..." line otherwise; nothing
is left at --out on failure.
"""
import argparse
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

MODULE_ABI = 3


def fail(message):
    print("bios_module_build: error: %s" % message, flush=True)
    return 1


def codegen_hash(include_dir):
    path = os.path.join(include_dir, "bios_codegen_hash.h")
    with open(path, "r", encoding="utf-8") as f:
        m = re.search(r"KX_BIOS_CODEGEN_HASH\s+(0x[0-9A-Fa-f]+)", f.read())
    if not m:
        raise ValueError("%s names no generator hash" % path)
    return int(m.group(1), 16)


def run_step(argv):
    """Runs one tool, echoing its output; its exit status."""
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    for line in proc.stdout.splitlines():
        print("  " + line, flush=True)
    return proc.returncode


def compile_command(args, include_dir, source, out):
    if args.compiler == "tcc":
        tcc = args.tcc or os.path.join(args.toolchain, "tcc", "tcc")
        return [tcc, "-shared", "-I", include_dir, "-o", out, source]
    gcc = args.gcc or "gcc"
    # A module is built once per machine; -O1 keeps that step short while
    # the code still runs far faster than the interpreter.
    return [gcc, "-shared", "-fPIC", "-O1", "-w", "-fno-strict-aliasing", "-I", include_dir, "-o", out, source]


def self_check(path, expected_hash):
    lib = ctypes.CDLL(os.path.abspath(path), mode=getattr(os, "RTLD_LOCAL", 0))
    for name in ("psx_bios_module_abi", "psx_bios_module_codegen_hash", "psx_bios_module_init",
                 "psx_bios_module_backend"):
        if not hasattr(lib, name):
            raise ValueError("the module lacks %s" % name)
    lib.psx_bios_module_abi.restype = ctypes.c_uint32
    lib.psx_bios_module_codegen_hash.restype = ctypes.c_uint32
    abi = lib.psx_bios_module_abi()
    got = lib.psx_bios_module_codegen_hash()
    if abi != MODULE_ABI:
        raise ValueError("module ABI %d, expected %d" % (abi, MODULE_ABI))
    if got != expected_hash:
        raise ValueError("generator hash %08x, expected %08x" % (got, expected_hash))


def main(argv=None):
    ap = argparse.ArgumentParser(description="Build a BIOS module from a BIOS image.")
    ap.add_argument("--dump", required=True, help="the BIOS image")
    ap.add_argument("--toolchain", required=True)
    ap.add_argument("--stem", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--flavor", default="0")
    ap.add_argument("--arch-abi", default="linux-x64")
    ap.add_argument("--compiler", choices=("tcc", "gcc"), required=True)
    ap.add_argument("--tcc")
    ap.add_argument("--gcc")
    args = ap.parse_args(argv)
    if args.flavor != "0" or args.arch_abi != "linux-x64":
        return fail("this toolchain builds flavor 0 for linux-x64 only (asked: flavor %s, %s)"
                    % (args.flavor, args.arch_abi))
    if not re.fullmatch(r"[A-Za-z0-9_-]+", args.stem):
        return fail("bad stem '%s'" % args.stem)
    include_dir = os.path.join(args.toolchain, "include")
    profile = os.path.join(args.toolchain, "profiles", args.stem + ".toml")
    translator = os.path.join(args.toolchain, "kestrelix-bios")

    try:
        with open(args.dump, "rb") as f:
            image = f.read()
        expected_hash = codegen_hash(include_dir)
    except (OSError, ValueError) as e:
        return fail(str(e))
    print("dump: %s (%d bytes, CRC-32 %08X)" % (args.dump, len(image), zlib.crc32(image) & 0xFFFFFFFF), flush=True)
    if not os.path.isfile(profile):
        return fail("no translation profile for %s (%s)" % (args.stem, profile))

    out_dir = os.path.dirname(os.path.abspath(args.out))
    try:
        os.makedirs(out_dir, exist_ok=True)
        work = tempfile.mkdtemp(prefix=".bios-build-", dir=out_dir)
    except OSError as e:
        return fail("cannot create a work folder in %s: %s" % (out_dir, e))
    try:
        source = os.path.join(work, args.stem + ".c")
        print("emit: translating %s with %s" % (args.stem, translator), flush=True)
        if run_step([sys.executable, translator, "--profile", profile, "--image", args.dump, "--stem", args.stem,
                     "--out", source]) != 0:
            return fail("the BIOS translator failed")
        built = os.path.join(work, os.path.basename(args.out))
        cmd = compile_command(args, include_dir, source, built)
        print("compile: %s" % " ".join(cmd), flush=True)
        try:
            status = run_step(cmd)
        except OSError as e:
            return fail("cannot run %s: %s" % (cmd[0], e))
        if status != 0 or not os.path.isfile(built):
            return fail("%s failed (status %d)" % (args.compiler, status))
        print("self-check: %s" % built, flush=True)
        try:
            self_check(built, expected_hash)
        except (OSError, ValueError) as e:
            return fail("self-check: %s" % e)
        os.replace(built, args.out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PSX_BIOS_MODULE_PUBLISHED %s" % args.out, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
