#!/usr/bin/env python3
"""Writes the guest routines of the interpreter's differential test.

  interp_random_gen.py OUT_DIR COUNT SEED

OUT_DIR receives interp_random.S (the routines), interp_random.seeds and
interp_random.toml (the code generator's profile) and interp_random_cases.h
(the routine table the test walks). Routine 0 is a leaf helper that the
random routines call; routine 1 copies a small function into RAM, calls it
and uses its result; another calls a helper, overwrites one of its words and
calls it again; the others are random instruction sequences, straight
and branchy, over every instruction class the two executors share. The
sequences respect the load delay (the instruction after a load does not
touch the loaded register) and never trap. The trap routines each raise one
exception (overflow, BREAK, reserved instruction, unusable coprocessor,
address errors), on its own or in a branch delay slot; the test's handler
records CAUSE and EPC and resumes after the faulting instruction. The
hazard routines break the load-delay rule on purpose. One routine runs
loops under timer interrupts and under MTC0 that enables them mid-loop;
another has its interrupt handlers go on elsewhere than where they
interrupted; another lets an interrupt in mid-block by a device store, after
block ends that had nothing to take. The software-interrupt routines set
CAUSE.IP0 with interrupts on, off, after a timer interrupt and beside the
timer's requests. A caller runs its blocks around calls quiet while
the test arms things from the callee; another calls one-block leaves
straight and through a register, one of them never cached. The pair routines put a
branch or jump in the delay slot of another; one routine enters user mode
and reaches into the kernel segment.
"""
import os
import random
import sys

BASE = 0x80010000
SEQ_BASE = 0x80011000
SEQ_STRIDE = 0x400
REGS = list(range(1, 23)) + [24, 25, 28]   # $23 holds the data pointer, $27 the return
MEM = 23


def reg(r):
    return "$%d" % r


