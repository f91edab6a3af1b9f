"""Function and block finder.

From seed addresses it explores each function's control flow inside its code
window, splits it into blocks and names the block starts that become resume
addresses. Two discovery modes:

- "reachable" (the default): control flow from the seeds and, transitively,
  every call target it can prove: JAL, BLTZAL/BGEZAL, J (which compilers
  use for tail calls), a JR or JALR through an address the code builds just
  before it (LUI with ADDIU/ORI) and the entries of a table of function
  pointers that a JALR reads with a bounded index. A JR through a switch
  table makes its cases blocks of the body.
- "whole-image": the same, then the code addresses the code builds (LUI
  with ADDIU/ORI) and every stretch of a window that no function covers are
  tried as functions of their own. Such a candidate is refused at its first
  sign of being data (see explore) and kept when its flow stays inside the
  window and ends in a return or jump. Repeated until nothing new is found.
"""
import bisect
import itertools

from . import decoder as D


# The passes of a discovery, as its progress tells them (done, total).
STAGE_FOLLOW = "Following the code from the entry point and the seeds: %d of %d routines"
STAGE_POINTERS = "Trying the code addresses the routines build: %d of %d routines"
STAGE_SWEEP = "Looking for code in the whole image: %d of %d KB"
STAGE_END = "Ending each body where the next begins: %d of %d routines"


class Block:
    """A straight run of instructions entered only at its first one.

    end: how control leaves it:
      "branch"  conditional branch (insns[-2] is the branch, insns[-1] its slot)
      "jump"    J
      "call"    JAL, JALR (leave; the return address is a resume address)
      "jr"      JR
      "fall"    runs into the block at `next`
      "exit"    leaves with pc = `next` (end of window, entry of another
                function)
      "trap"    ends in a reserved or coprocessor instruction; runs on at
                `next` when it does not trap
      "break"   BREAK: the runtime takes over, pc untouched
    """
    __slots__ = ("start", "insns", "end", "next")

    def __init__(self, start):
        self.start = start
        self.insns = []
        self.end = None
        self.next = None

    @property
    def branch(self):
        """The transfer instruction that ends the block, or None."""
        if self.end in ("branch", "jump", "call", "jr") and len(self.insns) >= 2:
            return self.insns[-2]
        return None


class Function:
    def __init__(self, window, entry):
        self.window = window
        self.entry = entry
        self.insns = {}          # addr -> Insn, every instruction of the body
        self.leaders = set()
        self.blocks = []         # in address order, the entry block first
        self.valid = True        # every reachable instruction decoded and stayed in the window
        self.has_return = False  # some path ends in JR or J
        self.handler_return = False
        self.traps = False       # holds a word the CPU traps on (reserved or coprocessor)
        self.computed_calls = []  # targets of JR/JALR the code proves (built address, bounded table)
        # A candidate refused for a register its entry run writes twice: the
        # first write (a stretch starting past it may still be code).
        self.rewritten_from = None
        self.cut = False         # a piece of a body too long to compile whole (see _cut_points)

    @property
    def resume_addrs(self):
        return sorted(b.start for b in self.blocks if b.start != self.entry)

    @property
    def end(self):
        """One past the last instruction (run-form address)."""
        return max(self.insns) + 4 if self.insns else self.entry + 4

    def calls(self):
        """Call targets: JAL, the linking branches and J (tail calls), and
        the computed ones the code proves."""
        out = []
        for i in self.insns.values():
            if i.op in ("jal", "j") or (i.kind == D.BRANCH and i.link):
                if i.target != self.entry:
                    out.append(i.target)
        return out + [t for t in self.computed_calls if t != self.entry]


