"""Assembly of one module of translated code: bodies split over a fixed number
of source files, the declarations header, and the module file with the
dispatch table, kernel range tables, descriptor, dispatcher and backend
record."""
import bisect
import hashlib
import os

from . import emitter as E
from ..inputs.image import KSEG1, ROM_PHYS, ImageError, phys


# The C text's pass, as its progress tells it (done, total).
STAGE_EMIT = "Writing the C text: %d of %d bodies"


class ModuleOptions:
    """What the module file says about the image besides its code."""

    def __init__(self, stem, image_id="", bundled=False):
        self.stem = stem
        self.image_id = image_id
        self.bundled = bundled
        self.shell_entry_phys = 0
        self.deliver_event_ret = 0
        self.patch_ranges = []     # (start, end) of kernel RAM rewritten at run time
        self.aliases = []          # (ram_addr, target_key)
        self.native = {}           # key -> runtime function that stands in for the code there
        self.identity = None       # size, crc32, wordsum, sha256 of the image as given
        # A game module: the bodies live in a namespace of their own (a game
        # and a program carried in a BIOS image may share RAM addresses), the
        # table goes into the game dispatch source with the module record,
        # and places the finder gave up on are left to the interpreter.
        self.game_dispatch = None  # file name of the game dispatch source
        self.exe_name = ""
        # The widescreen patch sites the bodies apply (ws_sites.WsSites), or None.
        self.ws_sites = None
        # Images that differ in one window only (test builds: the open BIOS
        # with one program after another in its slot) share the bodies of
        # the rest. `only_window` names the code window whose bodies alone
        # this translation writes, for the others to link; `bodies_apart`
        # is (window name, digest) of such a translation, whose bodies this
        # one leaves out after checking that its own would be the same.
        self.only_window = None
        self.bodies_apart = None


class BodiesDiffer(Exception):
    """The bodies another translation holds are not the ones this image
    gives."""