class Gen:
    def __init__(self, rnd):
        self.r = rnd
        self.blocked = set()   # registers the next instruction must leave alone

    def pick(self, n=1, avoid=()):
        pool = [x for x in REGS if x not in self.blocked and x not in avoid]
        return [self.r.choice(pool) for _ in range(n)]

    def alu(self):
        r = self.r
        k = r.randrange(6)
        d, s, t = self.pick(3)
        if k == 0:
            op = r.choice(["addu", "subu", "and", "or", "xor", "nor", "slt", "sltu"])
            return "%s %s,%s,%s" % (op, reg(d), reg(s), reg(t)), None
        if k == 1:
            op = r.choice(["sllv", "srlv", "srav"])
            return "%s %s,%s,%s" % (op, reg(d), reg(t), reg(s)), None
        if k == 2:
            op = r.choice(["sll", "srl", "sra"])
            return "%s %s,%s,%d" % (op, reg(d), reg(t), r.randrange(32)), None
        if k == 3:
            op = r.choice(["addiu", "slti", "sltiu"])
            return "%s %s,%s,%d" % (op, reg(d), reg(s), r.randrange(-32768, 32768)), None
        if k == 4:
            op = r.choice(["andi", "ori", "xori"])
            return "%s %s,%s,0x%x" % (op, reg(d), reg(s), r.randrange(65536)), None
        return "lui %s,0x%x" % (reg(d), r.randrange(65536)), None

    def muldiv(self):
        r = self.r
        s, t, d = self.pick(3)
        k = r.randrange(4)
        if k == 0:
            return "%s $0,%s,%s" % (r.choice(["div", "divu"]), reg(s), reg(t)), None
        if k == 1:
            return "%s %s,%s" % (r.choice(["mult", "multu"]), reg(s), reg(t)), None
        if k == 2:
            return "%s %s" % (r.choice(["mfhi", "mflo"]), reg(d)), None
        return "%s %s" % (r.choice(["mthi", "mtlo"]), reg(s)), None

    def load(self):
        r = self.r
        op = r.choice(["lb", "lbu", "lh", "lhu", "lw", "lwl", "lwr"])
        align = {"lh": 2, "lhu": 2, "lw": 4}.get(op, 1)
        off = r.randrange(0, 1024 // align) * align
        (t,) = self.pick(1)
        return "%s %s,%d(%s)" % (op, reg(t), off, reg(MEM)), t

    def store(self):
        r = self.r
        op = r.choice(["sb", "sh", "sw", "swl", "swr"])
        align = {"sh": 2, "sw": 4}.get(op, 1)
        off = r.randrange(0, 1024 // align) * align
        (t,) = self.pick(1)
        return "%s %s,%d(%s)" % (op, reg(t), off, reg(MEM)), None

    def cop(self):
        r = self.r
        k = r.randrange(6)
        (t,) = self.pick(1)
        if k == 0:
            return "mtc0 %s,$9" % reg(t), None
        if k == 1:
            return "mfc0 %s,$9" % reg(t), t
        if k == 2:
            return "mtc2 %s,$%d" % (reg(t), r.choice([0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14])), None
        if k == 3:
            return "ctc2 %s,$%d" % (reg(t), r.choice([0, 1, 2, 3, 4, 5, 6, 7, 24, 25, 26, 27, 28])), None
        if k == 4:
            return "mfc2 %s,$%d" % (reg(t), r.choice([0, 6, 8, 9, 12, 14, 24, 25, 26, 27])), t
        return "cop2 0x%x" % r.choice([0x1400006, 0x0180001, 0x0280030, 0x0A00428]), None

    def straight(self, allow_load=True):
        r = self.r
        k = r.randrange(20)
        if k < 9:
            return self.alu()
        if k < 11:
            return self.muldiv()
        if k < 14 and allow_load:
            return self.load()
        if k < 17:
            return self.store()
        if k < 18 and allow_load:
            return self.cop()
        return self.alu()

    def emit(self, lines, text, loaded):
        lines.append("        " + text)
        self.blocked = {loaded} if loaded else set()

    def branch(self, label):
        r = self.r
        s, t = self.pick(2)
        k = r.randrange(6)
        if k == 0:
            return "%s %s,%s,%s" % (r.choice(["beq", "bne"]), reg(s), reg(t), label)
        if k == 1:
            return "%s %s,%s" % (r.choice(["blez", "bgtz", "bltz", "bgez"]), reg(s), label)
        if k == 2:
            return "%s %s,%s" % (r.choice(["bltzal", "bgezal"]), reg(s), label)
        if k == 3:
            return "j %s" % label
        return "%s %s,%s,%s" % (r.choice(["beq", "bne"]), reg(s), reg(s), label)

    def routine(self, name, branchy):
        r = self.r
        lines = ["%s:" % name, "        move $27,$31"]
        self.blocked = set()
        nblocks = r.randrange(3, 8) if branchy else 1
        for b in range(nblocks):
            lines.append("%s_b%d:" % (name, b))
            for _ in range(r.randrange(4, 14)):
                text, loaded = self.straight()
                self.emit(lines, text, loaded)
            if branchy and r.randrange(4) == 0:
                # A small counted loop.
                n = r.randrange(1, 5)
                self.emit(lines, "li $30,%d" % n, None)
                lines.append("%s_l%d:" % (name, b))
                for _ in range(r.randrange(1, 4)):
                    text, _ = self.straight(allow_load=False)
                    self.emit(lines, text, None)
                self.emit(lines, "addiu $30,$30,-1", None)
                self.emit(lines, "bgtz $30,%s_l%d" % (name, b), None)
                text, _ = self.straight(allow_load=False)
                self.emit(lines, text, None)
            if branchy and r.randrange(3) == 0:
                self.emit(lines, "jal helper", None)
                text, _ = self.straight(allow_load=False)
                self.emit(lines, text, None)
            if branchy and b + 1 < nblocks:
                target = "%s_b%d" % (name, r.randrange(b + 1, nblocks + 1))
                self.emit(lines, self.branch(target), None)
                text, _ = self.straight(allow_load=False)
                self.emit(lines, text, None)
        lines.append("%s_b%d:" % (name, nblocks))
        self.emit(lines, "jr $27", None)
        self.emit(lines, "nop", None)
        return lines


FIXED = """
        .set noreorder
        .set noat
        .text
        .globl _start
_start:
helper:
        addu  $2,$4,$5
        jr    $31
        xor   $3,$2,$4

        .org 0x100
# Copies `tmpl` to RAM at 0x80180000, calls the copy, and uses its result.
copier:
        move  $27,$31
        la    $8,tmpl
        li    $9,0x80180000
        li    $10,(tmpl_end - tmpl) / 4
1:      lw    $11,0($8)
        addiu $8,$8,4
        addiu $10,$10,-1
        sw    $11,0($9)
        bgtz  $10,1b
        addiu $9,$9,4
        li    $12,0x80180000
        li    $4,6
        jalr  $12
        li    $5,7
        addiu $2,$2,1000
        sw    $2,0($23)
        jr    $27
        nop
tmpl:
        mult  $4,$5
        mflo  $2
2:      addu  $2,$2,$4
        addiu $4,$4,-1
        bgtz  $4,2b
        sw    $4,4($23)
        jr    $31
        sll   $3,$2,1
tmpl_end:
"""


# On a page of its own (a written page of game text sends all of its code to
# the interpreter from then on): a helper called as translated code, then
# overwritten in RAM and called again, so the second call must run the new
# word; the old word is put back at the end.
PATCH_BASE = 0x80050000
PATCHED = """
        .org 0x%x
victim:
        addiu $2,$4,1
        jr    $31
        nop

        .org 0x%x
patcher:
        move  $27,$31
        li    $4,5
        jal   victim
        nop
        move  $9,$2
        la    $8,victim
        lw    $10,0($8)
        nop
        addiu $10,$10,99
        sw    $10,0($8)
        jal   victim
        nop
        addu  $2,$2,$9
        sw    $2,0($23)
        addiu $10,$10,-99
        sw    $10,0($8)
        jr    $27
        nop
""" % (PATCH_BASE - BASE, PATCH_BASE + 0x100 - BASE)


# On a page of its own as well: a helper run once, then overwritten by a DMA
# transfer (the ordering-table clear of channel 6, which writes each word's
# address minus 4 there: at 0x61024 the word 0x00061020, add $2,$0,$6) and
# run again, so the second call must run the word the DMA left; the old
# words are put back at the end.
DMA_BASE = 0x80061000
DMA_VICTIM = 0x80061024
DMAED = """
        .org 0x%x
        .word 0
dvictim:
        addiu $2,$4,1
        jr    $31
        nop

        .org 0x%x
dmacall:
        move  $27,$31
        li    $4,5
        jal   dvictim
        nop
        move  $9,$2
        li    $6,40
        lui   $8,0x1f80
        lw    $10,0x10f0($8)
        lui   $11,0x0800
        or    $10,$10,$11
        sw    $10,0x10f0($8)
        li    $10,0x%x
        sw    $10,0x10e0($8)
        li    $10,2
        sw    $10,0x10e4($8)
        li    $10,0x11000002
        sw    $10,0x10e8($8)
        jal   dvictim
        nop
        addu  $2,$2,$9
        sw    $2,0($23)
        la    $8,dvictim
        li    $10,0x24820001
        sw    $10,0($8)
        sw    $0,-4($8)
        jr    $27
        nop
""" % (DMA_VICTIM - 4 - BASE, DMA_BASE + 0x100 - BASE, DMA_VICTIM & 0x1FFFFFFF)

IRQ_BASE = 0x80062000
# Interrupts in loops: root counter 2 raises its interrupt every 3000 cycles
# while a load/compute/store loop runs with interrupts enabled; then the
# request stays pending while a second loop keeps interrupts off and
# enables them with MTC0 for one taken branch every 256 iterations. The
# test's counting handler acknowledges and notes EPC.
IRQED = """
        .org 0x%x
irqloop:
        lui   $8,0x1f80
        sw    $0,0x1070($8)
        li    $9,3000
        sw    $9,0x1128($8)
        li    $9,0x58
        sw    $9,0x1124($8)
        li    $9,0x40
        sw    $9,0x1074($8)
        li    $9,0x401
        mtc0  $9,$12
        li    $2,0
        li    $3,4000
1:      lw    $4,0($23)
        addiu $3,$3,-1
        addu  $2,$2,$4
        sll   $5,$2,3
        xor   $2,$2,$5
        sw    $2,4($23)
        bgtz  $3,1b
        nop
        mtc0  $0,$12
        li    $3,2000
2:      addiu $3,$3,-1
        andi  $6,$3,255
        bne   $6,$0,3f
        addu  $7,$7,$3
        li    $9,0x401
        mtc0  $9,$12
        b     3f
        addiu $7,$7,1
3:      mtc0  $0,$12
        bgtz  $3,2b
        sw    $7,8($23)
        sw    $0,0x1074($8)
        jr    $31
        nop
""" % (IRQ_BASE - BASE)


# Interrupts whose handler goes on elsewhere: the test's handler returns to
# the address in the data word at $23 + 0x7F0 when it is set (as a custom
# exit from the exception or a longjmp out of a handler does), not to EPC.
# Root counter 2 interrupts a loop that keeps its registers in host
# registers, then a loop that calls the leaf helper; each handler leaves its
# loop for the label after it, so the 0xdead markers are never written.
IRQ_EXIT_BASE = IRQ_BASE + 0x200
IRQEXIT = """
        .org 0x%x
irqexit:
        move  $30,$31
        lui   $8,0x1f80
        sw    $0,0x1070($8)
        li    $9,3000
        sw    $9,0x1128($8)
        li    $9,0x58
        sw    $9,0x1124($8)
        li    $9,0x40
        sw    $9,0x1074($8)
        la    $9,1f
        sw    $9,0x7f0($23)
        li    $2,0
        li    $3,100000
        li    $9,0x401
        mtc0  $9,$12
2:      addiu $2,$2,1
        addiu $3,$3,-1
        bgtz  $3,2b
        nop
        li    $4,0xdead
        beq   $0,$0,1f
        nop
1:      mtc0  $0,$12
        sw    $2,0($23)
        la    $9,3f
        sw    $9,0x7f0($23)
        li    $5,0
        li    $16,100000
        li    $9,0x401
        mtc0  $9,$12
4:      jal   helper
        addiu $5,$5,1
        addiu $16,$16,-1
        bgtz  $16,4b
        nop
        li    $6,0xdead
        beq   $0,$0,3f
        nop
3:      mtc0  $0,$12
        sw    $0,0x1074($8)
        sw    $0,0x7f0($23)
        sw    $5,4($23)
        jr    $30
        nop
""" % (IRQ_EXIT_BASE - BASE)


# Loops under the instruction cache, on a page of their own, each through
# several interrupts of root counter 2 (every 3000 cycles): one entered cold
# that starts in the middle of a cache line and spans four, with a path
# taken every 512 passes (a device read) that starts a line its other
# passes never fetch from; one whose own
# stores (to 0x400 past $23) fall on the cache slots of its first line, so
# they invalidate it while a handler has the cache isolated (cache control
# set to invalidate); and one on the cache slots of the handler at 0xC80, which
# evicts it at every interrupt. $22 keeps the cache control word to put back.
CACHE_BASE = 0x80063000
CACHED = """
        .org 0x%x
cacheloops:
        lui   $8,0x1f80
        lui   $10,0xfffe
        lw    $22,0x130($10)
        li    $9,0x801
        sw    $9,0x130($10)
        sw    $0,0x1070($8)
        li    $9,3000
        sw    $9,0x1128($8)
        li    $9,0x58
        sw    $9,0x1124($8)
        li    $9,0x40
        sw    $9,0x1074($8)
        li    $9,0x401
        mtc0  $9,$12
        li    $2,0
        li    $3,3000
        j     1f
        nop

        .org 0x%x
1:      lw    $4,0($23)
        addiu $3,$3,-1
        addu  $2,$2,$4
        andi  $6,$3,511
        bne   $6,$0,4f
        sll   $5,$2,3
        lw    $9,0x1074($8)
        addiu $2,$2,7
        xor   $2,$2,$9
4:      xor   $2,$2,$5
        sw    $2,4($23)
        bgtz  $3,1b
        nop
        li    $3,3000
        j     2f
        nop

        .org 0x%x
2:      lw    $4,8($23)
        addiu $3,$3,-1
        addu  $2,$2,$4
        srl   $5,$2,5
        xor   $2,$2,$5
        sw    $2,0x400($23)
        sw    $3,0x408($23)
        bgtz  $3,2b
        nop
        li    $3,3000
        j     3f
        nop

        .org 0x%x
3:      lw    $4,12($23)
        addiu $3,$3,-1
        addu  $2,$2,$4
        sll   $5,$2,2
        xor   $2,$2,$5
        sw    $2,0x10($23)
        bgtz  $3,3b
        nop
        mtc0  $0,$12
        sw    $0,0x1074($8)
        sw    $22,0x130($10)
        sw    $2,0x14($23)
        jr    $31
        nop
""" % (CACHE_BASE - BASE, CACHE_BASE + 0x108 - BASE, CACHE_BASE + 0x400 - BASE, CACHE_BASE + 0xC80 - BASE)


# Calls between translated functions on their own page: a recursion 100
# frames deep (deeper than calls nest natively before going back to the
# dispatcher), the leaf helper, and a function called by JAL, through a
# register, and by JAL again, so that an override or a trace armed from the
# helper's override takes those later calls within the same run.
CALLS_BASE = 0x80068000
CALLS = """
        .org 0x%x
rsum:
        addiu $29,$29,-8
        sw    $31,4($29)
        sw    $4,0($29)
        beq   $4,$0,1f
        move  $2,$0
        jal   rsum
        addiu $4,$4,-1
        lw    $4,0($29)
        nop
        addu  $2,$2,$4
1:      lw    $31,4($29)
        nop
        jr    $31
        addiu $29,$29,8

        .org 0x%x
twice:
        sll   $2,$4,1
        jr    $31
        addiu $2,$2,1

        .org 0x%x
caller:
        move  $27,$31
        li    $4,100
        jal   rsum
        nop
        sw    $2,0($23)
        li    $4,3
        jal   helper
        li    $5,4
        sw    $2,4($23)
        li    $4,5
        jal   twice
        nop
        sw    $2,8($23)
        la    $8,twice
        jalr  $8
        li    $4,6
        sw    $2,12($23)
        li    $4,7
        jal   twice
        nop
        sw    $2,16($23)
        jr    $27
        nop
""" % (CALLS_BASE - BASE, CALLS_BASE + 0x80 - BASE, CALLS_BASE + 0x100 - BASE)


# Callers that keep their registers in host registers across calls, on the
# calls' page: callees change registers the caller keeps (one takes an
# overflow trap first, which the test's handler steps over). The caller in
# a loop leaves some of them alone until after it (then reads one, writes
# one without reading it, and leaves the rest as the last call left them),
# with a device store after each call, which writes back what the caller
# changed; the caller through a register reads the callee's values right
# after each call.
STALE_BASE = CALLS_BASE + 0x400
STALE = """
        .org 0x%x
clobber:
        addiu $8,$8,0x111
        addiu $9,$0,0x222
        addiu $16,$16,0x333
        addu  $2,$4,$5
        jr    $31
        addiu $10,$0,0x444

        .org 0x%x
trapper:
        lui   $9,0x7fff
        ori   $9,$9,0xffff
        add   $2,$9,$9
        addiu $8,$8,5
        jr    $31
        addiu $10,$0,0x555

        .org 0x%x
stale_loop:
        move  $27,$31
        li    $8,1
        li    $9,2
        li    $10,3
        li    $16,4
        lui   $12,0x1f80
        li    $17,0
1:      jal   clobber
        move  $4,$17
        sh    $2,0x1d80($12)
        addiu $17,$17,1
        slti  $1,$17,3
        bne   $1,$0,1b
        move  $5,$2
        addu  $11,$10,$17
        li    $9,9
        sw    $11,0($23)
        jr    $27
        nop

        .org 0x%x
stale_reads:
        move  $27,$31
        li    $8,1
        li    $10,3
        la    $13,clobber
        li    $17,0
1:      jalr  $13
        addiu $17,$17,1
        addu  $11,$10,$8
        sw    $11,4($23)
        slti  $1,$17,3
        bne   $1,$0,1b
        addu  $12,$9,$16
        jr    $27
        nop

        .org 0x%x
stale_trap:
        move  $27,$31
        li    $8,3
        li    $10,4
        li    $17,0
1:      jal   trapper
        addiu $17,$17,1
        slti  $1,$17,2
        bne   $1,$0,1b
        nop
        addu  $11,$10,$8
        sw    $11,8($23)
        jr    $27
        nop
""" % tuple(STALE_BASE + k * 0x80 - BASE for k in range(5))
STALE_ENTRIES = [STALE_BASE + k * 0x80 for k in (2, 3, 4)]


# Stores just before calls out of a body, on a page of their own: the test
# overrides `observe` with a host function that reads the store counters
# and lets the guest function run. Stores before a call and in its delay
# slot, a callee's stores, a short loop's stores, a call through a register,
# a loop that calls on every pass and the stores of the block the routine
# returns from.
STORES_BASE = 0x80069000
STORECALLS = """
        .org 0x%x
observe:
        jr    $31
        nop

        .org 0x%x
storeleaf:
        sw    $4,0x20($23)
        sh    $4,0x24($23)
        jr    $31
        sb    $4,0x26($23)

        .org 0x%x
storecalls:
        move  $30,$31
        sw    $0,0($23)
        jal   observe
        sw    $4,4($23)
        jal   storeleaf
        li    $4,9
        jal   observe
        nop
        li    $3,50
1:      sw    $3,8($23)
        addiu $3,$3,-1
        bgtz  $3,1b
        sb    $3,12($23)
        la    $8,observe
        jalr  $8
        sh    $3,14($23)
        li    $3,30
2:      sw    $3,16($23)
        jal   observe
        addiu $3,$3,-1
        bgtz  $3,2b
        nop
        sw    $3,0x1c($23)
        jr    $30
        sw    $3,0x18($23)
""" % (STORES_BASE - BASE, STORES_BASE + 0x80 - BASE, STORES_BASE + 0x100 - BASE)


# Functions that keep a stack frame, as compiled code does: registers saved
# and restored at fixed offsets from sp in words, halfwords and bytes around
# calls, a loop that stores to the frame and calls on every pass, and sp
# moved between accesses. frame_at keeps its frame where $4 points (the test
# puts it across a page end, off alignment, over the watched word); frame_code
# puts a frame over the text of a helper and overwrites its first word
# through it; frame_isolated stores to its frame with the cache isolated.
# $16 is frame_calls' pass count.
FRAME_BASE = 0x8006A000
FRAME = """
        .org 0x%x
fleaf:
        addiu $29,$29,-24
        sw    $16,16($29)
        sw    $31,20($29)
        sll   $16,$4,2
        addu  $2,$16,$4
        lw    $31,20($29)
        lw    $16,16($29)
        jr    $31
        addiu $29,$29,24

        .org 0x%x
frame_calls:
        addiu $29,$29,-48
        sw    $31,44($29)
        sw    $17,36($29)
        sw    $18,40($29)
        sh    $4,32($29)
        sb    $5,34($29)
        sb    $6,35($29)
        li    $17,0
        move  $18,$16
1:      sw    $17,16($29)
        jal   fleaf
        move  $4,$18
        lw    $8,16($29)
        addu  $17,$17,$2
        addu  $17,$17,$8
        addiu $18,$18,-1
        bgtz  $18,1b
        sw    $17,20($29)
        addiu $29,$29,-16
        sw    $17,4($29)
        lw    $9,4($29)
        lhu   $10,48($29)
        lb    $11,50($29)
        lbu   $12,51($29)
        addiu $29,$29,16
        lh    $13,32($29)
        lw    $14,20($29)
        sw    $9,0($23)
        sw    $10,4($23)
        sw    $11,8($23)
        sw    $12,12($23)
        sw    $13,16($23)
        sw    $14,20($23)
        lw    $31,44($29)
        lw    $17,36($29)
        lw    $18,40($29)
        jr    $31
        addiu $29,$29,48

        .org 0x%x
frame_at:
        move  $27,$31
        move  $30,$29
        move  $29,$4
        sw    $5,0($29)
        sw    $6,4($29)
        sh    $6,8($29)
        sb    $5,10($29)
        jal   fleaf
        move  $4,$5
        lw    $8,0($29)
        lw    $9,4($29)
        lhu   $10,8($29)
        lbu   $11,10($29)
        addu  $2,$2,$8
        sw    $9,0($23)
        sw    $10,4($23)
        sw    $11,8($23)
        sw    $2,12($23)
        move  $29,$30
        jr    $27
        nop

        .org 0x%x
frame_code:
        move  $27,$31
        move  $30,$29
        li    $4,5
        jal   fvictim
        nop
        move  $9,$2
        la    $29,fvictim
        addiu $29,$29,-8
        lw    $10,8($29)
        lw    $11,12($29)
        addiu $10,$10,99
        sw    $10,8($29)
        sw    $11,12($29)
        jal   fvictim
        nop
        addu  $2,$2,$9
        addiu $10,$10,-99
        sw    $10,8($29)
        move  $29,$30
        sw    $2,0($23)
        jr    $27
        nop

        .org 0x%x
frame_isolated:
        move  $27,$31
        addiu $29,$29,-32
        sw    $4,0($29)
        sw    $5,4($29)
        mfc0  $8,$12
        lui   $9,1
        or    $9,$8,$9
        mtc0  $9,$12
        sw    $6,0($29)
        sh    $6,4($29)
        sb    $6,8($29)
        mtc0  $8,$12
        nop
        lw    $10,0($29)
        lw    $11,4($29)
        lbu   $12,8($29)
        sw    $10,0($23)
        sw    $11,4($23)
        sw    $12,8($23)
        addiu $29,$29,32
        jr    $27
        nop

        .org 0x%x
fvictim:
        addiu $2,$4,1
        jr    $31
        nop
""" % tuple(FRAME_BASE + k * 0x100 - BASE for k in range(6))
# The entries, and the first word of the helper frame_code overwrites.
FRAME_ENTRIES = [FRAME_BASE + k * 0x100 for k in range(1, 5)]
FRAME_VICTIM = FRAME_BASE + 0x500


VIEW_BASE = 0x8006B000
# An interrupt that becomes deliverable in the middle of a straight run of
# blocks, after block ends that found nothing to deliver: root counter 2's
# request waits in I_STAT until a store to I_MASK (a device access out of
# the block) lets it in, to be taken where that block ends.
VIEWED = """
        .org 0x%x
viewirq:
        lui   $8,0x1f80
        sw    $0,0x1074($8)
        li    $9,-1
        sw    $9,0x1070($8)
        li    $9,300
        sw    $9,0x1128($8)
        li    $9,0x18
        sw    $9,0x1124($8)
        li    $9,0x401
        mtc0  $9,$12
        li    $2,0
1:      lw    $9,0x1070($8)
        nop
        andi  $9,$9,0x40
        beq   $9,$0,1b
        nop
        addiu $2,$2,1
        beq   $0,$0,2f
        addiu $2,$2,2
2:      addiu $2,$2,3
        beq   $0,$0,3f
        sll   $3,$2,2
3:      addu  $2,$2,$3
        li    $9,0x40
        sw    $9,0x1074($8)
        addiu $2,$2,5
        xor   $3,$3,$2
        beq   $0,$0,4f
        addiu $2,$2,7
4:      sw    $0,0x1074($8)
        mtc0  $0,$12
        sw    $2,0($23)
        jr    $31
        sw    $3,4($23)
""" % (VIEW_BASE - BASE)


SOFT_BASE = 0x8006C000
SOFT_STRIDE = 0x100
# Software interrupts: CAUSE.IP0 set by MTC0 is a request that SR.IEc and
# SR.IM0 let in like the interrupt controller's IP2, taken where the block
# ends; it stays pending until software clears it. Each routine notes at
# $23 + 0x7F4 the address where it expects its last interrupt taken (the
# test's handler notes EPC at $23 + 0x7E8), and leaves interrupts off,
# CAUSE.IP0/IP1 clear and the interrupt controller masked. A request is
# always let in by a block that ends in a branch: translated code also
# polls where a block runs on into a branch target, which the interpreter
# cannot see.
#  soft_on: the request made with interrupts on.
#  soft_later: made while SR lets nothing in (IEc without IM0, then IM0
#    without IEc, each through block ends), then let in by MTC0 to SR.
#  soft_after_hw: made just after a timer interrupt's handler returned.
#  soft_masked_timer: made while the timer's request waits masked (IM2
#    clear): taken at once, IP2 does not mask it.
#  soft_loop: made once before a loop of 40 passes: a handler that does not
#    clear it is entered again at every block end while interrupts are on.
#  soft_timer: made every 16th pass of a loop while root counter 2 requests
#    every 500 cycles, first masked, from pass 300 on let in too.
SOFTIRQ = """
        .org 0x%x
soft_on:
        lui   $8,0x1f80
        sw    $0,0x1074($8)
        la    $9,1f
        sw    $9,0x7f4($23)
        li    $9,0x101
        mtc0  $9,$12
        li    $2,0
        li    $9,0x100
        mtc0  $9,$13
        addiu $2,$2,1
        addiu $2,$2,2
        beq   $0,$0,1f
        addiu $2,$2,4
1:      addiu $2,$2,8
        mtc0  $0,$12
        mtc0  $0,$13
        sw    $2,0($23)
        jr    $31
        nop

        .org 0x%x
soft_later:
        lui   $8,0x1f80
        sw    $0,0x1074($8)
        la    $9,1f
        sw    $9,0x7f4($23)
        li    $9,1
        mtc0  $9,$12
        li    $9,0x100
        mtc0  $9,$13
        li    $2,0
        li    $3,10
2:      addiu $3,$3,-1
        bgtz  $3,2b
        addiu $2,$2,1
        li    $9,0x100
        mtc0  $9,$12
        li    $3,10
3:      addiu $3,$3,-1
        bgtz  $3,3b
        addiu $2,$2,1
        li    $9,0x101
        mtc0  $9,$12
        addiu $2,$2,3
        beq   $0,$0,1f
        nop
1:      addiu $2,$2,5
        mtc0  $0,$12
        mtc0  $0,$13
        sw    $2,0($23)
        jr    $31
        nop

        .org 0x%x
soft_after_hw:
        lui   $8,0x1f80
        sw    $0,0x1074($8)
        sw    $0,0x1070($8)
        la    $9,2f
        sw    $9,0x7f4($23)
        li    $9,300
        sw    $9,0x1128($8)
        li    $9,0x18
        sw    $9,0x1124($8)
        li    $9,0x40
        sw    $9,0x1074($8)
        li    $9,0x501
        mtc0  $9,$12
        li    $2,0
1:      lw    $9,0x7ec($23)
        nop
        beq   $9,$0,1b
        addiu $2,$2,1
        li    $9,0x100
        mtc0  $9,$13
        addiu $2,$2,3
        beq   $0,$0,2f
        nop
2:      addiu $2,$2,5
        mtc0  $0,$12
        mtc0  $0,$13
        sw    $0,0x1074($8)
        sw    $0,0x1124($8)
        sw    $2,0($23)
        jr    $31
        nop

        .org 0x%x
soft_masked_timer:
        lui   $8,0x1f80
        sw    $0,0x1074($8)
        sw    $0,0x1070($8)
        la    $9,2f
        sw    $9,0x7f4($23)
        li    $9,200
        sw    $9,0x1128($8)
        li    $9,0x18
        sw    $9,0x1124($8)
        li    $9,0x40
        sw    $9,0x1074($8)
        li    $9,0x101
        mtc0  $9,$12
        li    $2,0
1:      lw    $9,0x1070($8)
        addiu $2,$2,1
        andi  $9,$9,0x40
        beq   $9,$0,1b
        nop
        li    $9,0x100
        mtc0  $9,$13
        addiu $2,$2,3
        beq   $0,$0,2f
        nop
2:      addiu $2,$2,5
        li    $9,0x501
        mtc0  $9,$12
        addiu $2,$2,7
        beq   $0,$0,3f
        nop
3:      mtc0  $0,$12
        mtc0  $0,$13
        sw    $0,0x1074($8)
        sw    $0,0x1124($8)
        sw    $2,0($23)
        jr    $31
        nop

        .org 0x%x
soft_loop:
        lui   $8,0x1f80
        sw    $0,0x1074($8)
        la    $9,1f
        sw    $9,0x7f4($23)
        li    $9,0x101
        mtc0  $9,$12
        li    $2,0
        li    $3,40
        li    $9,0x100
        mtc0  $9,$13
        beq   $0,$0,1f
        nop
1:      addiu $3,$3,-1
        bgtz  $3,1b
        addiu $2,$2,1
        mtc0  $0,$12
        mtc0  $0,$13
        sw    $2,0($23)
        jr    $31
        nop

        .org 0x%x
soft_timer:
        lui   $8,0x1f80
        sw    $0,0x1074($8)
        sw    $0,0x1070($8)
        sw    $0,0x7f4($23)
        li    $9,500
        sw    $9,0x1128($8)
        li    $9,0x58
        sw    $9,0x1124($8)
        li    $9,0x40
        sw    $9,0x1074($8)
        li    $9,0x101
        mtc0  $9,$12
        li    $2,0
        li    $3,600
        beq   $0,$0,1f
        nop
1:      andi  $9,$3,15
        bne   $9,$0,2f
        addiu $3,$3,-1
        li    $9,0x100
        mtc0  $9,$13
        beq   $0,$0,2f
        nop
2:      addiu $9,$0,300
        bne   $3,$9,3f
        addiu $2,$2,1
        li    $9,0x501
        mtc0  $9,$12
        beq   $0,$0,3f
        nop
3:      bgtz  $3,1b
        addu  $2,$2,$3
        mtc0  $0,$12
        mtc0  $0,$13
        sw    $0,0x1074($8)
        sw    $0,0x1124($8)
        sw    $2,0($23)
        jr    $31
        nop
""" % tuple(SOFT_BASE + k * SOFT_STRIDE - BASE for k in range(6))
SOFT_ENTRIES = [SOFT_BASE + k * SOFT_STRIDE for k in range(6)]


HOT_BASE = 0x8006D000
# A quiet loop of plain loads, stores and ALU operations (one block, which
# runs from its hot copy while its fetches all hit) whose accesses leave
# the RAM fast path now and then: every 1024 passes the word load reads
# I_MASK (a device read) and the next pass's word load and halfword store
# are misaligned (address errors, taken by the counting handler, which
# resumes after them).
HOTBAIL = """
        .org 0x%x
hotbail:
        lui   $8,0x1f80
        ori   $8,$8,0x1074
        subu  $8,$8,$23
        li    $2,0
        li    $3,3000
        move  $5,$23
1:      lw    $4,0($5)
        addiu $3,$3,-1
        andi  $6,$3,1023
        sltiu $6,$6,1
        subu  $10,$0,$6
        and   $11,$8,$10
        addu  $11,$11,$23
        lw    $9,0($11)
        addu  $2,$2,$4
        xor   $2,$2,$9
        addu  $5,$23,$6
        sw    $2,4($23)
        sh    $3,8($5)
        sb    $2,12($5)
        lbu   $7,16($5)
        bgtz  $3,1b
        nop
        jr    $31
        nop
""" % (HOT_BASE - BASE)


QUIET_BASE = 0x8006E000
QUIET_PASSES = 120
# A caller whose blocks around its calls run quiet (no loop of its own
# without a call, no coprocessor instruction): each pass ends three blocks,
# stores through the frame and the data area and calls a leaf, whose
# override the test arms things from (watches, store hooks, interrupts,
# the clock's events, tracking). $16 counts the blocks the caller ran.
QUIET = """
        .org 0x%x
qleaf:
        addiu $2,$4,7
        sll   $2,$2,1
        jr    $31
        addu  $2,$2,$5

        .org 0x%x
qcaller:
        addiu $29,$29,-32
        sw    $31,28($29)
        sw    $16,24($29)
        sw    $17,20($29)
        li    $16,0
        li    $17,%d
        li    $3,0
1:      addiu $16,$16,1
        sw    $16,0x40($23)
        addu  $2,$2,$16
        beq   $0,$0,2f
        sw    $2,16($29)
2:      move  $4,$16
        jal   qleaf
        move  $5,$3
        lw    $8,16($29)
        addiu $16,$16,1
        sw    $2,0x44($23)
        xor   $3,$3,$2
        beq   $0,$0,3f
        sb    $3,0x48($23)
3:      addiu $16,$16,1
        sh    $16,0x4a($23)
        addu  $3,$3,$8
        addiu $17,$17,-1
        bgtz  $17,1b
        sw    $3,0x4c($23)
        lw    $31,28($29)
        lw    $16,24($29)
        lw    $17,20($29)
        jr    $31
        addiu $29,$29,32
""" % (QUIET_BASE - BASE, QUIET_BASE + 0x40 - BASE, QUIET_PASSES)


QPLAIN_BASE = 0x8006F000
QPLAIN_PASSES = 90
# Quiet bodies that call each other plainly (no override on the way): a
# caller calls a leaf of three blocks straight and a middle body that calls
# the same leaf through a register, each around blocks of its own, so the
# clock's deadlines and a timer's requests fall due in every one of them.
QPLAIN = """
        .org 0x%x
qpleaf:
        addiu $2,$4,3
        beq   $0,$0,1f
        sll   $2,$2,1
1:      xor   $2,$2,$5
        bne   $2,$0,2f
        addiu $2,$2,1
        addiu $2,$2,9
2:      jr    $31
        addu  $2,$2,$4

        .org 0x%x
qpmid:
        addiu $29,$29,-16
        sw    $31,12($29)
        la    $9,qpleaf
        sw    $9,8($29)
        addiu $4,$4,1
        beq   $0,$0,1f
        sw    $4,4($29)
1:      lw    $9,8($29)
        nop
        jalr  $9
        move  $5,$3
        lw    $4,4($29)
        addu  $2,$2,$4
        lw    $31,12($29)
        jr    $31
        addiu $29,$29,16

        .org 0x%x
qpcaller:
        addiu $29,$29,-32
        sw    $31,28($29)
        sw    $16,24($29)
        sw    $17,20($29)
        li    $16,0
        li    $17,%d
        li    $3,0
1:      addiu $16,$16,1
        sw    $16,0x50($23)
        move  $4,$16
        jal   qpleaf
        move  $5,$3
        xor   $3,$3,$2
        beq   $0,$0,2f
        sw    $3,0x54($23)
2:      move  $4,$3
        jal   qpmid
        addiu $16,$16,1
        addu  $3,$3,$2
        addiu $17,$17,-1
        bgtz  $17,1b
        sw    $3,0x58($23)
        lw    $31,28($29)
        lw    $16,24($29)
        lw    $17,20($29)
        jr    $31
        addiu $29,$29,32
""" % (QPLAIN_BASE - BASE, QPLAIN_BASE + 0x40 - BASE, QPLAIN_BASE + 0x100 - BASE, QPLAIN_PASSES)


QLEAF_BASE = 0x80070000
QLEAF_PASSES = 30
# One-block leaves that return by `jr ra` with sp kept, called from a quiet
# caller straight (JAL, once with a store of the link in its delay slot) and
# through a register (JALR), so that their calls take the whole call at
# once, with a stack slot written through the frame window before a call
# and read after the next; and, after the loop, once straight with a delay
# slot that sets ra past the call's return, so the leaf comes back one
# instruction later (a call that has to go the usual way). The register
# call alternates between a leaf
# whose lines stay cached and one whose line shares its cache index with
# the caller's loop head (0x8007011C: the prologue is 7 instructions),
# which therefore misses on every call.
QLEAF = """
        .org 0x%x
qlleaf:
        addiu $2,$4,5
        sll   $2,$2,2
        jr    $31
        xor   $2,$2,$5
qlleaf2:
        subu  $2,$4,$5
        sra   $2,$2,1
        jr    $31
        addiu $2,$2,11

        .org 0x%x
qlcaller:
        addiu $29,$29,-32
        sw    $31,28($29)
        sw    $16,24($29)
        sw    $17,20($29)
        li    $16,0
        li    $17,%d
        li    $3,0
1:      addiu $16,$16,1
        sw    $16,0x60($23)
        move  $4,$16
        jal   qlleaf
        move  $5,$3
        xor   $3,$3,$2
        sw    $3,16($29)
        jal   qlleaf2
        sw    $31,0x68($23)
        xor   $3,$3,$2
        lw    $10,16($29)
        la    $9,qlleaf2
        andi  $8,$16,2
        beq   $8,$0,2f
        move  $4,$3
        la    $9,qlalias
2:      jalr  $9
        addiu $16,$16,1
        addu  $3,$3,$2
        addu  $3,$3,$10
        addiu $17,$17,-1
        bgtz  $17,1b
        sw    $3,0x64($23)
        la    $24,3f
        jal   qlleaf
        move  $31,$24
        addiu $3,$3,1
3:      xor   $3,$3,$2
        lw    $31,28($29)
        lw    $16,24($29)
        lw    $17,20($29)
        jr    $31
        addiu $29,$29,32

        .org 0x%x
qlalias:
        xor   $2,$4,$5
        addiu $2,$2,-3
        jr    $31
        sll   $2,$2,3
""" % (QLEAF_BASE - BASE, QLEAF_BASE + 0x100 - BASE, QLEAF_PASSES, QLEAF_BASE + 0x111C - BASE)


TRAP_BASE = 0x80010400
TRAP_STRIDE = 0x40
# The instruction that traps; each runs once on its own and once in the
# delay slot of a branch that skips nothing.
TRAPS = [
    "add   $2,$4,$5",
    "addi  $2,$4,1",
    "sub   $2,$7,$5",
    "break 5",
    ".word 0x0000103F",
    ".word 0x42000002",
    ".word 0x44021000",
    ".word 0xCC000000",
    "lw    $2,2($23)",
    "lh    $2,1($23)",
    "sw    $2,1($23)",
    "sh    $2,3($23)",
    "lwc2  $0,2($23)",
]


def trap_routines():
    lines = []
    entries = []
    k = 0
    for slot in (False, True):
        for t in TRAPS:
            addr = TRAP_BASE + k * TRAP_STRIDE
            lines.append("        .org 0x%x" % (addr - BASE))
            lines += ["        li    $4,0x7fffffff", "        li    $5,1",
                      "        li    $7,0x80000000", "        li    $2,11"]
            if slot:
                lines += ["        beq   $0,$0,1f", "        " + t, "1:"]
            else:
                lines.append("        " + t)
            lines += ["        addiu $2,$2,100", "        jr    $31", "        nop"]
            entries.append(addr)
            k += 1
    return lines, entries


HAZARD_BASE = 0x80010C00
HAZARD_STRIDE = 0x40
# Load-delay hazards as the R3000A resolves them (data at $23 + 0x400 on):
# the instruction after a load sees the old value, two loads in a row land
# in order, a write in the delay slot wins over the load, a load before a
# branch lands before the branch's delay slot, and a load in a delay slot
# lands after the target's first instruction, also when the target is the
# head of a loop (where a write by that first instruction wins); moves from
# coprocessors 0 and 2 land late like loads. Then a device store and load in
# the middle of a body whose registers live in host registers, with values
# made before and used after them. The last routine stores to a device and
# loads behind the queued store.
HAZARDS = [
    ["li $4,5", "sw $4,0x400($23)", "li $4,1", "lw $4,0x400($23)", "addu $5,$4,$0", "addu $6,$4,$0"],
    ["li $4,7", "sw $4,0x404($23)", "li $4,9", "sw $4,0x408($23)", "li $4,1",
     "lw $4,0x404($23)", "lw $4,0x408($23)", "addu $5,$4,$0", "addu $6,$4,$0"],
    ["li $4,5", "sw $4,0x40c($23)", "lw $4,0x40c($23)", "li $4,3", "addu $5,$4,$0", "addu $6,$4,$0"],
    ["li $4,1", "li $7,8", "sw $7,0x410($23)", "lw $4,0x410($23)", "beq $0,$0,1f",
     "addu $5,$4,$0", "1: addu $6,$4,$0"],
    ["li $4,1", "li $7,6", "sw $7,0x414($23)", "beq $0,$0,1f", "lw $4,0x414($23)",
     "1: addu $5,$4,$0", "addu $6,$4,$0"],
    ["li $4,5", "mtc0 $4,$9", "li $4,1", "mfc0 $4,$9", "addu $5,$4,$0", "addu $6,$4,$0"],
    ["li $4,6", "mtc2 $4,$9", "li $4,2", "mfc2 $4,$9", "addu $5,$4,$0", "addu $6,$4,$0"],
    ["li $4,1", "li $7,8", "ctc2 $7,$26", "beq $0,$0,1f", "cfc2 $4,$26",
     "1: addu $5,$4,$0", "addu $6,$4,$0"],
    ["li $5,0", "li $4,0", "li $7,3", "1: addu $4,$4,$5", "addiu $7,$7,-1", "sw $7,0x41c($23)",
     "bgtz $7,1b", "lw $5,0x41c($23)", "addu $6,$5,$0"],
    ["li $4,0", "li $7,3", "1: addiu $5,$7,10", "addu $4,$4,$5", "addiu $7,$7,-1", "sw $7,0x420($23)",
     "bgtz $7,1b", "lw $5,0x420($23)", "addu $6,$4,$0"],
    ["li $4,3", "lui $8,0x1f80", "addiu $5,$4,4", "sh $5,0x1d80($8)", "addiu $4,$4,1", "lhu $7,0x1d80($8)",
     "addu $5,$5,$4", "addu $6,$5,$4"],
    ["lui $8,0x1f80", "li $9,0x40", "sh $9,0x1d80($8)", "sh $9,0x1d82($8)", "lw $4,0x418($23)",
     "lhu $5,0x1d80($8)", "addu $6,$4,$0"],
]


def hazard_routines():
    lines = []
    entries = []
    for k, body in enumerate(HAZARDS):
        addr = HAZARD_BASE + k * HAZARD_STRIDE
        lines.append("        .org 0x%x" % (addr - BASE))
        lines += ["        " + t for t in body]
        lines += ["        jr    $31", "        nop"]
        entries.append(addr)
    return lines, entries


PAIR_BASE = 0x80064000
PAIR_STRIDE = 0x80
# A branch or jump with another in its delay slot, as the R3000A runs it:
# the second transfer takes the instruction at the first one's successor as
# its own delay slot, then goes to its target (or past that instruction).
# $5, $6 and $7 record which instructions ran: the first taken with a jump
# in its slot, the first not taken, a jump with a branch not taken in its
# slot, a load in flight that the first branch still sees old (it lands
# before the target's instruction), and a call in the slot of a taken
# branch (the helper gets $5 as the branch target's instruction left it and
# returns past the call's own slot position, whose instruction never runs).
PAIRS = [
    ["li $5,0", "li $6,0", "li $7,0", "beq $0,$0,1f", "j 2f", "addiu $6,$6,1", "1: addiu $5,$5,1",
     "addiu $6,$6,2", "2: addiu $7,$7,1"],
    ["li $5,0", "li $6,0", "li $7,0", "bne $0,$0,1f", "j 2f", "addiu $6,$6,1", "1: addiu $5,$5,1",
     "2: addiu $7,$7,1"],
    ["li $5,0", "li $6,0", "li $7,0", "j 1f", "bne $0,$0,2f", "addiu $6,$6,1", "1: addiu $5,$5,1",
     "addiu $5,$5,2", "2: addiu $7,$7,1"],
    ["li $4,0", "li $9,8", "sw $9,0x424($23)", "li $5,0", "li $6,0", "li $7,0", "lw $4,0x424($23)",
     "beq $4,$0,1f", "j 2f", "addiu $6,$6,1", "1: addiu $5,$4,0", "2: addu $7,$4,$0"],
    ["move $30,$31", "li $4,3", "li $5,4", "li $6,0", "li $7,0", "beq $0,$0,1f", "jal helper",
     "addiu $6,$6,1", "addiu $7,$7,10", "jr $30", "nop", "1: addiu $5,$5,1", "jr $30", "nop"],
]


USER_BASE = PAIR_BASE + 0x400
# Each user-mode part ends the same way: a load from and a store to the
# kernel segment, then the return.
_KSEG_ACCESSES = """\
        lw    $2,0x400($11)
        nop
        addiu $2,$2,100
        sw    $2,0x404($11)
        addiu $2,$2,1000
        jr    $31
        nop
"""


def _to_kuseg(part):
    """Loads $9 with the KUSEG alias of the label userpart<part>."""
    return "        la    $9,userpart%s\n        li    $8,0x1fffffff\n        and   $9,$9,$8\n" % part


# User mode: a routine enters it (MTC0 in the delay slot of a jump to the
# KUSEG alias of the code that follows, a function of its own), which then
# loads from and stores to the kernel segment: each access raises an
# address error (the test's handler resumes after it), so $2 keeps 11 and
# gains 100 and 1000. The return to the stop address leaves the CPU in user
# mode. The second routine jumps to the KUSEG alias of its code in kernel
# mode and enters user mode there by MTC0, in the middle of a block (at the
# end of a cache line: translated code fetches in its own address form); the
# third by MTC0 in the delay slot of a branch within its body.
USERMODE = ("""
        .org 0x%x
usermode:
""" + _to_kuseg("") + """        li    $10,0x40000002
        jr    $9
        mtc0  $10,$12
        .org 0x%x
userpart:
        li    $2,11
        lui   $11,0x8019
""" + _KSEG_ACCESSES + """        .org 0x%x
usermode2:
""" + _to_kuseg("2") + """        jr    $9
        nop
        .org 0x%x
userpart2:
        lui   $10,0x4000
        ori   $10,$10,2
        lui   $11,0x8019
        mtc0  $10,$12
        li    $2,11
""" + _KSEG_ACCESSES + """        .org 0x%x
usermode3:
""" + _to_kuseg("3") + """        jr    $9
        nop
        .org 0x%x
userpart3:
        lui   $10,0x4000
        ori   $10,$10,2
        lui   $11,0x8019
        beq   $0,$0,1f
        mtc0  $10,$12
        addiu $2,$0,99
        nop
        nop
1:      li    $2,11
""" + _KSEG_ACCESSES) % tuple(USER_BASE + k * 0x40 - BASE for k in range(6))


def pair_routines():
    lines = []
    entries = []
    for k, body in enumerate(PAIRS):
        addr = PAIR_BASE + k * PAIR_STRIDE
        lines.append("        .org 0x%x" % (addr - BASE))
        lines += ["        " + t for t in body]
        lines += ["        jr    $31", "        nop"]
        entries.append(addr)
    return lines, entries


WS_BASE = 0x80058000
# Widescreen patch sites: three routines whose instructions are listed as
# sites of every kind the generator patches (in interp_random.toml, which the
# generator reads, and in the cases header, from which the test fills the
# engine's tables). Inputs in $4, $5 and $6; results in the other registers.
# Each line is (instruction, site kind or None, record values).
WS_ALU = [
    ("sltu  $8,$4,$5", "screen_x_sites"),
    ("addiu $9,$4,16", "bias_sites"),
    ("addi  $10,$4,-16", "bias_lower_sites"),
    ("sltiu $11,$4,320", "range_sites"),
    ("slti  $12,$4,320", "slti_sites"),
    ("slti  $13,$4,16", "slti_lower_sites"),
    ("subu  $14,$0,$4", "negsub_sites"),
    ("sltiu $15,$4,320", "vxrange_sites"),
    ("slti  $16,$4,1000", "depth_sites"),
    ("sltiu $17,$4,320", "screen_x_sites"),
    ("slti  $18,$4,0", "screen_x_sites"),
    ("lui   $19,0x0140", "screen_x_sites"),
    ("lui   $20,0xfff0", "screen_x_sites"),
    ("sltu  $21,$4,$5", "packed_x", 0x0085A82B),
    ("slt   $22,$4,$5", "keep", 0x0085B02A, 1),
    ("slt   $24,$4,$5", "scale", 0x0085C02A, 1, 160),
    ("addiu $25,$0,512", "angle", 0x24190200),
    ("ori   $3,$0,0x140", "signed_x_bound", 0x34030140),
    ("addiu $2,$0,-16", "signed_x_bound", 0x2402FFF0),
    ("lui   $1,0x0140", "signed_x_bound", 0x3C010140),
    ("slti  $28,$4,1", "aspect_cone", 0x289C0001),
    ("sub   $7,$0,$6", "negsub_sites"),
    ("sltiu $30,$4,320", "depth_sites"),
]
WS_MEM = [
    ("sw    $4,0x600($23)", None),
    ("sw    $5,0x608($23)", None),
    ("lw    $8,0x600($23)", "plane_nx_sites"),
    ("lw    $9,0x600($23)", "xclip_load_sites"),
    ("lw    $10,0x600($23)", "clip_edge_x_load_sites"),
    ("lh    $11,0x608($23)", "clip_edge_x_load_sites"),
    ("sh    $4,0x604($23)", "backdrop_x"),
    ("lhu   $12,0x604($23)", None),
    ("sh    $6,0x606($23)", "backdrop_x"),
    ("lw    $13,0x604($23)", None),
    ("nop", None),
]
# Each branch (with a nop in its delay slot) skips an addiu that records it
# was not taken.
WS_BRANCH = [
    ("bltz  $4,1f", "bltz_sites"), ("nop", None), ("addiu $8,$8,1", None), ("1: nop", None),
    ("bgez  $4,1f", "bgez_sites"), ("nop", None), ("addiu $8,$8,2", None), ("1: nop", None),
    ("bltz  $5,1f", "screen_x_sites"), ("nop", None), ("addiu $8,$8,4", None), ("1: nop", None),
    ("beq   $4,$5,1f", "branch_keep_sites"), ("nop", None), ("addiu $8,$8,8", None), ("1: nop", None),
    ("bne   $4,$0,1f", "masked_reject", 0x14800002, 0xFFFF0000), ("nop", None), ("addiu $8,$8,16", None), ("1: nop", None),
    ("bltz  $6,1f", "masked_reject", 0x04C00002, 0x0000FF00), ("nop", None), ("addiu $8,$8,32", None), ("1: nop", None),
    ("blez  $4,1f", "branch_keep_sites"), ("nop", None), ("addiu $8,$8,64", None), ("1: nop", None),
    ("bgezal $5,1f", "branch_keep_sites"), ("nop", None), ("addiu $8,$8,128", None), ("1: nop", None),
]
# An SXY fold: the packed positions of a triangle's vertices ANDed together,
# and the branch on the result.
WS_FOLD = [
    ("addiu $8,$0,-1", None),
    ("and   $8,$8,$4", "sxy_fold", 0x01044024, 4),
    ("and   $8,$8,$5", "sxy_fold", 0x01054024, 5),
    ("and   $8,$8,$6", "sxy_fold", 0x01064024, 6),
    ("bne   $8,$0,1f", "sxy_consumer", 0x15000002), ("nop", None), ("addiu $9,$0,1", None), ("1: nop", None),
]


def ws_routines():
    """The routines' text, their entries and the sites: key -> [(address,
    record values...)]."""
    lines, entries, sites = [], [], {}
    for k, body in enumerate((WS_ALU, WS_MEM, WS_BRANCH, WS_FOLD)):
        addr = WS_BASE + k * 0x200
        lines.append("        .org 0x%x" % (addr - BASE))
        if body is WS_BRANCH:
            lines += ["        move  $27,$31", "        addiu $8,$0,0"]
            addr += 8
        entries.append(WS_BASE + k * 0x200)
        for n, (text, kind, *values) in enumerate(body):
            lines.append("        " + text)
            if kind:
                sites.setdefault(kind, []).append((addr + 4 * n,) + tuple(values))
        lines += ["        jr    $%d" % (27 if body is WS_BRANCH else 31), "        nop"]
    return lines, entries, sites


def ws_toml(sites):
    """The sites as game.toml lists them."""
    h = lambda v: '"0x%08X"' % v
    cull = ["[widescreen.cull]"]
    for key, rows in sorted(sites.items()):
        if key.endswith("_sites"):
            cull.append("%s = [%s]" % (key, ", ".join(h(r[0]) for r in rows)))
    cull.append("clip_edge_width = 256")
    out = ["\n".join(cull)]
    for key in ("masked_reject", "packed_x", "keep", "scale", "angle"):
        for r in sites.get(key, []):
            t = ["[[widescreen.cull.%s]]" % key, "address = %s" % h(r[0]), "expected = %s" % h(r[1])]
            if key == "masked_reject":
                t.append("reject_mask = %s" % h(r[2]))
            if key == "keep":
                t.append("result = %d" % r[2])
            if key == "scale":
                t.append('operand = "%s"' % ("rt" if r[2] else "rs"))
                t.append("half_extent = %d" % r[3])
            out.append("\n".join(t))
    folds = sites["sxy_fold"]
    out.append("[[widescreen.cull.sxy]]\nkind = \"tri\"\nfold_addresses = [%s]\nfold_expected = [%s]\n"
               "vertex_regs = [%s]\nconsumer_address = %s\nconsumer_expected = %s"
               % (", ".join(h(r[0]) for r in folds), ", ".join(h(r[1]) for r in folds),
                  ", ".join(str(r[2]) for r in folds), h(sites["sxy_consumer"][0][0]),
                  h(sites["sxy_consumer"][0][1])))
    out.append("[widescreen.cull.aspect_cone]\nobject_reg = 23\nx_reg = 4\nz_reg = 6\ny_reg = 0")
    for r in sites["aspect_cone"]:
        out.append("[[widescreen.cull.aspect_cone.sites]]\naddress = %s\nexpected = %s\ncosine_threshold = 700"
                   % (h(r[0]), h(r[1])))
    for r in sites["signed_x_bound"]:
        out.append("[[widescreen.signed_x_bound]]\naddress = %s\nexpected = %s" % (h(r[0]), h(r[1])))
    out.append("[widescreen.backdrop]\nx_sites = [%s]" % ", ".join(h(r[0]) for r in sites["backdrop_x"]))
    return "\n\n".join(out) + "\n"


def ws_cases(entries, sites):
    """The routines and their sites for the test."""
    out = ["inline constexpr uint32_t kWsEntries[] = {%s};" % ", ".join("0x%08Xu" % a for a in entries)]
    for key, rows in sorted(sites.items()):
        name = "kWs_" + key
        if len(rows[0]) == 1:
            out.append("inline constexpr uint32_t %s[] = {%s};" % (name, ", ".join("0x%08Xu" % r[0] for r in rows)))
        else:
            out.append("inline constexpr uint32_t %s[][%d] = {%s};" % (
                name, len(rows[0]), ", ".join("{%s}" % ", ".join("0x%08Xu" % v for v in r) for r in rows)))
    return "\n".join(out) + "\n"


QMULDIV_BASE = 0x80076000
QMULDIV_PASSES = 60
# A quiet body that multiplies and divides: its HI/LO reads wait for the
# result in the middle of a block, at a block's first instruction, in a
# call's delay slot and long after it was ready; a divide sits in the delay
# slot of the zero test before a BREAK, as compilers place it; stores off
# the frame between them; and a loop of its own (no call) that multiplies
# each round. The clock's deadlines, falling at the test's pace, land
# before an issue, inside a wait and after it.
QMULDIV = """
        .org 0x%x
qmdleaf:
        jr    $31
        addiu $2,$4,1

        .org 0x%x
qmdcaller:
        addiu $29,$29,-32
        sw    $31,28($29)
        sw    $16,24($29)
        sw    $17,20($29)
        li    $16,0x12345
        li    $17,%d
1:      mult  $16,$17
        addiu $16,$16,3
        mflo  $8
        sw    $8,0x80($23)
        li    $9,7
        bne   $9,$0,2f
        divu  $0,$16,$9
        break 7
2:      srl   $10,$16,4
        mfhi  $11
        sw    $11,0x84($23)
        sw    $11,16($29)
        multu $11,$16
        move  $4,$16
        jal   qmdleaf
        mfhi  $12
        addu  $16,$16,$2
        mflo  $13
        sw    $13,0x88($23)
        div   $0,$16,$17
        addiu $14,$16,1
        xor   $14,$14,$13
        sll   $15,$14,2
        beq   $0,$0,3f
        sb    $15,0x8c($23)
3:      mflo  $14
        sh    $14,0x8e($23)
        addiu $17,$17,-1
        bgtz  $17,1b
        sw    $12,0x90($23)
        li    $17,40
4:      mult  $16,$17
        addiu $17,$17,-1
        mflo  $16
        bgtz  $17,4b
        sw    $16,0x94($23)
        lw    $31,28($29)
        lw    $16,24($29)
        lw    $17,20($29)
        jr    $31
        addiu $29,$29,32
""" % (QMULDIV_BASE - BASE, QMULDIV_BASE + 0x40 - BASE, QMULDIV_PASSES)


POLL_BASE = 0x80074000
# Wait loops polling the interrupt and DMA controllers, which translated
# code steps over whole rounds at a time once a round repeats (the same
# read of the same state): each loop's end is timed by root counter 2's
# count, stored after it, so both engines must leave every loop at the same
# cycle. Loops 1, 4 and 5 repeat; 2 counts its rounds, 3 multiplies in
# each, 6 reads two registers a round and 7 stores in each, which must keep
# them from being stepped over.
POLLED = """
        .org 0x%x
pollwait:
        lui   $8,0x1f80
        sw    $0,0x1074($8)
        sw    $0,0x1070($8)
        li    $9,5000
        sw    $9,0x1128($8)
        li    $9,0x18
        sw    $9,0x1124($8)
1:      lw    $9,0x1070($8)
        nop
        andi  $9,$9,0x40
        beq   $9,$0,1b
        nop
        lw    $10,0x1120($8)
        sw    $0,0x1070($8)
        sw    $10,0($23)
        li    $9,0x18
        sw    $9,0x1124($8)
        li    $2,0
2:      lw    $9,0x1070($8)
        addiu $2,$2,1
        andi  $9,$9,0x40
        beq   $9,$0,2b
        nop
        lw    $10,0x1120($8)
        sw    $0,0x1070($8)
        sw    $2,4($23)
        sw    $10,8($23)
        li    $9,0x18
        sw    $9,0x1124($8)
3:      mult  $4,$5
        lw    $9,0x1070($8)
        mflo  $3
        andi  $9,$9,0x40
        beq   $9,$0,3b
        nop
        lw    $10,0x1120($8)
        sw    $0,0x1070($8)
        sw    $3,12($23)
        sw    $10,16($23)
        li    $9,40000
        sw    $9,0x1128($8)
        li    $9,0x18
        sw    $9,0x1124($8)
4:      lw    $9,0x1070($8)
        nop
        andi  $9,$9,0x40
        beq   $9,$0,4b
        nop
        lw    $10,0x1120($8)
        sw    $0,0x1070($8)
        sw    $10,20($23)
        lw    $9,0x10f0($8)
        lui   $10,0x0800
        or    $9,$9,$10
        sw    $9,0x10f0($8)
        lui   $9,0x00c0
        sw    $9,0x10f4($8)
        li    $9,0x%x
        sw    $9,0x10e0($8)
        li    $9,0x1f0
        sw    $9,0x10e4($8)
        li    $9,0x11000002
        sw    $9,0x10e8($8)
        lui   $11,0x4000
5:      lw    $9,0x10f4($8)
        nop
        and   $9,$9,$11
        beq   $9,$0,5b
        nop
        lw    $10,0x1120($8)
        lui   $9,0x7f00
        sw    $9,0x10f4($8)
        sw    $0,0x1070($8)
        sw    $10,24($23)
        li    $9,3000
        sw    $9,0x1128($8)
        li    $9,0x18
        sw    $9,0x1124($8)
6:      lw    $12,0x1074($8)
        lw    $9,0x1070($8)
        nop
        andi  $9,$9,0x40
        beq   $9,$0,6b
        nop
        lw    $10,0x1120($8)
        sw    $0,0x1070($8)
        sw    $10,28($23)
        li    $9,0x18
        sw    $9,0x1124($8)
7:      sw    $0,32($23)
        lw    $9,0x1070($8)
        nop
        andi  $9,$9,0x40
        beq   $9,$0,7b
        nop
        lw    $10,0x1120($8)
        sw    $0,0x1070($8)
        sw    $10,36($23)
        sw    $0,0x1124($8)
        jr    $31
        nop
""" % (POLL_BASE - BASE, (0x80190000 + 0x7DC) & 0x1FFFFFFF)


RAMWAIT_BASE = 0x80075000
# Wait loops over RAM and branches to themselves, which both engines step
# over whole rounds at a time once a round repeats: root counter 2 (its
# target in $21, counting the system clock / 8) interrupts again and again,
# and the counting handler (the test's) counts in the data area and, where
# the word at 0x7F0 holds an address, returns there. Loop 1 waits for the
# count to leave 0, loop 2 for it to reach 2 (one block each), loop 4 is a
# branch to itself in the routine and ramwait_self one in a function of its
# own (that names no register); the handler leaves both. Root counter 2's
# count after each wait is stored, so both engines must leave every loop at
# the same cycle.
RAMWAIT = """
        .org 0x%x
ramwait:
        move  $20,$31
        lui   $8,0x1f80
        sw    $0,0x1074($8)
        sw    $0,0x1070($8)
        sw    $0,0x7EC($23)
        sw    $0,0x7F0($23)
        sw    $21,0x1128($8)
        li    $9,0x258
        sw    $9,0x1124($8)
        li    $9,0x40
        sw    $9,0x1074($8)
        li    $9,0x40000401
        mtc0  $9,$12
        nop
1:      lw    $9,0x7EC($23)
        nop
        beq   $9,$0,1b
        nop
        lw    $10,0x1120($8)
        nop
        sw    $10,0($23)
        li    $11,2
2:      lw    $9,0x7EC($23)
        nop
        sltu  $9,$9,$11
        bne   $9,$0,2b
        nop
        lw    $10,0x1120($8)
        nop
        sw    $10,4($23)
        lui   $9,%%hi(3f)
        addiu $9,$9,%%lo(3f)
        sw    $9,0x7F0($23)
4:      beq   $0,$0,4b
        nop
3:      sw    $0,0x7F0($23)
        lw    $10,0x1120($8)
        nop
        sw    $10,8($23)
        lui   $9,%%hi(5f)
        addiu $9,$9,%%lo(5f)
        sw    $9,0x7F0($23)
        jal   ramwait_self
        nop
5:      sw    $0,0x7F0($23)
        lw    $10,0x1120($8)
        nop
        sw    $10,12($23)
        mtc0  $0,$12
        nop
        sw    $0,0x1124($8)
        sw    $0,0x1074($8)
        sw    $0,0x1070($8)
        jr    $20
        nop
        .org 0x%x
ramwait_self:
6:      b     6b
        nop
        jr    $31
        nop
""" % (RAMWAIT_BASE - BASE, RAMWAIT_BASE + 0x400 - BASE)


def main():
    out, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rnd = random.Random(seed)
    g = Gen(rnd)
    body = [FIXED]
    traps, trap_entries = trap_routines()
    body += traps
    hazards, hazard_entries = hazard_routines()
    body += hazards
    names = []
    for k in range(count):
        name = "seq%d" % k
        body.append("        .org 0x%x" % (SEQ_BASE - BASE + k * SEQ_STRIDE))
        body.extend(g.routine(name, branchy=(k % 2 == 1)))
        names.append(name)
    body.append(PATCHED)
    ws_lines, ws_entries, ws_sites = ws_routines()
    body += ws_lines
    body.append(DMAED)
    body.append(IRQED)
    body.append(IRQEXIT)
    body.append(CACHED)
    pairs, pair_entries = pair_routines()
    body += pairs
    body.append(USERMODE)
    body.append(CALLS)
    body.append(STALE)
    body.append(STORECALLS)
    body.append(FRAME)
    body.append(VIEWED)
    body.append(SOFTIRQ)
    body.append(HOTBAIL)
    body.append(QUIET)
    body.append(QPLAIN)
    body.append(QLEAF)
    body.append(POLLED)
    body.append(RAMWAIT)
    body.append(QMULDIV)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "interp_random.S"), "w") as f:
        f.write("\n".join(body) + "\n")
    seeds = ([BASE, BASE + 0x100] + [SEQ_BASE + k * SEQ_STRIDE for k in range(count)] + trap_entries +
             hazard_entries + [PATCH_BASE + 0x100, DMA_BASE + 0x100] + ws_entries + [IRQ_BASE, CALLS_BASE + 0x100,
                                                                                 IRQ_EXIT_BASE, CACHE_BASE,
                                                                                 STORES_BASE + 0x100, VIEW_BASE,
                                                                                 HOT_BASE, QUIET_BASE + 0x40, QPLAIN_BASE + 0x100,
                                                                                 QLEAF_BASE + 0x100, QLEAF_BASE + 0x10,
                                                                                 QLEAF_BASE + 0x111C, QMULDIV_BASE + 0x40] +
             pair_entries + [USER_BASE + k * 0x40 for k in range(6)] + STALE_ENTRIES + FRAME_ENTRIES +
             SOFT_ENTRIES + [POLL_BASE, RAMWAIT_BASE])
    with open(os.path.join(out, "interp_random.seeds"), "w") as f:
        f.write("# Entry points of the differential test's routines\n")
        f.write("".join("0x%08X\n" % a for a in seeds))
    with open(os.path.join(out, "interp_random.toml"), "w") as f:
        f.write('[program]\nname = "interpreter differential routines"\nid = "INTERPDIFF"\n'
                'exe = "interp_random.exe"\n\n[recompiler]\nseeds = "interp_random.seeds"\n'
                'discovery = "reachable"\nout_stem = "interp_random"\n\n')
        f.write(ws_toml(ws_sites))
    with open(os.path.join(out, "interp_random_cases.h"), "w") as f:
        f.write("// Generated by interp_random_gen.py. Do not edit.\n#pragma once\n#include <cstdint>\n")
        f.write("inline constexpr uint32_t kCopierEntry = 0x%08Xu;\n" % (BASE + 0x100))
        f.write("inline constexpr uint32_t kPatcherEntry = 0x%08Xu;\n" % (PATCH_BASE + 0x100))
        f.write("inline constexpr uint32_t kDmaPatcherEntry = 0x%08Xu;\n" % (DMA_BASE + 0x100))
        f.write("inline constexpr uint32_t kCallsEntry = 0x%08Xu;\n" % (CALLS_BASE + 0x100))
        f.write("inline constexpr uint32_t kCallsTwice = 0x%08Xu;\n" % (CALLS_BASE + 0x80))
        f.write("inline constexpr uint32_t kIrqLoopEntry = 0x%08Xu;\n" % IRQ_BASE)
        f.write("inline constexpr uint32_t kStoreCallsEntry = 0x%08Xu;\n" % (STORES_BASE + 0x100))
        f.write("inline constexpr uint32_t kStoreObserve = 0x%08Xu;\n" % STORES_BASE)
        f.write("inline constexpr uint32_t kIrqExitEntry = 0x%08Xu;\n" % IRQ_EXIT_BASE)
        f.write("inline constexpr uint32_t kCacheLoopsEntry = 0x%08Xu;\n" % CACHE_BASE)
        f.write("inline constexpr uint32_t kViewIrqEntry = 0x%08Xu;\n" % VIEW_BASE)
        f.write("inline constexpr uint32_t kPollWaitEntry = 0x%08Xu;\n" % POLL_BASE)
        f.write("inline constexpr uint32_t kRamWaitEntry = 0x%08Xu;\n" % RAMWAIT_BASE)
        f.write("inline constexpr uint32_t kSoftOn = 0x%08Xu, kSoftLater = 0x%08Xu, kSoftAfterHw = 0x%08Xu, "
                "kSoftMaskedTimer = 0x%08Xu, kSoftLoop = 0x%08Xu, kSoftTimer = 0x%08Xu;\n" % tuple(SOFT_ENTRIES))
        f.write("inline constexpr uint32_t kHotBailEntry = 0x%08Xu;\n" % HOT_BASE)
        f.write("inline constexpr uint32_t kQuietCaller = 0x%08Xu, kQuietLeaf = 0x%08Xu, kQuietPasses = %du;\n"
                % (QUIET_BASE + 0x40, QUIET_BASE, QUIET_PASSES))
        f.write("inline constexpr uint32_t kQuietPlainCaller = 0x%08Xu, kQuietPlainPasses = %du;\n"
                % (QPLAIN_BASE + 0x100, QPLAIN_PASSES))
        f.write("inline constexpr uint32_t kQuietLeafCaller = 0x%08Xu, kQuietLeafPasses = %du;\n"
                % (QLEAF_BASE + 0x100, QLEAF_PASSES))
        f.write("inline constexpr uint32_t kQuietMulDivCaller = 0x%08Xu;\n" % (QMULDIV_BASE + 0x40))
        f.write("inline constexpr uint32_t kUserModeEntries[] = {0x%08Xu, 0x%08Xu, 0x%08Xu};\n"
                % (USER_BASE, USER_BASE + 0x80, USER_BASE + 0x100))
        f.write("inline constexpr uint32_t kStaleEntries[] = {%s};\n" % ", ".join("0x%08Xu" % a for a in STALE_ENTRIES))
        f.write("inline constexpr uint32_t kFrameCalls = 0x%08Xu, kFrameAt = 0x%08Xu, kFrameCode = 0x%08Xu, "
                "kFrameIsolated = 0x%08Xu;\n" % tuple(FRAME_ENTRIES))
        f.write("inline constexpr uint32_t kFrameLeaf = 0x%08Xu, kFrameVictim = 0x%08Xu;\n" % (FRAME_BASE, FRAME_VICTIM))
        f.write("inline constexpr uint32_t kRandomEntries[] = {\n")
        f.write("".join("    0x%08Xu,\n" % a for a in seeds[2:2 + count]))
        f.write("};\n")
        f.write("inline constexpr uint32_t kTrapEntries[] = {\n")
        f.write("".join("    0x%08Xu,\n" % a for a in trap_entries))
        f.write("};\n")
        f.write("inline constexpr uint32_t kPairEntries[] = {\n")
        f.write("".join("    0x%08Xu,\n" % a for a in pair_entries))
        f.write("};\n")
        f.write("inline constexpr uint32_t kHazardEntries[] = {\n")
        f.write("".join("    0x%08Xu,\n" % a for a in hazard_entries))
        f.write("};\n")
        f.write(ws_cases(ws_entries, ws_sites))


if __name__ == "__main__":
    main()
