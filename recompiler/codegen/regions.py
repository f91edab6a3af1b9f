"""What the emitter works out about a function before it writes its body:
its short loops, the registers it keeps in locals, its stack-frame window
and the cycles each instruction and block charge."""
from . import decoder as D


# The longest loop (from its first block to its backward transfer) that
# keeps the clock in locals while it runs: the hot loops are short.
LOOP_BYTES = 256
# Registers a body keeps in locals at most (the ones its instructions name
# most often, those inside its short loops counting more).
BODY_REGISTERS = 31
# Registers a body that calls out keeps at most: each costs a store and a
# load around every call, and those the host has no registers for live in
# host stack slots, which cost no less to use than the CPU record. Measured
# in host instructions on recursive code (the benchmark's call-heavy
# workload): 4 beats 8 and 12, which take 5 and 10 % more; a short loop in
# such a body that names more registers pays for it (the loop-heavy
# workload: 7 % more with 4 than with 8 or 12).
CALL_BODY_REGISTERS = 4
# Registers a body that calls itself (JAL to its own entry) keeps at most:
# every level of the recursion stores and loads them around its calls, and
# the levels' code between calls is short. On the call-heavy workload's
# recursive function 2 takes 1.5 % fewer host instructions than 4, and 1
# more than 2 (the other bodies, where the calls out sit in loops beside
# short loops that use many registers, do better with 4: more than 4
# registers kept there gained the loop-heavy workload 6 % and cost the
# call-heavy one 4 % in the same body).
SELF_CALL_BODY_REGISTERS = 2


def loop_regions(f):
    """The short loops of f (blocks between the target of a backward
    transfer inside the body and its source, at most LOOP_BYTES apart, none
    of them calling out), as runs of blocks that follow one another: a map
    from each such block's start to its run's index."""
    starts = sorted(b.start for b in f.blocks)
    # A loop that calls out (JAL, JALR, SYSCALL, BREAK) spends its time in
    # the call: keeping its clock would only add the hand-over to every call.
    calls = {b.start for b in f.blocks
             if b.end in ("call", "break") or any(i.kind in (D.SYSCALL, D.BREAK) for i in b.insns)}
    looped = set()
    for b in f.blocks:
        targets = [b.next] if b.end in ("fall", "trap") else []
        br = b.branch
        if br is not None and br.kind == D.BRANCH and not br.link:
            targets += [br.target, br.pc + 8]
        elif br is not None and br.op == "j":
            targets.append(br.target)
        for t in targets:
            if isinstance(t, int) and t in f.leaders and t <= b.start and b.start - t < LOOP_BYTES:
                loop = [a for a in starts if t <= a <= b.start]
                if not calls.intersection(loop):
                    looped.update(loop)
    region_of = {}
    regions = 0
    prev = None
    for a in starts:
        if a in looped:
            if prev not in looped:
                regions += 1
            region_of[a] = regions - 1
        prev = a
    return region_of


def loop_heads(f, region_of):
    """The blocks a backward transfer inside their own region goes to."""
    heads = set()
    for b in f.blocks:
        k = region_of.get(b.start)
        if k is None:
            continue
        targets = [b.next] if b.end in ("fall", "trap") else []
        br = b.branch
        if br is not None and br.kind == D.BRANCH and not br.link:
            targets.append(br.target)
        elif br is not None and br.op == "j":
            targets.append(br.target)
        heads.update(t for t in targets if isinstance(t, int) and t <= b.start and region_of.get(t) == k)
    return heads


