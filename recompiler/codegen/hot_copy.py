"""Hot copies of quiet blocks: the part of the body emitter that writes a
second copy of the plain blocks of a quiet loop or a quiet body, run while
their fetches all hit, and the ways from it back to the usual copy."""
from . import decoder as D
from .regions import LOAD_FORM, block_cost


class HotCopy:
    """Mixed into BodyEmitter, whose state (region tables, hot_blocks,
    bails, cost, pending, out) these methods share."""

    def hot_eligible(self, b):
        """Whether block b gets a hot copy: a block of cached code, entered
        with no load in flight, that charges cycles and makes only plain ALU
        operations (none that trap), multiplies and divides and their HI/LO
        moves, RAM-width loads and stores and at most a conditional branch
        without link, so that everything but its RAM accesses, its HI/LO
        timing and its block end is the same whichever way it runs. The
        block belongs to a quiet loop, or is an ordinary block of a quiet
        body, which may also end in a jump, a call or a return (the usual
        copy takes those) and makes stores off the frame window only where
        the body has one, whose count takes them (a loop counts them where
        its blocks end). An access through the frame window goes through it
        (a load may not change sp, which keeps the window's test valid for
        the rest of the block)."""
        k = self.region_of.get(b.start)
        if k is None:
            if not self.qbody or any(i.pc >= 0xA0000000 for i in b.insns):
                return False
        elif not self.region_quiet[k] or not self.region_cached[k]:
            return False
        if b.start in self.late or not b.insns or not block_cost(b):
            return False
        br = b.branch
        ws = self.sites
        if b.end == "fall":
            body = b.insns
        elif b.end == "branch" and br is not None and br.kind == D.BRANCH and not br.link \
                and not b.insns[-1].is_transfer and (ws is None or ws.branch(br, "c") == "c"):
            body = b.insns[:-2] + b.insns[-1:]
        elif k is None and b.end in ("jump", "call", "jr") and br is not None and br.kind != D.BRANCH \
                and not b.insns[-1].is_transfer and not (b.end == "jr" and self.f.handler_return):
            body = b.insns[:-2] + b.insns[-1:]
        else:
            return False
        for i in body:
            # A widescreen site keeps its block to the usual copy.
            if i.kind == D.ALU and i.op not in ("add", "sub", "addi"):
                if ws is not None and ws.alu(i, "x") != "x":
                    return False
            elif i.op in LOAD_FORM or i.op in ("sw", "sh", "sb"):
                if self.framed(i):
                    if i.kind == D.LOAD and i.rt == 29:
                        return False
                    continue
                if k is None and i.kind == D.STORE and not self.frame:
                    return False
                if ws is not None and (ws.load(i, "x") != "x" if i.kind == D.LOAD else ws.store(i, "x") is not None):
                    return False
            elif i.kind != D.MULDIV:
                return False
        return True

    def hot_gate(self, b):
        """Where the usual copy of block b starts: the way into its hot
        copy while the block is hot (TC_QHOT, with the block's generation
        record and the table of the PCs whose fetch its usual copy checks,
        gathered as the usual copy is emitted)."""
        if b.start not in self.hot_blocks:
            return
        self.gated[b.start] = [b.insns[0].pc]
        test = "TC_QHOT" if b.start in self.region_of else "TC_QBODY_HOT"
        self.line("if (__builtin_expect(%s(tq_seen_%08x, tq_pcs_%08x), 1)) goto H_%08x;"
                  % (test, b.start, b.start, b.start))

    def hot_fetch(self, pc):
        """The usual copy checks the fetch at pc: its block's table has it."""
        lines = self.gated.get(self.block)
        if lines is not None and not self.hot and pc not in lines:
            lines.append(pc)

    def hot_tables(self, a):
        """The declarations of the generation record and the fetch table of
        the gated block at a."""
        pcs = self.gated[a]
        return ["    static uint64_t tq_seen_%08x = 0;" % a,
                "    static const uint32_t tq_pcs_%08x[%d] = {%s};" % (a, len(pcs), ", ".join(
                    "0x%08Xu" % p for p in pcs))]

    def framed(self, i):
        """Instruction i goes through the frame window."""
        return bool(self.frame) and i.pc in self.frame[2]

    def hot_window(self, i):
        """Before the hot copy's access i through the frame window: the test
        that the window is open at sp, made at the block's first such access
        and again after a write of sp; a window that is not goes over to the
        usual copy, which takes the access its own way."""
        b = self.hot_block
        if self.hot_open is None or any(j.pc >= self.hot_open and j.pc < i.pc and 29 in j.writes for j in b.insns):
            self.line("if (__builtin_expect(!TC_FRAME_OK(%s, %d, %d), 0)) %s"
                      % (self.R(29), self.frame[0], self.frame[1], self.bail(self.bail_tag(i.pc))))
            self.hot_open = i.pc

    def emit_hot(self, b):
        """The hot copy of block b (label H_), which its usual copy enters
        while the loop's fetches all hit (`tq_hot` is 1; the loop is then
        quiet). It makes no fetch checks and no tracking calls, keeps the
        block's charge implicit (`tq_p` is the block's cost all through
        it), counts its stores where the block ends, and goes from one hot
        block to the next while the block ends stay quiet. Anything else
        (an access off the RAM fast path, a misaligned address, a block end
        that is not quiet or leaves for a block without a hot copy) goes
        over to the usual copy at the same instruction (labels G_), with
        `tq_p` and the stores made so far counted as the usual copy would
        have them: it runs the instruction again and takes its long way."""
        self.pending = None
        self.block = b.start
        self.mem = not self.locals
        self.kept = self.body_regs
        self.store_pc = None
        self.hot = True
        self.hot_stores = 0
        self.hot_frame_stores = 0
        self.hot_block = b
        self.hot_open = None
        flip = self.temp_flip    # the usual copy names its temporaries alike
        self.out.append("H_%08x:" % b.start)
        self.cost = block_cost(b)
        self.set_rest(b, self.cost)
        self.fetched = True
        self.emit_insns(b, False)
        if b.end == "fall":
            self.hot_block_end(b.next, "n", 1)
        else:
            self.emit_transfer(b, b.branch, b.insns[-1])
        self.hot = False
        self.fetched = False
        self.temp_flip = flip

    def wait_loop(self, b):
        """Whether the hot copy of block b, going round to itself, looks
        for a wait loop (see TcWait in modules/translated_code.h): a block
        of a loop that stores nothing and writes at most kTcWaitRegs
        registers (the look compares them), and makes no multiply or
        divide (whose HI/LO timing a skipped round would leave behind)."""
        br = b.branch
        return (b.start in self.hot_blocks and self.region_of.get(b.start) is not None and b.end == "branch"
                and br is not None and br.target == b.start
                and not any(i.kind in (D.STORE, D.MULDIV) for i in b.insns)
                and len(self.wait_regs(b)) <= 4)

    @staticmethod
    def wait_regs(b):
        return sorted(set().union(*[i.writes for i in b.insns]) - {0})

    def wait_look(self, indent):
        """The end of a round of a wait loop's hot copy, which has counted
        its block end: the look when the countdown runs out, which may move
        the loop over whole rounds (its distance and block ends)."""
        b = self.hot_block
        regs = self.wait_regs(b)
        self.line("if (__builtin_expect(--tq_wd == 0, 0)) {", indent)
        self.line("const uint32_t tq_r[%d] = {%s};" % (max(1, len(regs)), ", ".join(self.R(r) for r in regs) or "0u"),
                  indent + 1)
        self.line("const uint64_t tq_k = tc_wait_look(tq_w, 0x%08Xu, %du, tq_left, tq_r, %du);"
                  % (b.start, self.cost, len(regs)), indent + 1)
        self.line("tq_wd = static_cast<uint32_t>(tq_k >> 32);", indent + 1)
        self.line("tq_left -= static_cast<uint32_t>(tq_k) * %du;" % self.cost, indent + 1)
        self.line("tq_n += static_cast<uint64_t>(static_cast<uint32_t>(tq_k)) * kQuietBlockEnd;", indent + 1)
        self.line("}", indent)

    def bail_tag(self, pc):
        """The tag of the usual copy's place at instruction pc of the block
        being emitted. An instruction may sit in two blocks (a delay slot
        that a branch also targets starts a block of its own), each with its
        own usual copy, so the tag names the block too."""
        return "%08x_%08x" % (self.block, pc)

    def bail(self, tag):
        """The way from the hot copy over to the usual copy's label G_tag."""
        self.bails.add(tag)
        stores = "tq_n += %du; " % self.hot_stores if self.hot_stores else ""
        if self.hot_frame_stores:
            stores += "fw_n += %du; " % self.hot_frame_stores
        return "{ tq_p = %du; %sgoto G_%s; }" % (self.cost, stores, tag)

    def hot_label(self, tag):
        """In a block's usual copy: where its hot copy goes over at tag
        (a block end: "t" taken, "n" not taken or falling through)."""
        if not self.hot and self.block in self.hot_blocks:
            self.line("G_%08x_%s:" % (self.block, tag), 0)

    def hot_block_end(self, target, tag, indent):
        """A block end in the hot copy: quiet, it counts itself and the
        block's stores and goes on to the target's hot copy; otherwise the
        usual copy takes it. An ordinary block of a quiet body counts its
        quiet end as TC_QBODY_END does."""
        k = self.region_of.get(self.block)
        if (isinstance(target, int) and target in self.hot_blocks and self.region_of.get(target) == k
                and (self.block, target) not in self.out_of_loop):
            if self.pending is not None:
                self.line("%s = %s;" % (self.R(self.pending[0]), self.pending[1]), indent)
            # The target's hot copy checks no fetch: its lines must be
            # known to hit at the tags' present generation; a block going
            # round to itself is known to (a hot copy calls nothing).
            hot = "" if target == self.block else " && %s(tq_seen_%08x)" % (
                "TC_QHOT_NEXT" if k is not None else "TC_QBODY_HOT_NEXT", target)
            self.line("if (__builtin_expect(%du < tq_left%s, 1)) {" % (self.cost, hot), indent)
            self.line("tq_left -= %du;" % self.cost, indent + 1)
            if k is None:
                self.line("++tq_b;", indent + 1)
            else:
                self.line("tq_n += kQuietBlockEnd + %du;" % self.hot_stores, indent + 1)
            if target == self.block and target in self.wait_blocks:
                self.wait_look(indent + 1)
            if self.hot_frame_stores:
                self.line("fw_n += %du;" % self.hot_frame_stores, indent + 1)
            if self.store_pc is not None:
                self.line("last_store_pc = 0x%08Xu;" % (self.store_pc & 0xFFFFFFFF), indent + 1)
            self.line("goto H_%08x;" % target, indent + 1)
            self.line("}", indent)
        self.line(self.bail("%08x_%s" % (self.block, tag)), indent)