class Module:
    def __init__(self, image, functions, failed, module_opts):
        self.image = image
        self.functions = functions
        self.failed = failed
        self.module_opts = module_opts
        self.entries = {}          # key -> (symbol, kind) kind: body, stub, unknown
        self.entry_window = {}     # key -> name of the code window of its body (natives: none)
        self.stubs = []            # (key, resume, body_key)
        self.unknown = []          # (key, kseg1)
        self._build_table()
        self._keys = None
        self._leaf_keys = None
        self._ranges = None
        self._stub_body = {key: body_key for key, _resume, body_key in self.stubs}

    def kernel_window(self):
        for w in self.image.windows:
            if w.kernel:
                return w
        return None

    def shell_window(self):
        for w in self.image.windows:
            if w.name != "rom" and w.name != "exe" and not w.kernel and w.key_base >= ROM_PHYS:
                return w
        return None

    def _in_patch_range(self, key):
        return any(lo <= key < hi for lo, hi in self.module_opts.patch_ranges)

    def _build_table(self):
        # Hand-written runtime bodies take their key before anything else.
        for key, sym in sorted(self.module_opts.native.items()):
            self.entries[key] = (sym, "native")
        # Bodies first: a function's own entry always names its body.
        for a in sorted(self.functions):
            f = self.functions[a]
            key = f.window.key(a)
            if self._in_patch_range(key) or key in self.entries:
                continue
            self.entries[key] = (E.body_name(key), "body")
            self.entry_window[key] = f.window.name
        for a in sorted(self.functions):
            f = self.functions[a]
            body_key = f.window.key(a)
            if self.entries.get(body_key, (None, None))[1] != "body":
                continue
            for r in f.resume_addrs:
                key = f.window.key(r)
                if key in self.entries or self._in_patch_range(key):
                    continue
                self.entries[key] = (E.stub_name(key), "stub")
                self.entry_window[key] = f.window.name
                self.stubs.append((key, f.window.resume(r), body_key))
        for a, w in sorted(self.failed.items()):
            if self.module_opts.game_dispatch:
                break
            key = w.key(a)
            if key in self.entries or self._in_patch_range(key):
                continue
            self.entries[key] = (E.unknown_name(key), "unknown")
            self.entry_window[key] = w.name
            self.unknown.append((key, KSEG1 | phys(w.resume(a))))
        for ram, target in self.module_opts.aliases:
            k = phys(ram)
            if k not in self.entries and target in self.entries:
                self.entries[k] = self.entries[target]

    def _text_extent(self, key):
        """Bytes from key to the next table key, as the dispatcher checks a
        body's text before it enters: at least 256, at most 64 KiB."""
        if self._keys is None:
            self._keys = sorted(self.entries)
        i = bisect.bisect_right(self._keys, key)
        extent = 256
        if i < len(self._keys) and self._keys[i] - key > extent:
            extent = min(self._keys[i] - key, 0x10000)
        return extent

    def _plain_ram(self, w, addr):
        """addr runs from RAM keyed by its own physical address, below 2 MiB
        (the same key under every RAM size), outside the kernel and shell
        windows: the dispatcher finds it with no remapping and no segment
        trace."""
        key = w.key(addr)
        if w.kernel or key != phys(addr) or w.resume(addr) != addr:
            return False
        if not 0x10000 <= key < 0x200000 or self._in_patch_range(key):
            return False
        sw = self.shell_window()
        if sw is not None and phys(sw.run_base) <= key < phys(sw.run_base) + sw.size:
            return False
        return True

    def leaf_keys(self):
        """The keys of the bodies that have a leaf entry (see
        emitter.has_leaf_entry)."""
        if self._leaf_keys is None:
            sites = self.module_opts.ws_sites
            self._leaf_keys = set()
            for a, f in self.functions.items():
                key = f.window.key(a)
                if self.entries.get(key) == (E.body_name(key), "body") and E.has_leaf_entry(f, sites):
                    self._leaf_keys.add(key)
        return self._leaf_keys

    def code_ranges(self):
        """Per table key, the range [start, end) of the function it enters,
        which a game's table checks against the executable's text."""
        if self._ranges is None:
            self._ranges = {}
            for a, f in sorted(self.functions.items()):
                r = (f.window.key(min(f.insns) if f.insns else a), f.window.key(f.end))
                self._ranges.setdefault(f.window.key(a), r)
                for b in f.resume_addrs:
                    self._ranges.setdefault(f.window.key(b), r)
        return self._ranges

    def known_call(self, caller, target, ret):
        """A call from caller's body returning to ret. For a JAL to target:
        (target key, extent, return key, extent, whether the target has a
        leaf entry, where the return's text check starts (0: at ret), whether
        the site is a game's) when the runtime may enter the target's body
        directly and come back into the caller's body at ret. For a JALR
        (target None): (the module's dispatch record, the return's extent,
        where its text check starts) when control may come back into the
        body at ret. Else None. A game's table checks each body over its
        function's range: the return's check covers the caller's function,
        and a target is called directly only where its function starts at
        its entry."""
        game = bool(self.module_opts.game_dispatch)
        rkey = caller.window.key(ret)
        ckey = caller.window.key(caller.entry)
        if self.entries.get(rkey) != (E.stub_name(rkey), "stub") or self._stub_body.get(rkey) != ckey:
            return None
        if not self._plain_ram(caller.window, ret):
            return None
        rstart, rext = 0, self._text_extent(rkey)
        if game:
            rstart, rend = self.code_ranges()[rkey]
            rext = rend - rstart
        if target is None:
            return ("dispatch_game_sites" if game else "%s_info" % self.module_opts.stem), rext, rstart
        f = self.functions.get(target)
        if f is None:
            return None
        tkey = f.window.key(target)
        if self.entries.get(tkey) != (E.body_name(tkey), "body") or not self._plain_ram(f.window, target):
            return None
        text = self._text_extent(tkey)
        if game:
            tstart, tend = self.code_ranges()[tkey]
            if tstart != tkey:
                return None
            text = tend - tstart
        return tkey, text, rkey, rext, tkey in self.leaf_keys(), rstart, game

    def kernel_rows(self):
        """(entry, function start, function end) per kernel key."""
        kw = self.kernel_window()
        if kw is None:
            return []
        lo, hi = kw.key_base, kw.key_base + kw.size
        owner = {}
        for a, f in self.functions.items():
            if f.window is not kw:
                continue
            start, end = kw.key(a), kw.key(f.end)
            owner[start] = (start, end)
            for r in f.resume_addrs:
                owner.setdefault(kw.key(r), (start, end))
        rows = []
        for key in sorted(self.entries):
            if lo <= key < hi:
                start, end = owner.get(key, (key, key + 4))
                rows.append((key, start, end))
        return rows

    # -- files -------------------------------------------------------------
    def _image_word(self, address):
        w = self.image.window_of(address)
        return self.image.word_at(w, address) if w is not None else None

    def table_lines(self, decl, null):
        """The dispatch table: one {key, function} row per entry."""
        return c_array(decl, ["{0x%08Xull, %s}" % (key, sym) for key, (sym, kind) in sorted(self.entries.items())],
                       "{0xFFFFFFFFull, %s}" % null)

    def quiet_lines(self, decl):
        """Per table row, the body's second entry (bodies of this module
        only; the rest have none)."""
        rows = ["%s_q" % sym if kind == "body" else "nullptr" for _key, (sym, kind) in sorted(self.entries.items())]
        return c_array(decl, rows, "nullptr")

    def leaf_lines(self, decl):
        """Per table row, the body's leaf entry (null: none)."""
        leaves = self.leaf_keys()
        rows = ["%s_leaf" % sym if kind == "body" and key in leaves else "nullptr"
                for key, (sym, kind) in sorted(self.entries.items())]
        return c_array(decl, rows, "nullptr")

    def kernel_bounds(self):
        """The kernel window's key range and its resume offset in the ROM
        (zeros without a kernel window)."""
        kw = self.kernel_window()
        if kw is None:
            return 0, 0, 0
        return kw.key_base, kw.key_base + kw.size, phys(kw.resume_base) - ROM_PHYS

    def backend_lines(self, prefix, bundled):
        """A BIOS backend's kernel entry rows, patch ranges and descriptor,
        named `<prefix>_kernel_entries`, `<prefix>_patch_ranges` and
        `<prefix>_descriptor`."""
        s = self.module_opts
        ident = s.identity or self.image.identity()
        L = c_array("static const KernelEntryRange %s_kernel_entries[]" % prefix,
                    ["{0x%08Xu, 0x%08Xu, 0x%08Xu}" % r for r in self.kernel_rows()], "{0u, 0u, 0u}")
        L += c_array("static const KernelPatchRange %s_patch_ranges[]" % prefix,
                     ["{0x%08Xu, 0x%08Xu}" % r for r in sorted(s.patch_ranges)], "{0u, 0u}")
        k_lo, k_hi, k_off = self.kernel_bounds()
        L.append("static const BiosModuleDescriptor %s_descriptor = {" % prefix)
        L.append("    0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu," %
                 (k_lo, k_hi, k_off, s.shell_entry_phys, s.deliver_event_ret))
        L.append("    0x%08Xu, 0x%08Xu, 0x%08Xu," % (ident["size"], ident["crc32"], ident["wordsum"]))
        L.append('    "%s", "%s", %du,' % (ident["sha256"], c_text(s.image_id), bundled))
        L.append("};")
        return L

    def window_lines(self):
        """The kernel and shell windows as the module's dispatch record
        lists them."""
        k_lo, k_hi, k_off = self.kernel_bounds()
        L = ["    0x%08Xu, 0x%08Xu, 0x%08Xu," % (k_lo, k_hi, (ROM_PHYS + k_off) if self.kernel_window() else 0)]
        sw = self.shell_window()
        if sw is not None:
            L.append("    0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu," % (phys(sw.run_base), sw.size, sw.key_base, sw.run_base))
        else:
            L.append("    0u, 0u, 0u, 0u,")
        return L

    def namespace(self):
        return "%s_game" % self.module_opts.stem if self.module_opts.game_dispatch else None

    def files(self, chunks=4, source_name="image", progress=None):
        """The module's files, name -> text. progress: called with
        (STAGE_EMIT, bodies done, bodies) as the bodies are written."""
        stem = self.module_opts.stem
        ns = self.namespace()
        out = {}
        texts = []   # (key, text) per body, entry stub and unknown-entry stub
        if self.module_opts.ws_sites is not None:
            self.module_opts.ws_sites.read_word = self._image_word
        order = sorted(self.functions)
        for n, a in enumerate(order):
            if progress is not None:
                progress(STAGE_EMIT, n, len(order))
            f = self.functions[a]
            key = f.window.key(a)
            if self.entries.get(key, (None, None))[1] == "body":
                texts.append((key, E.emit_body(f, self.known_call, self.module_opts.ws_sites, regs_in_locals=True)))
        texts += [(key, E.emit_stub(key, resume, body_key)) for key, resume, body_key in self.stubs]
        texts += [(key, E.emit_unknown(key, kseg1)) for key, kseg1 in self.unknown]
        declared = [key for key, (sym, kind) in sorted(self.entries.items()) if kind != "native"]
        only, apart = self.module_opts.only_window, self.module_opts.bodies_apart
        # A module that links shared bodies keeps its own functions in a
        # namespace of its own: two such modules of one program (the open
        # BIOS alone and the BIOS with the demo) both translate the code
        # outside the shared window, such as the exception stub at 0x80, and
        # under the same global names the program would hold two definitions
        # of one function, the linker keeping whichever it met first.
        own_ns = "%s_own" % stem if ns is None and apart is not None else None
        shared_keys = set()
        if only is not None or apart is not None:
            name = only if only is not None else apart[0]
            if all(w.name != name for w in self.image.windows):
                raise ImageError("the image has no code window named '%s'" % name)
            shared = [(key, t) for key, t in texts if self.entry_window.get(key) == name]
            digest = bodies_digest(name, [t for _key, t in shared])
            if only is not None:
                texts = shared
                declared = [key for key in declared if self.entry_window.get(key) == name]
                out["%s_bodies.sha256" % stem] = "%s %s\n" % (digest, name)
            else:
                if digest != apart[1]:
                    raise BodiesDiffer("the bodies of window '%s' that --bodies-from names are not the ones "
                                       "this image gives" % name)
                texts = [(key, t) for key, t in texts if self.entry_window.get(key) != name]
                shared_keys = {key for key in declared if self.entry_window.get(key) == name}

        decls = ["// Declarations of the translated module %s." % stem,
                 "#pragma once",
                 '#include "modules/translated_code.h"', ""]
        def declarations(keys):
            d = ["void %s(CpuState* cpu);" % self.entries[key][0] for key in keys]
            d += ["uint32_t %s(CpuState* cpu, uint32_t tq_in);" % E.body_q_name(key)
                  for key in keys if self.entries[key] == (E.body_name(key), "body")]
            d += ["uint32_t %s(CpuState* cpu, uint32_t tq_in);" % E.body_leaf_name(key)
                  for key in keys if self.entries[key] == (E.body_name(key), "body") and key in self.leaf_keys()]
            return d

        if ns:
            decls.append("namespace %s {" % ns)
        if own_ns:
            decls += declarations([key for key in declared if key in shared_keys])
            decls.append("namespace %s {" % own_ns)
            decls += declarations([key for key in declared if key not in shared_keys])
            decls.append("}  // namespace %s" % own_ns)
        else:
            decls += declarations(declared)
        if ns:
            decls.append("}  // namespace %s" % ns)
        else:
            decls.append("extern const ModuleDispatchInfo %s_info;" % stem)
            decls.append("extern const BiosBackend %s_backend;" % stem)
        out["%s.h" % stem] = "\n".join(decls) + "\n"

        # Chunks of about equal size, so they take about as long to compile.
        parts = [[] for _ in range(chunks)]
        total = max(1, sum(len(t) for _key, t in texts))
        done = 0
        for _key, t in texts:
            parts[min(chunks - 1, done * chunks // total)].append(t)
            done += len(t)
        for n, p in enumerate(parts):
            text = [E.HEADER % source_name, '#include "%s.h"' % stem, ""]
            if ns or own_ns:
                text.append("namespace %s {" % (ns or own_ns))
            text += p
            if ns or own_ns:
                text.append("}  // namespace %s" % (ns or own_ns))
            out["%s_part%d.cpp" % (stem, n)] = "\n".join(text)
        if ns:
            out[self.module_opts.game_dispatch] = self.game_dispatch_file(source_name)
        elif only is None:
            out["%s_module.cpp" % stem] = self.module_file(source_name, own_ns)
        return out

    def game_dispatch_file(self, source_name):
        """The game dispatch source: the table keyed by physical RAM address
        and the module record, registered with the runtime at start-up. It is
        C++ like the rest of the module, whatever its name says."""
        s = self.module_opts
        stem, ns = s.stem, self.namespace()
        ident = s.identity or self.image.identity()
        w = self.image.windows[0]
        L = [E.HEADER % source_name, '#include "%s.h"' % stem, ""]
        L.append("namespace %s {" % ns)
        L += self.table_lines("static const DispatchEntry table[]", "nullptr")
        L += self.quiet_lines("static const QuietFn quiet[]")
        L += self.leaf_lines("static const LeafFn leaf[]")
        # The function each entry enters, as the range the dispatcher checks
        # against the executable's text.
        ranges = self.code_ranges()
        L += c_array("static const uint32_t code_ranges[][2]",
                     ["{0x%08Xu, 0x%08Xu}" % ranges.get(key, (key, key + 4)) for key in sorted(self.entries)],
                     "{0u, 0u}")
        L.append("static const GameModule module = {")
        L.append('    kGameModuleAbi, "%s", table, %du,' % (c_text(s.exe_name), len(self.entries)))
        L.append("    0x%08Xu, 0x%08Xu, 0x%08Xu, code_ranges, quiet, leaf," % (phys(w.run_base), ident["size"],
                                                                          ident["crc32"]))
        L.append("};")
        L.append("[[maybe_unused]] static const int registered = register_game_module(&module);")
        L.append("}  // namespace %s" % ns)
        return "\n".join(L) + "\n"

    def module_file(self, source_name, own_ns=None):
        s = self.module_opts
        stem = s.stem
        L = [E.HEADER % source_name, '#include "%s.h"' % stem, ""]
        if own_ns:
            # The table names the shared bodies and the module's own alike.
            L += ["using namespace %s;" % own_ns, ""]
        L += self.table_lines("static const DispatchEntry %s_table[]" % stem, "nullptr")
        L += self.quiet_lines("static const QuietFn %s_quiet[]" % stem)
        L += self.leaf_lines("static const LeafFn %s_leaf[]" % stem)
        L += self.backend_lines(stem, 1 if s.bundled else 0)
        L.append("extern const ModuleDispatchInfo %s_info = {" % stem)
        L.append("    %s_table, %du," % (stem, len(self.entries)))
        L += self.window_lines()
        L.append("    %s_quiet," % stem)
        L.append("    %s_leaf," % stem)
        L.append("};")
        L.append("static void %s_dispatch_until(CpuState* cpu, uint32_t pc, uint32_t stop_pc) {" % stem)
        L.append("    module_dispatch_until(&%s_info, cpu, pc, stop_pc);" % stem)
        L.append("}")
        L.append("static void %s_dispatch(CpuState* cpu, uint32_t pc) {" % stem)
        L.append("    module_dispatch_until(&%s_info, cpu, pc, 0u);" % stem)
        L.append("}")
        L.append("extern const BiosBackend %s_backend = {" % stem)
        L.append("    &%s_descriptor, %s_dispatch, %s_dispatch_until," % (stem, stem, stem))
        L.append("    %s_kernel_entries, %du, %s_patch_ranges, %du," %
                 (stem, len(self.kernel_rows()), stem, len(s.patch_ranges)))
        L.append("};")
        if s.bundled:
            L.append("const BiosBackend* const compiled_bios_backends[8] = {&%s_backend};" % stem)
            L.append("const uint32_t compiled_bios_backend_count = 1u;")
        return "\n".join(L) + "\n"


def bodies_digest(window, texts):
    """What names the bodies of one window: the window and their text."""
    h = hashlib.sha256(window.encode("utf-8") + b"\0")
    for t in texts:
        h.update(t.encode("utf-8"))
    return h.hexdigest()


def read_bodies_digest(out_dir, stem):
    """(window name, digest) of the translation in out_dir that wrote only
    the bodies of one window (ModuleOptions.only_window)."""
    path = os.path.join(out_dir, "%s_bodies.sha256" % stem)
    with open(path, "r", encoding="utf-8") as f:
        digest, _sep, window = f.read().rstrip("\n").partition(" ")
    if len(digest) != 64 or not window:
        raise BodiesDiffer("%s: not a digest of translated bodies" % path)
    return window, digest


def c_array(decl, rows, empty):
    """A C array definition, one row per line; C has no empty arrays, so
    without rows it holds the one row `empty`."""
    return ["%s = {" % decl] + ["    %s," % r for r in rows or [empty]] + ["};"]


def c_text(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def write_files(files, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    written = []
    for name, text in sorted(files.items()):
        path = os.path.join(out_dir, name)
        # Rewrite only what changed so that a rebuild recompiles only that.
        try:
            with open(path, "r", encoding="utf-8") as f:
                if f.read() == text:
                    written.append(path)
                    continue
        except OSError:
            pass
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, path)
        written.append(path)
    return written
