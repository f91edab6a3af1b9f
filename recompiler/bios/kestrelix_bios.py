#!/usr/bin/env python3
"""kestrelix-bios: translates a BIOS image into the C source of a BIOS module
for loading at run time (see bios_module.py).

  kestrelix-bios --profile <profile.toml> --image <bios image> --stem <STEM> --out <module.c>

The profile is the BIOS profile the compiled-in module is made from (seeds,
copy windows, patches). Exit status 0 with one line of counts on standard
output; 1 with one "kestrelix-bios: ..." line on standard error for bad
input.
"""
import argparse
import os
import sys

# Staged beside the program as a link to this file: the folder holding the
# generator package lies two above the real file's (recompiler/bios/).
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__)))))

from recompiler import __main__ as G  # noqa: E402
from recompiler.bios import bios_module as B  # noqa: E402
from recompiler.inputs import image as I  # noqa: E402
from recompiler.inputs import profile as P  # noqa: E402


def main(argv=None):
    ap = argparse.ArgumentParser(prog="kestrelix-bios", description="Translate a BIOS image into a BIOS module.")
    ap.add_argument("--profile", required=True)
    ap.add_argument("--image", required=True)
    ap.add_argument("--stem", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args(argv)
    try:
        prof = P.load_profile(args.profile)
        if prof.rom is None:
            raise P.ProfileError("%s: not a BIOS profile (no [program] rom)" % args.profile)
        img = I.load_rom(args.image)
        I.add_rom_windows(img, prof.copies)
        ident = img.identity()
        finder = G.find_functions(img, prof, prof.discovery)
        mod = B.build_module(prof, img, finder, args.stem)
        mod.module_opts.identity = ident
        text = B.module_source(mod, os.path.basename(args.image))
        tmp = args.out + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, args.out)
    except (P.ProfileError, I.ImageError, OSError, KeyError) as e:
        sys.stderr.write("kestrelix-bios: %s\n" % e)
        return 1
    sys.stdout.write("kestrelix-bios: %d functions, %d entries -> %s\n" % (len(mod.functions), len(mod.entries), args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
