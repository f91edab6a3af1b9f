"""MIPS I (R3000A) instruction decoder.

decode(word, pc) turns one little-endian instruction word into an Insn that
says what the instruction is, which registers it reads and writes and how it
transfers control. The decoder knows nothing of functions or emission; the
finder and the emitter build on it.
"""

# Instruction kinds.
ALU = "alu"            # register/immediate arithmetic and logic, LUI, shifts
LOAD = "load"          # LB LBU LH LHU LW LWL LWR LWC2
STORE = "store"        # SB SH SW SWL SWR SWC2
BRANCH = "branch"      # conditional, PC-relative (BEQ BNE BLEZ BGTZ BLTZ BGEZ BLTZAL BGEZAL)
JUMP = "jump"          # J JAL (absolute within the 256 MiB segment)
JUMPREG = "jumpreg"    # JR JALR
MULDIV = "muldiv"      # MULT MULTU DIV DIVU MFHI MFLO MTHI MTLO
COP0 = "cop0"          # MFC0 MTC0 RFE, and the COP0 operations that do nothing
TLB_FUNCTS = (0x01, 0x02, 0x06, 0x08)   # TLBR TLBWI TLBWR TLBP
COP2 = "cop2"          # MFC2 CFC2 MTC2 CTC2 and GTE commands
SYSCALL = "syscall"
BREAK = "break"
INVALID = "invalid"    # reserved or unusable here: the interpreter takes it

REG_NAMES = ["zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
             "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
             "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7",
             "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"]

_SPECIAL = {
    0x00: "sll", 0x02: "srl", 0x03: "sra", 0x04: "sllv", 0x06: "srlv", 0x07: "srav",
    0x08: "jr", 0x09: "jalr", 0x0C: "syscall", 0x0D: "break",
    0x10: "mfhi", 0x11: "mthi", 0x12: "mflo", 0x13: "mtlo",
    0x18: "mult", 0x19: "multu", 0x1A: "div", 0x1B: "divu",
    0x20: "add", 0x21: "addu", 0x22: "sub", 0x23: "subu",
    0x24: "and", 0x25: "or", 0x26: "xor", 0x27: "nor", 0x2A: "slt", 0x2B: "sltu",
}

_PRIMARY = {
    0x02: "j", 0x03: "jal", 0x04: "beq", 0x05: "bne", 0x06: "blez", 0x07: "bgtz",
    0x08: "addi", 0x09: "addiu", 0x0A: "slti", 0x0B: "sltiu",
    0x0C: "andi", 0x0D: "ori", 0x0E: "xori", 0x0F: "lui",
    0x20: "lb", 0x21: "lh", 0x22: "lwl", 0x23: "lw", 0x24: "lbu", 0x25: "lhu", 0x26: "lwr",
    0x28: "sb", 0x29: "sh", 0x2A: "swl", 0x2B: "sw", 0x2E: "swr",
    0x32: "lwc2", 0x3A: "swc2",
}


class Insn:
    """One decoded instruction.

    pc is the address the instruction runs at (the address form of its code
    window); word the raw word. reads/writes are sets of general register
    numbers (0 never appears in writes). target is the static transfer target
    of branches and J/JAL, None otherwise.
    """
    __slots__ = ("pc", "word", "op", "kind", "rs", "rt", "rd", "sa", "funct",
                 "imm", "simm", "target", "reads", "writes", "link", "code")

    def __init__(self, pc, word):
        self.pc = pc
        self.word = word
        self.rs = (word >> 21) & 31
        self.rt = (word >> 16) & 31
        self.rd = (word >> 11) & 31
        self.sa = (word >> 6) & 31
        self.funct = word & 63
        self.imm = word & 0xFFFF
        self.simm = self.imm - 0x10000 if self.imm & 0x8000 else self.imm
        self.target = None
        self.link = False          # writes the return address (JAL JALR BLTZAL BGEZAL)
        self.code = 0              # SYSCALL/BREAK code field
        self.op = "invalid"
        self.kind = INVALID
        self.reads = set()
        self.writes = set()

    @property
    def is_transfer(self):
        """Branches and jumps: they have a delay slot and end a block."""
        return self.kind in (BRANCH, JUMP, JUMPREG)

    @property
    def is_call(self):
        return self.op in ("jal", "jalr")

    def __repr__(self):
        return "Insn(%08x: %08x %s)" % (self.pc, self.word, self.op)


def _set(insn, op, kind, reads=(), writes=()):
    insn.op = op
    insn.kind = kind
    insn.reads = set(reads)
    insn.writes = set(w for w in writes if w != 0)


