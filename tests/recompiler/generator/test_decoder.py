"""Decoder against binutils' disassembler, and the R3000A's own decodings."""
import unittest

from recompiler.codegen import decoder as D
from tests.recompiler.guest_tools import objdump_lines

CORPUS = """
sll $t0,$t1,3
srl $t0,$t1,31
sra $t0,$t1,1
sllv $t0,$t1,$t2
srlv $t0,$t1,$t2
srav $t0,$t1,$t2
jr $ra
jalr $t0
jalr $a0,$t1
syscall
break 7
mfhi $v0
mthi $v1
mflo $a0
mtlo $a1
mult $a0,$a1
multu $a0,$a1
div $zero,$a0,$a1
divu $zero,$a0,$a1
add $t0,$t1,$t2
addu $t0,$t1,$t2
sub $t0,$t1,$t2
subu $t0,$t1,$t2
and $t0,$t1,$t2
or $t0,$t1,$t2
xor $t0,$t1,$t2
nor $t0,$t1,$t2
slt $t0,$t1,$t2
sltu $t0,$t1,$t2
1: bltz $a0,1b
bgez $a0,2f
bltzal $a0,1b
bgezal $a0,2f
j 0x80010000
jal 0x80010040
beq $a0,$a1,1b
bne $a0,$a1,2f
blez $a0,1b
bgtz $a0,2f
2: addi $t0,$t1,-5
addiu $t0,$t1,100
slti $t0,$t1,-1
sltiu $t0,$t1,5
andi $t0,$t1,0xffff
ori $t0,$t1,0x8000
xori $t0,$t1,1
lui $t0,0x1f80
mfc0 $t0,$12
mtc0 $t0,$13
rfe
mfc2 $t0,$5
cfc2 $t0,$31
mtc2 $t0,$9
ctc2 $t0,$30
c2 0x0180001
lb $t0,-4($sp)
lh $t0,2($a0)
lwl $t0,3($a0)
lw $t0,0($a0)
lbu $t0,1($a0)
lhu $t0,2($a0)
lwr $t0,0($a0)
sb $t0,1($a0)
sh $t0,2($a0)
swl $t0,3($a0)
sw $t0,-32768($a0)
swr $t0,0($a0)
lwc2 $5,8($a0)
swc2 $6,12($a0)
"""


class DecoderAgainstObjdump(unittest.TestCase):
    def test_every_class_matches_the_disassembler(self):
        rows = objdump_lines(CORPUS)
        self.assertGreater(len(rows), 60)
        for addr, word, mn, ops in rows:
            i = D.decode(word, addr)
            with self.subTest(word="%08x" % word, objdump=mn + " " + ops):
                self.assertEqual(D.mnemonic(i), mn)
                if i.target is not None:
                    self.assertEqual(i.target, int(ops.split(",")[-1].split()[0], 16))
                names = [o.strip().lstrip("$") for o in ops.replace("(", ",").replace(")", "").split(",")]
                if i.kind == D.ALU and mn not in ("lui",):
                    self.assertIn(D.REG_NAMES[(i.rd if word >> 26 == 0 else i.rt)], names)
                if i.kind in (D.LOAD, D.STORE):
                    self.assertEqual(i.simm, int(names[1], 0))


class DecoderFacts(unittest.TestCase):
    def test_regimm_uses_bit16_and_link_bits(self):
        cases = [(0x02, "bltz"), (0x03, "bgez"), (0x10, "bltzal"), (0x11, "bgezal"),
                 (0x12, "bltz"), (0x13, "bgez"), (0x1E, "bltz"), (0x1F, "bgez")]
        for rt, op in cases:
            i = D.decode((1 << 26) | (4 << 21) | (rt << 16) | 0xFFFF, 0x80010000)
            self.assertEqual(i.op, op, hex(rt))
            self.assertEqual(i.target, 0x80010000)
            self.assertEqual(i.writes, {31} if op.endswith("al") else set())

    def test_reads_writes_and_invalid(self):
        i = D.decode(0x8C880004, 0)  # lw t0, 4(a0)
        self.assertEqual((i.kind, i.reads, i.writes), (D.LOAD, {4}, {8}))
        i = D.decode(0x00000821, 0)  # addu at, zero, zero
        self.assertEqual(i.writes, {1})
        self.assertEqual(D.decode(0x00001021 & ~0xF800, 0).writes, set())  # writes r0
        for word in (0xFC000000, 0x4400000A, 0x0000003F, 0x42000001):  # reserved, COP1, funct 3F, TLBR
            self.assertEqual(D.decode(word, 0).kind, D.INVALID, hex(word))
        self.assertEqual(D.decode(0x0048D00D, 0).code, 0x48D00D >> 6 & 0xFFFFF)
        # A COP0 operation the controller does not have does nothing.
        for word in (0x43E00000, 0x42000000, 0x4200003F):
            i = D.decode(word, 0)
            self.assertEqual((i.kind, i.op, i.reads, i.writes), (D.COP0, "cop0_ignored", set(), set()), hex(word))
        self.assertEqual(D.decode(0x43E00010, 0).op, "rfe")

    def test_jump_keeps_the_segment_of_the_delay_slot(self):
        i = D.decode(0x08000010, 0xBFC00100)
        self.assertEqual(i.target, 0xB0000040)
        i = D.decode(0x0C000140, 0x00000540)
        self.assertEqual(i.target, 0x00000500)


if __name__ == "__main__":
    unittest.main()
