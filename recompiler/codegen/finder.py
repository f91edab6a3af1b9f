"""Function and block finder.

From seed addresses it explores each function's control flow inside its code
window, splits it into blocks and names the block starts that become resume
addresses. Two discovery modes:

- "reachable": the seeds and, transitively, every static call target
  (JAL, BLTZAL/BGEZAL, and J, which compilers use for tail calls).
- "whole-image": the same, then every stretch of a window that no function
  covers is tried as a function of its own; a candidate is kept when all of
  its reachable instructions decode and its flow stays inside the window and
  ends in a return or jump. Repeated until nothing new is found.
"""
import itertools

from . import decoder as D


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

    @property
    def resume_addrs(self):
        return sorted(b.start for b in self.blocks if b.start != self.entry)

    @property
    def end(self):
        """One past the last instruction (run-form address)."""
        return max(self.insns) + 4 if self.insns else self.entry + 4

    def calls(self):
        """Static call targets: JAL, the linking branches and J (tail calls)."""
        out = []
        for i in self.insns.values():
            if i.op in ("jal", "j") or (i.kind == D.BRANCH and i.link):
                if i.target != self.entry:
                    out.append(i.target)
        return out


class Finder:
    def __init__(self, image, words=None, progress=None):
        self.image = image
        # Called with (bytes swept, bytes to sweep) as whole-image discovery
        # goes through the image.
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
    def explore(self, window, entry, candidate=False):
        """The function at entry. A candidate (a stretch of the image tried
        as code) is given up at its first sign of being data: a word the
        CPU traps on, flow leaving the window, an instruction that writes
        $zero or a jump to where the image has no code; it then comes back with `valid` false and its blocks not
        formed, having walked only its straight runs up to there."""
        f = Function(window, entry)
        f.leaders.add(entry)
        todo = [entry]
        walked = set()
        other = self.functions

        def stop_here(a):
            return a != entry and a in other

        def lead(t):
            # Block starts inside this body; the entry of another function is
            # left through the dispatcher instead.
            if window.contains(t) and not stop_here(t):
                f.leaders.add(t)
                todo.append(t)

        while todo:
            if candidate and (f.traps or not f.valid):
                f.valid = False
                return f
            a = todo.pop()
            if a in walked:
                continue
            walked.add(a)
            zeros = 0
            while True:
                if not window.contains(a):
                    f.valid = False
                    break
                if stop_here(a):
                    f.has_return = True     # runs on into the next function
                    break
                i = self.insn_at(window, a)
                if i is None:
                    f.valid = False
                    break
                f.insns[a] = i
                if candidate and (_writes_zero(i) or (i.kind == D.JUMP and self.locate(i.target)[0] is None)):
                    # (Data decodes to jumps anywhere in the 256 MiB
                    # region; code jumps to code.)
                    f.valid = False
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
                    else:
                        f.has_return = True
                        if i.rs != 31:
                            # A computed jump: the case labels of a switch
                            # table are blocks of this body.
                            for t in self._jump_table(window, a, entry):
                                lead(t)
                    break
                if i.kind == D.SYSCALL:
                    # The system call may switch threads; execution comes back
                    # through the dispatcher to the next instruction.
                    lead(a + 4)
                    break
                a += 4
                if a in f.leaders:
                    break
        if candidate and (f.traps or not f.valid):
            f.valid = False
            return f
        self._form_blocks(f)
        f.handler_return = _looks_like_handler_return(f)
        return f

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

    def _jump_table(self, window, jr_addr, entry):
        """Targets of a switch table read by the JR at jr_addr: the code
        before it loads the jump register from a table whose address it
        builds with LUI (+ ADDIU or the load offset) plus the index times 4.
        The table's length is the bound the code puts on that same index
        (SLTIU, or ANDI with a low mask); without one, entries are read while
        they are addresses of instructions below the table. Returns [] when
        the pattern is not there."""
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
        hi = {}        # register -> constant address built with LUI/ADDIU
        scaled = {}    # register -> index register it holds times 4
        addr = {}      # register -> (table base, index register)
        bound = {}     # index register -> number of cases it was checked against
        table = index = None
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
                value = ("scaled", i.rt)
            elif i.op == "addu" and i.rs in hi and i.rt in scaled:
                value = ("addr", (hi[i.rs], scaled[i.rt]))
            elif i.op == "addu" and i.rt in hi and i.rs in scaled:
                value = ("addr", (hi[i.rt], scaled[i.rs]))
            elif i.op == "lw" and i.rs in addr and jr is not None and i.rt == jr.rs:
                table = (addr[i.rs][0] + i.simm) & 0xFFFFFFFF
                index = addr[i.rs][1]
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
        count = bound.get(index) if index is not None else None
        if count == 0:
            return []
        tw, ta = self.locate(table)
        if tw is None:
            return []
        out = []
        for n in range(count if count is not None else 4096):
            word = self.image.word_at(tw, ta + 4 * n)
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

    def run(self, seeds, mode="whole-image"):
        queue = list(seeds)
        self._close(queue)
        if mode == "whole-image":
            while self._pointers() or self._sweep():
                pass
        # Bodies explored before a later function was found may run on into
        # it; explore everything once more so each body stops at the entries
        # of the others.
        for a, f in list(self.functions.items()):
            self.functions[a] = self.explore(f.window, a)
        return self.functions

    def _close(self, queue, candidate=False):
        while queue:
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

    def _pointers(self):
        """Code addresses that the code builds with LUI + ADDIU/ORI (function
        tables, callbacks): each that starts a valid function becomes one."""
        found = False
        for entry, f in list(self.functions.items()):
            if entry in self._pointers_scanned:
                continue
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
        f = self.explore(w, a)
        # A pointer the code builds is evidence enough; the function need not
        # return (a thread's body may loop forever).
        if f.valid and all(w.contains(x) for x in f.insns):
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
                if self.progress is not None and (a - w.run_base) % 0x10000 == 0:
                    self.progress(before + a - w.run_base, total)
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
                if f.valid and f.has_return and not f.traps and all(w.contains(x) for x in f.insns):
                    self.functions[a] = f
                    found = True
                    self._close([t for t in f.calls()], candidate=True)
                    cover_new()
                    dead.clear()
                else:
                    x = a
                    while x in f.insns:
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
