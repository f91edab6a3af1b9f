"""Command line of the code generator.

  python3 -m recompiler --profile bios.toml [--image FILE] [--out-dir DIR]
                        [--stem NAME] [--chunks N] [--bundled] [--discovery MODE]
                        [--only-window NAME | --bodies-from DIR [--bodies-stem NAME]]

Reads the image named by the profile (or --image), finds its functions from
the seeds and emits the module's C sources into the output folder. Exit
status 0 on success, 1 with one "recompiler: ..." line on standard error for
bad input.

Images that differ in one window only can share the bodies of another:
--only-window writes the bodies of that window alone (no module file), with
a digest of them; --bodies-from names such a translation, whose bodies the
module then links instead of writing its own, after checking that its own
would be the same. --bodies-stem names that translation's stem when it is
not this one's (two modules of one program sharing the same bodies).
"""
import argparse
import os
import sys

from .codegen import finder as F
from .codegen import module as M
from .codegen import ws_sites as W
from .inputs import image as I
from .inputs import profile as P


def _fail(msg):
    sys.stderr.write("recompiler: %s\n" % msg)
    return 1


def apply_patches(img, finder, patches):
    for p in patches:
        w, a = finder.locate(p.address)
        if w is None:
            raise I.ImageError("patch '%s': address 0x%08X lies in no code window" % (p.id, p.address))
        have = img.word_at(w, a)
        if have != p.expected:
            raise I.ImageError("patch '%s' at 0x%08X: expected 0x%08X, the image has 0x%08X"
                               % (p.id, p.address, p.expected, have if have is not None else 0))
        img.patch_word(w, a, p.replacement)


def vector_seeds(img, finder, vectors):
    """Function addresses listed in the BIOS call tables in ROM."""
    out = []
    for v in vectors:
        if "table_rom_addr" not in v or "table_count" not in v:
            continue
        base = I.phys(v["table_rom_addr"]) - I.ROM_PHYS
        for n in range(v["table_count"]):
            off = base + 4 * n
            if 0 <= off and off + 4 <= len(img.data):
                word = int.from_bytes(img.data[off:off + 4], "little")
                if word:
                    out.append(word)
    return out


def entry_outside_image(img):
    """The runtime's words for an executable whose entry point lies outside
    the range it loads (the console starts there all the same: what the
    RAM holds there runs, in the interpreter), or None."""
    w = img.windows[0]
    if 0 <= (img.entry_pc & 0x1FFFFFFF) - w.key_base < w.size:
        return None
    return ("Warning: Entry point 0x%08X is outside loaded range [0x%08X, 0x%08X). "
            "This may indicate overlay-based loading." % (img.entry_pc, w.run_base, w.run_base + w.size))


def find_functions(img, prof, discovery, progress=None):
    """Patches the image and runs the finder from every seed the profile
    gives (the seeds file, the extra function lists, the BIOS call tables,
    the [game] entry_pc) and the executable's entry point, which is always
    one when it lies in the image (entry_outside_image). progress: see
    Finder."""
    seeds = P.read_seeds(prof.resolve(prof.seeds), prof.path) if prof.seeds else []
    finder = F.Finder(img, progress=progress)
    apply_patches(img, finder, prof.patches)
    seeds += prof.extra_funcs + vector_seeds(img, finder, prof.bios_vectors)
    if prof.entry_pc is not None:
        if finder.locate(prof.entry_pc)[0] is None:
            raise P.ProfileError("%s: [game].entry_pc 0x%08X lies in no code window of the image"
                                 % (prof.path, prof.entry_pc))
        seeds.append(prof.entry_pc)
    if img.kind == "exe" and entry_outside_image(img) is None:
        seeds.append(img.entry_pc)
    unplaced = [s for s in seeds if finder.locate(s)[0] is None]
    if unplaced:
        raise P.ProfileError("%s: seed 0x%08X lies in no code window of the image" % (prof.path, unplaced[0]))
    finder.run(seeds, discovery)
    return finder


