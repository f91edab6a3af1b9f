"""One overlay shard from one capture entry.

A capture entry holds the RAM bytes of a run of pages in which guest code ran
interpreted, and the PCs the dispatcher entered there. The finder explores
functions from those entry PCs inside the entry's bytes; each becomes a body
(the same emitter as the compiled-in module) behind an exported
`func_%08X`, plus a manifest line with the code ranges it was built from
and the CRC-32 of those bytes. The source includes kx_shard.h, which binds
the emitter's names to the runtime's services table.
"""
import struct
import zlib

from ..codegen import emitter as E
from ..codegen import finder as F
from ..inputs import image as I

SHARD_ABI = 35


class CaptureEntry:
    def __init__(self, load_addr, data, seeds, executed):
        self.load_addr = load_addr          # KSEG0 address of data[0]
        self.data = data
        self.seeds = seeds                  # dispatch entry PCs (KSEG0)
        self.executed = executed

    @property
    def region(self):
        return I.phys(self.load_addr)


class ShardBodyEmitter(E.BodyEmitter):
    """The module's body emitter, with calls made in place: a JAL or JALR
    whose return address starts a block of the body runs the callee through
    the runtime and continues at that block, instead of leaving the body and
    coming back through the dispatcher."""

    def emit_transfer(self, b, br, slot):
        super().emit_transfer(b, br, slot)
        ra = br.pc + 8
        if br.op not in ("jal", "jalr") or ra not in self.f.leaders:
            return
        if (len(self.out) < 2 or not self.out[-2].strip().startswith("cpu->pc = ")
                or self.out[-1].strip() != "goto tc_exit;"):
            return
        target = self.out[-2].strip()[len("cpu->pc = "):-1]
        self.used_labels.add(ra)
        self.out[-2:] = ["    if (kx_call(cpu, %s, 0x%08Xu)) goto %s;" % (target, ra, self.label(ra)),
                         "    goto tc_exit;"]


def derive_seeds(entry):
    """Function entries of the captured code: JAL targets of executed calls
    and the starts of executed runs (after words that never ran, or after an
    unconditional transfer and its delay slot), since the interpreter enters
    callees without a dispatch. The PCs the dispatcher entered are added by
    build() where no such function covers them."""
    base, data = entry.load_addr, entry.data
    executed = set(entry.executed)
    end = base + len(data)
    seeds = set()

    def word(a):
        return struct.unpack_from("<I", data, a - base)[0]

    def unconditional(w):
        op = w >> 26
        return op == 2 or (op == 0 and (w & 63) == 8) or (op == 4 and ((w >> 16) & 0x3FF) == 0)

    for a in sorted(executed):
        if not base <= a < end:
            continue
        w = word(a)
        if w >> 26 == 3:
            t = (a & 0xF0000000) | ((w & 0x03FFFFFF) << 2)
            if base <= t < end:
                seeds.add(t)
        if (a - 4) not in executed:
            seeds.add(a)
        elif (a - 8) in executed and unconditional(word(a - 8)):
            seeds.add(a)
    return sorted(seeds)


def code_ranges(func):
    """Contiguous runs of the function's instruction words, lowest first."""
    addrs = sorted(func.insns)
    out = []
    for a in addrs:
        if out and out[-1][0] + out[-1][1] == a:
            out[-1][1] += 4
        else:
            out.append([a, 4])
    return [(s, n) for s, n in out]


def ranges_crc(data, base, ranges):
    crc = 0
    for s, n in ranges:
        off = s - base
        crc = zlib.crc32(data[off:off + n], crc)
    return crc & 0xFFFFFFFF


def branches_ok(func, ranges):
    """The runtime's own check of the ranges: every branch has its delay slot
    inside them and no branch-likely or coprocessor branch appears."""
    inside = set()
    for s, n in ranges:
        inside.update(range(s, s + n, 4))
    for a, i in func.insns.items():
        w = i.word
        op = w >> 26
        if 20 <= op <= 23 or (16 <= op <= 19 and ((w >> 21) & 31) == 8):
            return False
        if op == 1 and ((w >> 16) & 0xE):
            return False
        if i.kind in ("branch", "jump", "jumpreg") and (a + 4) not in inside:
            return False
    return True


