# Small routines, one per instruction class, at fixed offsets from the load
# address 0x80010000 so the tests can name their translated bodies. Each is
# entered with its inputs in a0-a3 and leaves its results in v0/v1/t-regs.
        .set noreorder
        .set noat
        .text
        .globl _start
_start:
# 0x000: arithmetic, logic, shifts, set-less-than
        lui   $t0, 0x1234
        ori   $t0, $t0, 0x5678
        addiu $t1, $t0, -0x78
        subu  $t2, $t0, $t1
        and   $t3, $t0, $a0
        or    $t4, $a0, $a1
        xor   $t5, $a0, $a1
        nor   $t6, $a0, $a1
        sll   $t7, $a0, 4
        srl   $s0, $a1, 4
        sra   $s1, $a1, 4
        sllv  $s2, $a0, $a2
        srlv  $s3, $a1, $a2
        srav  $s4, $a1, $a2
        slt   $s5, $a1, $a0
        sltu  $s6, $a1, $a0
        slti  $s7, $a1, -1
        sltiu $v0, $a0, -1
        andi  $v1, $a1, 0xF0F0
        xori  $a3, $a1, 0xFFFF
        addu  $zero, $a0, $a1
        jr    $ra
        add   $t8, $a0, $a0

        .org 0x100
# 0x100: loads and stores of every width, sign and zero extension
        lw    $t0, 0($a0)
        lh    $t1, 4($a0)
        lhu   $t2, 4($a0)
        lb    $t3, 6($a0)
        lbu   $t4, 6($a0)
        sw    $t0, 16($a0)
        sh    $t1, 20($a0)
        sb    $t3, 23($a0)
        jr    $ra
        nop

        .org 0x200
# 0x200: load delay: the next instruction sees the old value
        lw    $t0, 0($a0)
        addu  $t1, $t0, $zero
        addu  $t2, $t0, $zero
        lw    $t3, 0($a0)
        lw    $t3, 4($a0)
        addu  $t4, $t3, $zero
        jr    $ra
        nop

        .org 0x300
# 0x300: a loop that stays inside the body
loop_fn:
        move  $v0, $zero
        li    $t0, 10
1:      addu  $v0, $v0, $t0
        addiu $t0, $t0, -1
        bne   $t0, $zero, 1b
        nop
        jr    $ra
        nop

        .org 0x400
# 0x400: a call leaves the body; the return comes back through a stub
        jal   loop_fn
        li    $a1, 3
        addiu $v0, $v0, 1
        jr    $ra
        nop

        .org 0x500
        div   $zero, $a0, $a1
        mflo  $v0
        jr    $ra
        mfhi  $v1
        .org 0x580
        divu  $zero, $a0, $a1
        mflo  $v0
        jr    $ra
        mfhi  $v1
        .org 0x600
        mult  $a0, $a1
        mflo  $v0
        jr    $ra
        mfhi  $v1
        .org 0x680
        multu $a0, $a1
        mflo  $v0
        jr    $ra
        mfhi  $v1

        .org 0x700
# 0x700: signed overflow traps and leaves the destination alone
        li    $t0, 7
        add   $t0, $a0, $a1
        jr    $ra
        li    $v0, 1
        .org 0x740
        addi  $t0, $a0, 1
        jr    $ra
        li    $v0, 1
        .org 0x780
        sub   $t0, $a0, $a1
        jr    $ra
        li    $v0, 1

        .org 0x800
# 0x800: misaligned store and load
        sw    $a1, 1($a0)
        jr    $ra
        li    $v0, 1
        .org 0x880
        lh    $t0, 1($a0)
        jr    $ra
        li    $v0, 1

        .org 0x900
# 0x900: system call
        li    $v0, 1
        syscall
        li    $v0, 2
        jr    $ra
        nop

        .org 0xA00
        break 0x123
        jr    $ra
        nop

        .org 0xB00
# 0xB00: COP0 moves and RFE
        mtc0  $a0, $12
        rfe
        mfc0  $v0, $12
        jr    $ra
        nop

        .org 0xC00
# 0xC00: COP2 moves, a command, LWC2/SWC2
        mtc2  $a0, $5
        ctc2  $a1, $7
        mfc2  $v0, $5
        cfc2  $v1, $7
        c2    0x0180001
        lwc2  $3, 0($a2)
        swc2  $3, 4($a2)
        jr    $ra
        nop

        .org 0xD00
# 0xD00: a store in a delay slot publishes its own address
        jr    $ra
        sw    $a1, 0($a0)

        .org 0xE00
# 0xE00: unaligned word access
        lwl   $v0, 3($a0)
        lwr   $v0, 0($a0)
        swl   $a1, 3($a2)
        swr   $a1, 0($a2)
        jr    $ra
        nop

        .org 0xF00
# 0xF00: every conditional branch, one bit each
        move  $v0, $zero
        bltz  $a0, 1f
        nop
        ori   $v0, $v0, 1
1:      bgez  $a0, 2f
        nop
        ori   $v0, $v0, 2
2:      blez  $a0, 3f
        nop
        ori   $v0, $v0, 4
3:      bgtz  $a0, 4f
        nop
        ori   $v0, $v0, 8
4:      beq   $a0, $a1, 5f
        nop
        ori   $v0, $v0, 16
5:      jr    $ra
        nop

        .org 0x1000
# 0x1000: a linking branch leaves when taken and links either way
        bltzal $a0, loop_fn
        nop
        li    $v0, 5
        jr    $ra
        nop

        .org 0x1100
# 0x1100: JALR through a register, with the link in another register
        jalr  $a3, $a0
        li    $v1, 9
        jr    $ra
        nop

        .org 0x1200
# 0x1200: a reserved instruction traps through the runtime
        li    $v0, 2
        .word 0x0000103F
        li    $v0, 1
        jr    $ra
        nop

        .org 0x1280
# 0x1280: an ADD that overflows in a branch delay slot
        beq   $zero, $zero, 1f
        add   $t0, $a0, $a1
1:      jr    $ra
        li    $v0, 1

        .org 0x1300
# 0x1300: a GTE move needs coprocessor 2 usable
        mfc2  $v0, $1
        jr    $ra
        nop
        .org 0x1380
# 0x1380: a load in a branch delay slot, or at the end of a block that falls
# into the next, lands after the next block's first instruction
        bne   $zero, $zero, 3f     # never taken; makes 3: a block of its own
        nop
        beq   $zero, $zero, 1f
        lw    $t0, 0($a0)
        nop
1:      addu  $t1, $t0, $zero
        addu  $t2, $t0, $zero
        bne   $zero, $zero, 2f
        lw    $t3, 0($a0)
        addu  $t4, $t3, $zero
        addu  $t5, $t3, $zero
2:      lw    $t6, 0($a0)
3:      addu  $t7, $t6, $zero
        addu  $t8, $t6, $zero
        jr    $ra
        nop