def main(argv=None):
    ap = argparse.ArgumentParser(prog="recompiler", description="Translate a PS1 image into C.")
    ap.add_argument("--profile", required=True, metavar="FILE", help="the image's profile (TOML)")
    ap.add_argument("--image", metavar="FILE", help="image file (default: the profile's rom/exe)")
    ap.add_argument("--out-dir", metavar="DIR",
                    help="where the sources go (default: the profile's out_dir, else generated/ beside it)")
    ap.add_argument("--stem", metavar="NAME", help="the sources' file stem (default: the profile's out_stem)")
    ap.add_argument("--chunks", type=int, default=4, metavar="N",
                    help="bodies split over N source files (default 4)")
    ap.add_argument("--bundled", action="store_true", help="the backend compiled into the program")
    ap.add_argument("--discovery", choices=("whole-image", "reachable"),
                    help="how functions are found (default: the profile's discovery, else reachable)")
    ap.add_argument("--only-window", metavar="NAME", help="write only the bodies of this code window")
    ap.add_argument("--bodies-from", metavar="DIR", help="link the bodies of an --only-window translation")
    ap.add_argument("--bodies-stem", metavar="NAME", help="the stem of the --bodies-from translation (default: --stem)")
    args = ap.parse_args(argv)
    if args.chunks < 1:
        return _fail("--chunks must be at least 1")
    if args.only_window and args.bodies_from:
        return _fail("--only-window and --bodies-from exclude each other")
    if args.bodies_stem and not args.bodies_from:
        return _fail("--bodies-stem needs --bodies-from")
    try:
        prof = P.load_profile(args.profile)
        path = args.image or prof.resolve(prof.rom if prof.rom is not None else prof.exe)
        if prof.rom is not None:
            img = I.load_rom(path)
            I.add_rom_windows(img, prof.copies)
        else:
            img = I.load_exe(path)
        ident = img.identity()
        if img.kind == "exe" and entry_outside_image(img):
            sys.stderr.write("recompiler: %s\n" % entry_outside_image(img))
        finder = find_functions(img, prof, args.discovery or prof.discovery)
        module_opts = M.ModuleOptions(args.stem or prof.out_stem, prof.id, args.bundled)
        module_opts.identity = ident
        module_opts.shell_entry_phys = prof.shell_entry_phys
        module_opts.deliver_event_ret = prof.deliver_event_ret
        module_opts.aliases = prof.bios_aliases
        module_opts.ws_sites = W.from_config(P._read_toml(args.profile))
        module_opts.only_window = args.only_window
        if args.bodies_from:
            module_opts.bodies_apart = M.read_bodies_digest(args.bodies_from, args.bodies_stem or module_opts.stem)
        if prof.tty_putchar is not None:
            w, a = finder.locate(prof.tty_putchar)
            if w is None:
                return _fail("%s: tty_putchar 0x%08X lies in no code window" % (args.profile, prof.tty_putchar))
            module_opts.native[w.key(a)] = "bios_native_tty_putchar"
        for s in prof.install_slots:
            module_opts.patch_ranges.append((I.phys(s["ram_addr"]), I.phys(s["ram_addr"]) + s["len"]))
        mod = M.Module(img, finder.functions, finder.failed, module_opts)
        out_dir = args.out_dir or prof.resolve(prof.out_dir or "generated")
        files = mod.files(args.chunks, os.path.basename(path))
        M.write_files(files, out_dir)
    except (P.ProfileError, I.ImageError, M.BodiesDiffer, KeyError) as e:
        return _fail(str(e))
    except OSError as e:
        return _fail("%s: %s" % (e.filename, e.strerror) if e.filename else str(e))
    sys.stdout.write("recompiler: %d functions, %d entries -> %s\n"
                     % (len(mod.functions), len(mod.entries), out_dir))
    return 0


if __name__ == "__main__":
    sys.exit(main())
