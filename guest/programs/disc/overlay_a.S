# Overlay A, linked at 0x80100000: sum of i*i + 3 for i < a0, through a
# helper it calls.
    .set noreorder
    .text
    .globl _start
_start:
    addiu $sp, $sp, -24
    sw    $ra, 20($sp)
    sw    $s0, 16($sp)
    sw    $s1, 12($sp)
    sw    $s2, 8($sp)
    move  $s2, $a0
    move  $s0, $zero
    move  $s1, $zero
1:  beq   $s0, $s2, 2f
    nop
    jal   square_plus3
    move  $a0, $s0
    addu  $s1, $s1, $v0
    b     1b
    addiu $s0, $s0, 1
2:  move  $v0, $s1
    lw    $ra, 20($sp)
    lw    $s0, 16($sp)
    lw    $s1, 12($sp)
    lw    $s2, 8($sp)
    jr    $ra
    addiu $sp, $sp, 24

square_plus3:
    mult  $a0, $a0
    mflo  $v0
    jr    $ra
    addiu $v0, $v0, 3