def body_registers(f):
    """The general registers f keeps in locals, the most named first (a name
    inside a short loop counting as many): all its instructions name, at
    most BODY_REGISTERS, or in a body that calls out (where every call
    writes back the kept registers it changed and reads again those the
    code after it needs) at most CALL_BODY_REGISTERS, or
    SELF_CALL_BODY_REGISTERS when it calls its own entry."""
    looped = loop_regions(f)
    calls = any(b.end in ("call", "break") or any(i.kind in (D.SYSCALL, D.BREAK) for i in b.insns)
                for b in f.blocks)
    uses = {}
    for b in f.blocks:
        weight = 16 if b.start in looped else 1
        for i in b.insns:
            for r in i.reads | i.writes:
                if r:
                    uses[r] = uses.get(r, 0) + weight
    ranked = sorted(uses, key=lambda r: (-uses[r], r))
    if not calls:
        return set(ranked[:BODY_REGISTERS])
    recursive = any(b.branch is not None and b.branch.op == "jal" and b.branch.target == f.entry for b in f.blocks)
    return set(ranked[:SELF_CALL_BODY_REGISTERS if recursive else CALL_BODY_REGISTERS])


def lands_late(i):
    """Instruction i leaves a general register load in flight (a load, or a
    move from a coprocessor)."""
    return i.rt != 0 and ((i.kind == D.LOAD and i.op != "lwc2") or i.op in ("mfc0", "mfc2", "cfc2"))


# The loads by value form (the W-byte read's conversion to a register).
LOAD_FORM = {"lw": (4, "%s"), "lh": (2, "(uint32_t)(int32_t)(int16_t)%s"), "lhu": (2, "(uint32_t)%s"),
              "lb": (1, "(uint32_t)(int32_t)(int8_t)%s"), "lbu": (1, "(uint32_t)%s")}
# The accesses the frame window takes, by width.
FRAME_WIDTH = {"lw": 4, "sw": 4, "lh": 2, "lhu": 2, "sh": 2, "lb": 1, "lbu": 1, "sb": 1}
# The widest range of offsets one frame window covers: the wider it is, the
# more often the range at some sp crosses a page end and the window fails.
FRAME_SPAN = 1024


def frame_window(f, sites=None):
    """The body's frame window: the plain loads and stores at an offset from
    sp aligned to their width (the others, and widescreen sites, take the
    usual path), those in the FRAME_SPAN bytes of offsets that hold most of
    them. Returns (first byte, last byte, their PCs), or None."""
    acc = []
    for b in f.blocks:
        for i in b.insns:
            w = FRAME_WIDTH.get(i.op)
            if w is None or i.rs != 29 or i.simm % w:
                continue
            if sites is not None and (sites.load(i, "v") != "v" if i.kind == D.LOAD else sites.store(i, "v")):
                continue
            acc.append((i.simm, w, i.pc))
    if not acc:
        return None
    acc.sort()
    best, j = (0, 0), 0
    for k in range(len(acc)):
        while acc[k][0] + acc[k][1] - acc[j][0] > FRAME_SPAN:
            j += 1
        if k + 1 - j > best[1] - best[0]:
            best = (j, k + 1)
    chosen = acc[best[0]:best[1]]
    return (chosen[0][0], max(o + w for o, w, _ in chosen) - 1, {pc for _, _, pc in chosen})


# Cycles a RAM read adds to a load's own (kRamReadWait in the runtime).
RAM_READ_WAIT = 4
# Cycles a RAM write adds to a store's own (kRamWriteWait in the runtime).
RAM_WRITE_WAIT = 5


def insn_cost(i):
    """One cycle per instruction, as the R3000A issues one per cycle; a load
    stalls for its RAM read and a store adds its RAM write (an access that
    reaches another region gives that back on its slow path and pays the
    region's time instead)."""
    if i.kind == D.LOAD:
        return 1 + RAM_READ_WAIT
    if i.kind == D.STORE:
        return 1 + RAM_WRITE_WAIT
    return 1


def block_cost(b):
    """Guest cycles charged at the start of a block. Instruction fetches, the
    multiply/divide unit, the GTE and device accesses charge their own
    delays through the runtime, and so does the interpreter for a transfer
    pair the block hands over (a transfer with another in its delay slot)."""
    if b.branch is not None and b.insns[-1].is_transfer:
        return sum(insn_cost(i) for i in b.insns[:-2])
    return max(1, sum(insn_cost(i) for i in b.insns))