class Finder:
    def __init__(self, image, words=None, progress=None):
        self.image = image
        # Called with (stage, done, total) as each pass goes: one of the
        # STAGE_ texts, and how far through its items it is.
        self.progress = progress
        self.functions = {}      # run-form entry -> Function
        self.failed = {}         # run-form entry -> window, seeds with no translatable code
        self._decoded = {}
        self._pointers_scanned = set()

    # -- addresses --------------------------------------------------------
    def locate(self, addr):
        """Map an address in any form to (window, run-form address)."""
        addr &= 0xFFFFFFFF
        w = self.image.window_of(addr)
        if w is not None:
            return w, addr
        ph = addr & 0x1FFFFFFF
        for w in self.image.windows:
            if w.key_base <= ph < w.key_base + w.size:
                return w, w.run_base + (ph - w.key_base)
        return None, None

    def insn_at(self, window, addr):
        key = (id(window), addr)
        i = self._decoded.get(key)
        if i is None:
            word = self.image.word_at(window, addr)
            if word is None:
                return None
            i = D.decode(word, addr)
            self._decoded[key] = i
        return i

    # -- one function -----------------------------------------------------
    def explore(self, window, entry, candidate=False, entry_reads=True):
        """The function at entry. A candidate (a stretch of the image tried
        as code) is given up at its first sign of being data: a word the
        CPU traps on, flow leaving the window, a jump to where the image has
        no code, or along a straight run an encoding no assembler writes, an
        access no compiled code makes, a register written twice with no read
        between, and, from the entry, a read of a register no caller hands
        over (see _DataSigns). It then comes back with `valid` false and its
        blocks not formed, having walked only its straight runs up to there."""
        f = Function(window, entry)
        f.leaders.add(entry)
        todo = [entry]
        walked = set()
        other = self.functions
        # Computed jumps the code just before them does not explain: tried
        # again once the body is known, with the constants it builds.
        unresolved = []

        def stop_here(a):
            return a != entry and a in other

        def lead(t):
            # Block starts inside this body; the entry of another function is
            # left through the dispatcher instead.
            if window.contains(t) and not stop_here(t):
                f.leaders.add(t)
                todo.append(t)

        while True:
            while todo:
                if candidate and (f.traps or not f.valid):
                    f.valid = False
                    return f
                a = todo.pop()
                if a in walked:
                    continue
                walked.add(a)
                zeros = 0
                signs = _DataSigns(a == entry and entry_reads) if candidate else None
                while True:
                    if not window.contains(a):
                        f.valid = False
                        break
                    if stop_here(a):
                        f.has_return = True     # runs on into the next function
                        if candidate and not self._runs_on_as_code(window, a, signs):
                            f.valid = False
                            f.rewritten_from = signs.rewritten_from if signs.at_entry else None
                        break
                    i = self.insn_at(window, a)
                    if i is None:
                        f.valid = False
                        break
                    f.insns[a] = i
                    if candidate and (_writes_zero(i) or (i.kind == D.JUMP and self.locate(i.target)[0] is None)
                                      or signs.data(i)):
                        # (Data decodes to jumps anywhere in the 256 MiB
                        # region; code jumps to code.)
                        f.valid = False
                        f.rewritten_from = signs.rewritten_from if signs.at_entry else None
                        break
                    if i.kind == D.INVALID:
                        # The R3000A traps on it (reserved instruction or an
                        # unusable coprocessor); a handler may resume after it.
                        f.traps = True
                        if window.contains(a + 4):
                            lead(a + 4)
                        break
                    zeros = zeros + 1 if i.word == 0 else 0
                    if zeros > 64:
                        # Compiled code has no such run of NOPs: this is empty
                        # space, and whatever led here was not code.
                        f.valid = False
                        break
                    if i.kind == D.BREAK:
                        break
                    if i.is_transfer:
                        slot = self.insn_at(window, a + 4) if window.contains(a + 4) else None
                        if slot is None:
                            f.valid = False
                            break
                        f.insns[a + 4] = slot
                        if candidate and (_writes_zero(slot) or signs.data(slot)):
                            f.valid = False
                            f.rewritten_from = signs.rewritten_from if signs.at_entry else None
                            break
                        if slot.is_transfer:
                            f.valid = False
                            # The interpreter runs the pair and stops where it
                            # went: blocks of this body where it can.
                            for t in _pair_exits(i, slot):
                                lead(t)
                        elif slot.kind == D.INVALID:
                            f.traps = True
                        nxt = a + 8
                        if i.kind == D.BRANCH:
                            if i.link:
                                lead(nxt)
                            else:
                                lead(i.target)
                                if not _always_taken(i):
                                    lead(nxt)
                        elif i.op == "j":
                            # Compilers branch within a function with B (BEQ) and
                            # use J for tail calls: its target is a function.
                            f.has_return = True
                            if i.target == entry:
                                lead(i.target)
                        elif i.is_call:
                            lead(nxt)
                            if i.op == "jalr":
                                calls = self._computed_calls(window, a)
                                f.computed_calls += calls
                                if not calls:
                                    unresolved.append(a)
                        else:
                            f.has_return = True
                            if i.rs != 31:
                                # A computed jump: the case labels of a switch
                                # table are blocks of this body; an address
                                # built just before is a tail call.
                                cases = self._jump_table(window, a, entry)
                                for t in cases:
                                    lead(t)
                                if not cases:
                                    built = self._built_target(window, a)
                                    f.computed_calls += built
                                    if not built:
                                        unresolved.append(a)
                        break
                    if i.kind == D.SYSCALL:
                        # The system call may switch threads; execution comes back
                        # through the dispatcher to the next instruction.
                        lead(a + 4)
                        break
                    a += 4
                    if a in f.leaders:
                        break
            if not unresolved or (candidate and (f.traps or not f.valid)):
                break
            # A table whose base the body builds further away (before a
            # loop, in a delay slot): with the registers that hold one
            # address wherever the computed jump's block is entered from.
            self._form_blocks(f)
            known = _block_constants(f, f.blocks)
            starts = sorted(b.start for b in f.blocks)
            f.blocks = []
            for a in unresolved:
                at = starts[bisect.bisect_right(starts, a) - 1]
                regs = known.get(at, {})
                if f.insns[a].op == "jalr":
                    f.computed_calls += self._computed_calls(window, a, regs)
                else:
                    for t in self._jump_table(window, a, entry, known=regs):
                        lead(t)
            unresolved = []
            if not todo:
                break
        if candidate and (f.traps or not f.valid):
            f.valid = False
            return f
        self._form_blocks(f)
        f.handler_return = _looks_like_handler_return(f)
        return f

    def _runs_on_as_code(self, window, a, signs):
        """Whether a candidate's straight run that goes on into the function
        at a still shows no sign of data there, up to that function's first
        transfer and its slot (a register written at the end of the stretch
        and again at the start of the function was never read)."""
        n = 0
        while window.contains(a) and n < 64:
            i = self.insn_at(window, a)
            if i is None or i.kind == D.INVALID or signs.data(i):
                return i is None or i.kind == D.INVALID
            if i.is_transfer:
                slot = self.insn_at(window, a + 4) if window.contains(a + 4) else None
                return slot is None or not signs.data(slot)
            a += 4
            n += 1
        return True

    def _form_blocks(self, f):
        for start in sorted(f.leaders):
            if start not in f.insns:
                # A leader outside the window or never decoded: the block
                # leaves to the interpreter at once.
                b = Block(start)
                b.end, b.next = "exit", start
                f.blocks.append(b)
                continue
            b = Block(start)
            a = start
            while True:
                i = f.insns.get(a)
                if i is None:
                    b.end, b.next = "exit", a
                    break
                b.insns.append(i)
                if i.kind == D.INVALID:
                    b.end, b.next = "trap", a + 4
                    break
                if i.kind == D.BREAK:
                    b.end = "break"
                    break
                if i.is_transfer:
                    slot = f.insns.get(a + 4)
                    if slot is None:
                        b.insns.pop()
                        b.end, b.next = "exit", a
                        break
                    b.insns.append(slot)
                    if i.kind == D.BRANCH and not i.link:
                        b.end = "branch"
                    elif i.kind == D.BRANCH:
                        b.end = "call"
                    elif i.op == "j":
                        b.end = "jump"
                    elif i.is_call:
                        b.end = "call"
                    else:
                        b.end = "jr"
                    b.next = a + 8
                    break
                a += 4
                if a in f.leaders:
                    b.end, b.next = "fall", a
                    break
                if a not in f.insns:
                    b.end, b.next = "exit", a
                    break
            f.blocks.append(b)
        f.blocks.sort(key=lambda b: (b.start != f.entry, b.start))

    def _jump_table(self, window, jr_addr, entry, calls=False, known=None):
        """Targets of a switch table read by the JR at jr_addr: the code
        before it loads the jump register from a table whose address it
        builds with LUI (+ ADDIU or the load offset) plus the index times 4.
        The table's length is the bound the code puts on that same index
        (SLTIU, or ANDI with a low mask); without one, entries are read while
        they are addresses of instructions below the table. With calls, the
        table of function pointers a JALR reads: bounded only, every entry
        an address in a code window. known: registers holding a constant
        the code before does not show. Returns [] when the pattern is not
        there."""
        jr = self.insn_at(window, jr_addr)
        insns = []
        a = jr_addr - 4
        while len(insns) < 12 and window.contains(a):
            i = self.insn_at(window, a)
            if i is None or i.kind == D.INVALID:
                break
            insns.append(i)
            a -= 4
        insns.reverse()
        hi = dict(known or {})  # register -> constant address built with LUI/ADDIU
        scaled = {}    # register -> (index register it holds times 4, that index's bound then)
        addr = {}      # register -> (table base, (index register, bound))
        bound = {}     # index register -> number of cases it was checked against
        table = index = held = None
        for i in insns:
            if i.op == "sltiu":
                count = i.imm if i.imm < 0x8000 else None
            elif i.op == "andi" and i.imm and (i.imm & (i.imm + 1)) == 0:
                count = i.imm + 1
            else:
                count = None
            if i.op == "lui":
                value = ("hi", i.imm << 16)
            elif i.op == "addiu" and i.rs in hi:
                value = ("hi", (hi[i.rs] + i.simm) & 0xFFFFFFFF)
            elif i.op == "sll" and i.sa == 2:
                # (The scaled index may overwrite the bounded one.)
                value = ("scaled", (i.rt, bound.get(i.rt)))
            elif i.op == "addu" and i.rs in hi and i.rt in scaled:
                value = ("addr", (hi[i.rs], scaled[i.rt]))
            elif i.op == "addu" and i.rt in hi and i.rs in scaled:
                value = ("addr", (hi[i.rt], scaled[i.rs]))
            elif i.op == "lw" and i.rs in addr and jr is not None and i.rt == jr.rs:
                table = (addr[i.rs][0] + i.simm) & 0xFFFFFFFF
                index, held = addr[i.rs][1]
                value = None
            else:
                value = None
            for r in i.writes:
                hi.pop(r, None)
                scaled.pop(r, None)
                addr.pop(r, None)
                bound.pop(r, None)
                if i.op == "lw" and r == index and table is not None:
                    index = None        # the index is gone; so is its bound
            if count is not None and (i.op == "andi" or i.rt != i.rs):
                # SLTIU tests rs into another register; ANDI limits rt itself.
                bound[i.rt if i.op == "andi" else i.rs] = count
            if value is not None and value[0] == "hi" and i.rt:
                hi[i.rt] = value[1]
            elif value is not None and value[0] == "scaled" and i.rd:
                scaled[i.rd] = value[1]
            elif value is not None and value[0] == "addr" and i.rd:
                addr[i.rd] = value[1]
        if table is None:
            return []
        count = held if held is not None else bound.get(index) if index is not None else None
        if count == 0 or (calls and count is None):
            return []
        tw, ta = self.locate(table)
        if tw is None:
            return []
        out = []
        for n in range(count if count is not None else 4096):
            word = self.image.word_at(tw, ta + 4 * n)
            if calls:
                if word is None or word & 3 or self.locate(word)[0] is None:
                    return []
                out.append(word)
                continue
            ok = word is not None and not word & 3 and window.contains(word) and word >= entry
            if not ok and count is not None:
                return []
            if count is None and ok:
                # Compiled code keeps its tables after the code they serve.
                i = self.insn_at(window, word)
                ok = word < table and i is not None and i.kind != D.INVALID
            if not ok:
                break       # an unbounded table ends at its first non-code entry
            out.append(word)
        return out

    def _computed_calls(self, window, jalr_addr, known=None):
        """What the JALR at jalr_addr calls, where the code proves it: an
        address built just before it, or the entries of a bounded table
        (when every one of them starts something that looks like code).
        known: as for _jump_table."""
        built = self._built_target(window, jalr_addr)
        if built:
            return built
        table = self._jump_table(window, jalr_addr, None, calls=True, known=known)
        for t in table:
            w, a = self.locate(t)
            if a not in self.functions and not self.explore(w, a, candidate=True, entry_reads=False).valid:
                return []
        return table

    def _built_target(self, window, at):
        """[the address] that the straight run before the JR/JALR at `at`
        builds in its jump register (LUI, then ADDIU or ORI), when that lies
        in a code window; else []."""
        jr = self.insn_at(window, at)
        insns = []
        a = at - 4
        while len(insns) < 8 and window.contains(a):
            i = self.insn_at(window, a)
            before = self.insn_at(window, a - 4) if window.contains(a - 4) else None
            if i is None or i.kind == D.INVALID or (before is not None and before.is_transfer):
                break       # a delay slot: what ran before it is another block
            insns.append(i)
            a -= 4
        const = {}
        for i in reversed(insns):
            value = None
            if i.op == "lui":
                value = i.imm << 16
            elif i.op == "addiu" and i.rs in const:
                value = (const[i.rs] + i.simm) & 0xFFFFFFFF
            elif i.op == "ori" and i.rs in const:
                value = const[i.rs] | i.imm
            for r in i.writes:
                const.pop(r, None)
            if value is not None and i.rt:
                const[i.rt] = value
        t = const.get(jr.rs) if jr is not None else None
        if t is None or t & 3 or self.locate(t)[0] is None:
            return []
        return [t]

    # -- discovery --------------------------------------------------------
    def add_seed(self, addr, candidate=False):
        """A function at addr. A candidate's (a routine called by a stretch
        guessed to be code) is kept only when it too looks like code."""
        w, a = self.locate(addr)
        if w is None:
            return None
        if a in self.functions or a in self.failed:
            return a
        f = self.explore(w, a, candidate)
        first = f.insns.get(a)
        if candidate and not f.valid:
            return None
        if first is None or first.kind == D.INVALID:
            self.failed[a] = w
        else:
            self.functions[a] = f
        return a

    def run(self, seeds, mode="reachable"):
        self._close(list(seeds), stage=STAGE_FOLLOW)
        if mode == "whole-image":
            while self._pointers() or self._sweep():
                pass
        # Bodies explored before a later function was found may run on into
        # it; explore everything once more so each body stops at the entries
        # of the others.
        self._end_bodies()
        # A body far longer than compiled code's routines (code that sets
        # thousands of pointers one instruction after another) is cut into
        # bodies of its own, each of which the C compiler takes in seconds:
        # one runs on into the next through the dispatcher.
        long_bodies = [f.entry for f in self.functions.values() if _cut_points(f)]
        cuts = [a for e in long_bodies for a in _cut_points(self.functions[e])]
        if cuts:
            for a in cuts:
                self.add_seed(a)
            self._end_bodies()
            for a in long_bodies + cuts:
                self.functions[a].cut = True
        return self.functions

    def _end_bodies(self):
        bodies = list(self.functions.items())
        for n, (a, f) in enumerate(bodies):
            self._report(STAGE_END, n, len(bodies))
            self.functions[a] = self.explore(f.window, a)

    def _report(self, stage, done, total):
        if self.progress is not None:
            self.progress(stage, done, total)

    def _close(self, queue, candidate=False, stage=None):
        while queue:
            if stage is not None:
                self._report(stage, len(self.functions), len(self.functions) + len(queue))
            a = self.add_seed(queue.pop(), candidate)
            if a is None or a not in self.functions:
                continue
            for t in self.functions[a].calls():
                w, ra = self.locate(t)
                if w is None or ra in self.functions or ra in self.failed:
                    continue
                if not any(self.image.word_at(w, ra + 4 * n) for n in range(4)):
                    # A call into a zero-filled buffer (no routine starts
                    # with four NOPs): data, or code the program writes
                    # there at run time, which the interpreter runs as it
                    # finds it then.
                    self.failed[ra] = w
                    continue
                queue.append(ra)

    def _calls_code(self, f):
        """Whether every call a candidate makes goes to code: a known
        function, a zero-filled buffer (code the program writes there at run
        time) or a routine that shows no sign of data itself. Data taken for
        code calls into more data."""
        for t in f.calls():
            w, a = self.locate(t)
            if w is None:
                return False
            if a in self.functions or a in self.failed or not any(self.image.word_at(w, a + 4 * n)
                                                                  for n in range(4)):
                continue
            if not self.explore(w, a, candidate=True).valid:
                return False
        return True

    def _pointers(self):
        """Code addresses that the code builds with LUI + ADDIU/ORI (function
        tables, callbacks): each that starts a stretch without a sign of
        data becomes a function."""
        found = False
        todo = [(entry, f) for entry, f in self.functions.items() if entry not in self._pointers_scanned]
        for n, (entry, f) in enumerate(todo):
            self._report(STAGE_POINTERS, n, len(todo))
            self._pointers_scanned.add(entry)
            hi = {}
            for a in sorted(f.insns):
                i = f.insns[a]
                if a in f.leaders:
                    hi = {}
                if i.op == "lui":
                    hi[i.rt] = i.imm << 16
                    continue
                if i.op in ("addiu", "ori") and i.rs in hi:
                    v = (hi[i.rs] + i.simm) & 0xFFFFFFFF if i.op == "addiu" else hi[i.rs] | i.imm
                    if v & 3 == 0 and self._try_function(v):
                        found = True
                for r in i.writes:
                    hi.pop(r, None)
        return found

    def _try_function(self, addr):
        w, a = self.locate(addr)
        if w is None or a in self.functions or a in self.failed:
            return False
        if not self.image.word_at(w, a):
            return False        # the end of a table or of a block of data, not code
        f = self.explore(w, a, candidate=True, entry_reads=False)
        # A pointer the code builds is a function only when what it points
        # at looks like code (most point at data: pictures, tables, text);
        # it need not return (a thread's body may loop forever), and it may
        # take what its caller hands over in any register (a system call
        # vector reads its function number from a temporary).
        if f.valid and all(w.contains(x) for x in f.insns) and self._calls_code(f):
            self.functions[a] = f
            self._close(list(f.calls()), candidate=True)
            return True
        return False

    def _sweep(self):
        covered = set()
        counted = 0
        # Start addresses known to fail this pass: a rejected candidate's
        # straight run up to its first transfer reaches everything the
        # candidate reached beyond that point, so fails the same way. Found
        # functions can end other bodies early, so the set is then cleared.
        dead = set()

        def cover_new():
            nonlocal counted
            for a, g in itertools.islice(self.functions.items(), counted, None):
                covered.update((id(g.window), x) for x in g.insns)
            counted = len(self.functions)

        cover_new()
        found = False
        total = sum(w.size for w in self.image.windows)
        before = 0
        for w in self.image.windows:
            a = w.run_base
            end = w.run_base + w.size
            while a < end:
                if (a - w.run_base) % 0x4000 == 0:
                    self._report(STAGE_SWEEP, (before + a - w.run_base) // 1024, total // 1024)
                if (id(w), a) in covered or a in dead or a in self.functions or a in self.failed:
                    a += 4
                    continue
                word = self.image.word_at(w, a)
                if not word:
                    a += 4
                    continue
                i = self.insn_at(w, a)
                if i is None or i.kind == D.INVALID:
                    a += 4
                    continue
                f = self.explore(w, a, candidate=True)
                if (f.valid and f.has_return and not f.traps and all(w.contains(x) for x in f.insns)
                        and self._calls_code(f)):
                    self.functions[a] = f
                    found = True
                    self._close([t for t in f.calls()], candidate=True)
                    cover_new()
                    dead.clear()
                else:
                    # (Past a register written twice, a start sees one write.)
                    last = f.rewritten_from if f.rewritten_from is not None else end
                    x = a
                    while x in f.insns and x <= last:
                        i = f.insns[x]
                        if i.kind in (D.INVALID, D.BREAK, D.SYSCALL):
                            break
                        dead.add(x)
                        if i.is_transfer:
                            break
                        x += 4
                a += 4
            before += w.size
        return found


# A body of more instructions than LONG_BODY_INSNS is cut into pieces of
# about PIECE_INSNS (_cut_points): gcc's time grows faster than the length
# of a function, and a piece of this size takes it a few seconds at -O3.
LONG_BODY_INSNS = 1024
PIECE_INSNS = 256


def _cut_points(f):
    """Where a body longer than LONG_BODY_INSNS is cut: about every
    PIECE_INSNS instructions, at an instruction that follows a plain ALU
    instruction or store outside any delay slot (nothing is in flight
    there: no load landing, no transfer pending), and that no branch or jump
    inside the body crosses (no loop is cut, and every branch stays inside
    one body). A body with a computed jump (a switch) is not cut."""
    if len(f.insns) <= LONG_BODY_INSNS:
        return []
    addrs = sorted(f.insns)
    index = {a: n for n, a in enumerate(addrs)}
    # Crossed: between a transfer and its target inside the body.
    crossed = [0] * (len(addrs) + 1)
    for a in addrs:
        i = f.insns[a]
        if i.op == "jr" and i.rs != 31:
            return []
        if (i.kind == D.BRANCH and not i.link) or i.op == "j":
            if i.target in index:
                lo, hi = sorted((index[a], index[i.target]))
                crossed[lo + 1] += 1
                crossed[hi + 1] -= 1
    out = []
    since = 0
    depth = 0
    for n, a in enumerate(addrs):
        depth += crossed[n]
        since += 1
        if since < PIECE_INSNS or depth or n < 2 or a == f.entry:
            continue
        before, two = f.insns.get(a - 4), f.insns.get(a - 8)
        if before is None or two is None or two.is_transfer:
            continue
        if before.kind not in (D.ALU, D.STORE) or before.op == "swc2":
            continue
        out.append(a)
        since = 0
    return out


# Registers a call may change (those a callee need not keep).
_CALL_CLOBBERS = frozenset(range(1, 16)) | {24, 25, 31}


def _block_constants(f, blocks):
    """For each block (by start), the registers that hold one address
    whichever way control reaches it: built with LUI and ADDIU/ORI on every
    path from the entry and not changed since (a call keeps only the
    registers a callee must keep). A compiler builds a table's base so
    ahead of a loop, or in a delay slot."""
    by_start = {b.start: b for b in blocks}
    succ = {}
    for b in blocks:
        out = []
        if b.end in ("branch", "call", "fall", "trap") and b.next is not None:
            out.append(b.next)
        if b.end == "branch" and b.branch is not None:
            out.append(b.branch.target)
        if b.end == "jump" and b.branch is not None:
            out.append(b.branch.target)
        succ[b.start] = [t for t in out if t in by_start]
    state = {f.entry: {}}
    todo = [f.entry]
    while todo:
        start = todo.pop()
        b = by_start.get(start)
        if b is None:
            continue
        regs = dict(state[start])
        for i in b.insns:
            value = None
            if i.op == "lui":
                value = i.imm << 16
            elif i.op == "addiu" and i.rs in regs:
                value = (regs[i.rs] + i.simm) & 0xFFFFFFFF
            elif i.op == "ori" and i.rs in regs:
                value = regs[i.rs] | i.imm
            for r in i.writes:
                regs.pop(r, None)
            if value is not None and i.rt:
                regs[i.rt] = value
        if b.end == "call":
            for r in _CALL_CLOBBERS:
                regs.pop(r, None)
        for t in succ[start]:
            before = state.get(t)
            after = regs if before is None else {r: v for r, v in before.items() if regs.get(r) == v}
            if before is None or after != before:
                state[t] = after
                todo.append(t)
    return state


# Instructions whose destination is rd, and those whose destination is rt.
_RD_DEST = frozenset(("sll", "srl", "sra", "sllv", "srlv", "srav", "mfhi", "mflo", "add", "addu", "sub", "subu",
                      "and", "or", "xor", "nor", "slt", "sltu"))
_RT_DEST = frozenset(("addi", "addiu", "slti", "sltiu", "andi", "ori", "xori", "lui", "lb", "lh", "lwl", "lw",
                      "lbu", "lhu", "lwr"))


def _writes_zero(i):
    """An instruction other than the NOP word that writes $zero: compilers
    never emit one, data decodes to one every few dozen words."""
    if i.word == 0:
        return False
    if i.op in _RD_DEST:
        return i.rd == 0
    return i.op in _RT_DEST and i.rt == 0


# Registers a routine may read before it writes them: the arguments, those
# it must keep for its caller (it saves them first), gp, sp, fp and ra.
_LIVE_IN = frozenset((0, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23, 28, 29, 30, 31))
# The GTE's commands (the function field of a COP2 command word).
_GTE_COMMANDS = frozenset((0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C, 0x1E, 0x20, 0x28,
                           0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F))
_SHIFT_IMM = frozenset(("sll", "srl", "sra"))
_R_ALU = frozenset(("sllv", "srlv", "srav", "add", "addu", "sub", "subu", "and", "or", "xor", "nor", "slt", "sltu"))
_MULDIV = frozenset(("mult", "multu", "div", "divu"))


def _odd_encoding(i):
    """An encoding the CPU runs but no assembler writes: a field the
    instruction does not use holding anything but zero, a REGIMM or
    BLEZ/BGTZ selector other than the defined ones, a COP0 operation other
    than the moves and RFE, a GTE command that does not exist, or a jump
    or call through $zero. Data
    decodes to such words all the time."""
    w, op = i.word, i.op
    if w >> 26 == 0:
        if op in _SHIFT_IMM:
            return i.rs != 0
        if op in _R_ALU:
            return i.sa != 0
        # A jump or call through $zero goes to address 0, where no program's
        # code is: a table record's field of 8 reads as JR $zero.
        if op == "jr":
            return i.rs == 0 or (w >> 6) & 0x7FFF != 0
        if op == "jalr":
            return i.rs == 0 or i.rt != 0 or i.sa != 0
        if op in ("mfhi", "mflo"):
            return (w >> 16) & 0x3FF != 0 or i.sa != 0
        if op in ("mthi", "mtlo"):
            return (w >> 6) & 0x7FFF != 0
        if op in _MULDIV:
            return (w >> 6) & 0x3FF != 0
        return False
    if w >> 26 == 1:
        return i.rt not in (0, 1, 16, 17)
    if op in ("blez", "bgtz"):
        return i.rt != 0
    if op == "lui":
        return i.rs != 0
    if op in ("mfc0", "mtc0", "mfc2", "cfc2", "mtc2", "ctc2"):
        return w & 0x7FF != 0
    if op == "rfe":
        return w != 0x42000010
    if op == "cop0_ignored":
        return True
    if op == "cop2":
        return i.funct not in _GTE_COMMANDS
    return False


class _DataSigns:
    """Along one straight run of a stretch tried as code, the signs that it
    is data rather than compiled code: an encoding no assembler writes, a
    load or store at a negative offset from $zero (the top 32 KiB of the
    address space, where nothing is), a word or halfword access through sp
    or gp at an offset that cannot be aligned, an sp moved by other than
    whole words, a register written again before anything read it, and, on
    the run that starts at the candidate's entry, a use of a temporary that
    nothing wrote yet other than storing it."""

    def __init__(self, at_entry):
        self.at_entry = at_entry
        self.written = set()     # registers written on the run so far
        self.unread = {}         # written and not read since -> where it was written
        # A register written again before a read: where it was first written
        # (a stretch starting after that may still be code).
        self.rewritten_from = None

    def data(self, i):
        if _odd_encoding(i):
            return True
        if i.kind in (D.LOAD, D.STORE):
            if i.rs == 0 and i.simm < 0:
                return True
            if i.rs in (28, 29):
                if i.op in ("lw", "sw", "lwc2", "swc2") and i.simm & 3:
                    return True
                if i.op in ("lh", "lhu", "sh") and i.simm & 1:
                    return True
        elif i.op in ("addiu", "addi") and i.rt == 29 and i.rs == 29 and i.imm & 3:
            return True
        reads = i.reads
        if self.at_entry:
            # (A store of a register nothing wrote yet is a handler saving
            # what it interrupted.)
            used = reads - {i.rt} if i.kind == D.STORE else reads
            if any(r not in _LIVE_IN and r not in self.written for r in used):
                return True
        for r in reads:
            self.unread.pop(r, None)
        for r in i.writes:
            if r in self.unread:
                self.rewritten_from = self.unread[r]
                return True
            self.unread[r] = i.pc
            self.written.add(r)
        return False


def _always_taken(i):
    if i.op == "beq" and i.rs == i.rt:
        return True
    if i.op in ("bgez", "blez") and i.rs == 0:
        return True
    return False


def _pair_exits(i, s):
    """Where a transfer i with the transfer s in its delay slot goes on: s
    runs with the instruction at i's successor as its own delay slot, then
    goes to its target, to its return address (a call), or past that
    instruction (not taken)."""
    if i.kind == D.BRANCH:
        succ = [i.target] + ([] if _always_taken(i) else [i.pc + 8])
    elif i.op in ("j", "jal"):
        succ = [i.target]
    else:
        succ = []
    out = []
    if s.kind == D.BRANCH or s.op in ("j", "jal"):
        out.append(s.target)
    if s.is_call or (s.kind == D.BRANCH and s.link):
        out.append(s.pc + 8)
    if s.kind == D.BRANCH and not _always_taken(s):
        out += [t + 4 for t in succ]
    return out


def _looks_like_handler_return(f):
    """A routine that leaves an exception handler through a saved jump buffer:
    it reloads ra and sp from the buffer its first argument points to, puts
    its second argument in v0 and returns through ra (the shape of longjmp)."""
    if len(f.insns) > 40:
        return False
    loads_ra = loads_sp = v0_from_a1 = jr_ra = False
    for i in f.insns.values():
        if i.op == "lw" and i.rs == 4 and i.rt == 31:
            loads_ra = True
        elif i.op == "lw" and i.rs == 4 and i.rt == 29:
            loads_sp = True
        elif i.op in ("addu", "or") and i.rd == 2 and {i.rs, i.rt} == {5, 0}:
            v0_from_a1 = True
        elif i.op == "addiu" and i.rt == 2 and i.rs == 5 and i.imm == 0:
            v0_from_a1 = True
        elif i.op == "jr" and i.rs == 31:
            jr_ra = True
    return loads_ra and loads_sp and v0_from_a1 and jr_ra