def build(entry):
    """(C source, manifest entries, function count) for a capture entry.
    Manifest entries are (address, crc, [(start, length)...])."""
    img = I.Image(entry.data, "exe", entry.load_addr, entry.load_addr)
    img.windows.append(I.Window("overlay", 0, len(entry.data), entry.load_addr, I.phys(entry.load_addr),
                                entry.load_addr))
    seeds = derive_seeds(entry)
    funcs = F.Finder(img).run(seeds, mode="reachable")
    # A dispatch entry inside a function found above (the interpreter handed
    # back mid-body, after an interrupt or its instruction guard) is a place
    # to resume, not a function of its own: splitting there would cut calls
    # made in place off their return blocks.
    covered = set()
    for f in funcs.values():
        covered.update(f.insns)
    extra = [s for s in entry.seeds if entry.load_addr <= s < entry.load_addr + len(entry.data)
             and s not in covered]
    if extra:
        seeds = sorted(set(seeds) | set(extra))
        funcs = F.Finder(img).run(seeds, mode="reachable")
    bodies, manifest, exports = [], [], []
    for addr in sorted(funcs):
        f = funcs[addr]
        if not f.valid or not f.insns or addr not in seeds:
            continue
        ranges = code_ranges(f)
        if len(ranges) > 16 or ranges[0][0] != addr or not branches_ok(f, ranges):
            continue
        crc = ranges_crc(entry.data, entry.load_addr, ranges)
        bodies.append("static " + ShardBodyEmitter(f).emit())
        key = f.window.key(addr)
        resumes = [f.window.resume(a) for a in f.resume_addrs]
        cases = "".join("        case 0x%08Xu:\n" % r for r in resumes)
        exports.append(
            "KX_EXPORT void func_%08X(CpuState* cpu) {\n"
            "    const uint32_t pc = cpu->pc;\n"
            "    if (pc == kx_fault_pc) {\n"
            "        kx_fault_pc = 0u;\n"
            "        kx_request_fallback(cpu, pc, 2u);  /* a fault: the interpreter raises it */\n"
            "        return;\n"
            "    }\n"
            "    if (pc != 0x%08Xu) {\n"
            "        switch (pc) {\n%s"
            "            break;\n"
            "        default:\n"
            "            kx_request_fallback(cpu, pc, 1u);  /* not a block start of this body */\n"
            "            return;\n"
            "        }\n"
            "    } else {\n"
            "        cpu->pc = 0u;\n"
            "    }\n"
            "    %s(cpu);\n"
            "}\n" % (addr, addr, cases, E.body_name(key)))
        manifest.append((addr, crc, ranges))
    src = ["/* Overlay shard generated by the kestrelix code generator. Do not edit. */",
           "#include \"kx_shard.h\"",
           "#define KX_EXPORT __attribute__((visibility(\"default\")))",
           "const uintptr_t* kx_svc = 0;",
           "uint32_t kx_fault_pc = 0;",
           "KX_EXPORT uint32_t overlay_abi(void) { return %du; }" % SHARD_ABI,
           "KX_EXPORT void overlay_init(const uintptr_t* services) { kx_svc = services; }",
           "/* Cycles are charged to the guest clock as each block starts: nothing is held. */",
           "KX_EXPORT void overlay_flush_cycles(void) {}",
           ""]
    src += bodies + exports
    return "\n".join(src) + "\n", manifest


def manifest_text(manifest):
    lines = ["# kestrelix overlay shard manifest"]
    for addr, crc, ranges in manifest:
        lines.append("F %08X %08X" % (addr, crc))
        for s, n in ranges:
            lines.append("R %08X %08X" % (s, n))
    return "\n".join(lines) + "\n"


def word_at(data, off):
    return struct.unpack_from("<I", data, off)[0]