def decode(word, pc):
    """Decode one instruction word at pc (both u32)."""
    word &= 0xFFFFFFFF
    pc &= 0xFFFFFFFF
    i = Insn(pc, word)
    opc = word >> 26
    rs, rt, rd = i.rs, i.rt, i.rd
    if opc == 0:
        op = _SPECIAL.get(i.funct)
        if op is None:
            return i
        if op in ("sll", "srl", "sra"):
            _set(i, op, ALU, (rt,), (rd,))
        elif op in ("sllv", "srlv", "srav"):
            _set(i, op, ALU, (rt, rs), (rd,))
        elif op == "jr":
            _set(i, op, JUMPREG, (rs,))
        elif op == "jalr":
            _set(i, op, JUMPREG, (rs,), (rd,))
            i.link = True
        elif op in ("syscall", "break"):
            _set(i, op, SYSCALL if op == "syscall" else BREAK)
            i.code = (word >> 6) & 0xFFFFF
        elif op in ("mfhi", "mflo"):
            _set(i, op, MULDIV, (), (rd,))
        elif op in ("mthi", "mtlo"):
            _set(i, op, MULDIV, (rs,))
        elif op in ("mult", "multu", "div", "divu"):
            _set(i, op, MULDIV, (rs, rt))
        else:
            _set(i, op, ALU, (rs, rt), (rd,))
        return i
    if opc == 1:
        # REGIMM: the R3000A looks only at bit 16 (greater-or-equal) and at
        # bits 20-17 == 1000 (link); every rt value is a branch.
        ge = rt & 1
        link = (rt & 0x1E) == 0x10
        op = ("bgez" if ge else "bltz") + ("al" if link else "")
        _set(i, op, BRANCH, (rs,), (31,) if link else ())
        i.link = link
        i.target = (pc + 4 + (i.simm << 2)) & 0xFFFFFFFF
        return i
    if opc in (2, 3):
        _set(i, "j" if opc == 2 else "jal", JUMP, (), (31,) if opc == 3 else ())
        i.link = opc == 3
        i.target = ((pc + 4) & 0xF0000000) | ((word & 0x03FFFFFF) << 2)
        return i
    if opc in (4, 5):
        _set(i, _PRIMARY[opc], BRANCH, (rs, rt))
        i.target = (pc + 4 + (i.simm << 2)) & 0xFFFFFFFF
        return i
    if opc in (6, 7):
        _set(i, _PRIMARY[opc], BRANCH, (rs,))
        i.target = (pc + 4 + (i.simm << 2)) & 0xFFFFFFFF
        return i
    if 8 <= opc <= 0x0E:
        _set(i, _PRIMARY[opc], ALU, (rs,), (rt,))
        return i
    if opc == 0x0F:
        _set(i, "lui", ALU, (), (rt,))
        return i
    if opc == 0x10:
        if rs == 0:
            _set(i, "mfc0", COP0, (), (rt,))
        elif rs == 4:
            _set(i, "mtc0", COP0, (rt,))
        elif rs & 0x10 and i.funct == 0x10:
            _set(i, "rfe", COP0)
        elif rs & 0x10 and i.funct not in TLB_FUNCTS:
            # The controller ignores the operations it does not have; the
            # TLB's (there is none) stay reserved instructions.
            _set(i, "cop0_ignored", COP0)
        return i
    if opc == 0x12:
        if rs & 0x10:
            _set(i, "cop2", COP2)
        elif rs == 0:
            _set(i, "mfc2", COP2, (), (rt,))
        elif rs == 2:
            _set(i, "cfc2", COP2, (), (rt,))
        elif rs == 4:
            _set(i, "mtc2", COP2, (rt,))
        elif rs == 6:
            _set(i, "ctc2", COP2, (rt,))
        return i
    op = _PRIMARY.get(opc)
    if op is None:
        return i
    if op in ("lwl", "lwr"):
        _set(i, op, LOAD, (rs, rt), (rt,))
    elif op == "lwc2":
        _set(i, op, LOAD, (rs,))
    elif op.startswith("l"):
        _set(i, op, LOAD, (rs,), (rt,))
    elif op == "swc2":
        _set(i, op, STORE, (rs,))
    else:
        _set(i, op, STORE, (rs, rt))
    return i


def mnemonic(insn):
    """The instruction's mnemonic as binutils prints it with -M no-aliases."""
    if insn.op == "cop2":
        return "c2"
    if insn.op == "invalid":
        return None
    return insn.op
