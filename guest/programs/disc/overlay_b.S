# Overlay B, linked at 0x80100000 over overlay A. Entry 0: an FNV-style hash
# of a0 rounds seeded with a1, through a helper. Entry 8: returns the
# immediate of one of its own ADDIUs, then rewrites that instruction with the
# immediate plus one (self-modifying code). The word at 16 is the address of
# that instruction.
    .set noreorder
    .text
    .globl _start
_start:
    j     hash
    nop
    j     counter
    nop
    .word bump

hash:
    addiu $sp, $sp, -24
    sw    $ra, 20($sp)
    sw    $s0, 16($sp)
    sw    $s1, 12($sp)
    sw    $s2, 8($sp)
    move  $s2, $a0
    move  $s0, $zero
    lui   $s1, 0x811C
    ori   $s1, $s1, 0x9DC5
    xor   $s1, $s1, $a1
1:  beq   $s0, $s2, 2f
    nop
    move  $a0, $s1
    jal   mix
    move  $a1, $s0
    move  $s1, $v0
    b     1b
    addiu $s0, $s0, 1
2:  move  $v0, $s1
    lw    $ra, 20($sp)
    lw    $s0, 16($sp)
    lw    $s1, 12($sp)
    lw    $s2, 8($sp)
    jr    $ra
    addiu $sp, $sp, 24

mix:
    xor   $v0, $a0, $a1
    lui   $t0, 0x0100
    ori   $t0, $t0, 0x0193
    multu $v0, $t0
    mflo  $v0
    jr    $ra
    nop

counter:
    lui   $t0, %hi(bump)
    addiu $t0, $t0, %lo(bump)
bump:
    addiu $v0, $zero, 1
    lw    $t1, 0($t0)
    nop
    addiu $t1, $t1, 1
    sw    $t1, 0($t0)
    jr    $ra
    nop
