# The CPU-bound guest loop of the interpreter benchmark: a rotating checksum
# over a0[0..a1), returned in v0. Run interpreted and translated.
        .set noreorder
        .set noat
        .text
        .globl _start
_start:
        move  $2,$0
1:      lw    $8,0($4)
        addiu $5,$5,-1
        addu  $2,$2,$8
        sll   $9,$2,5
        srl   $10,$2,27
        or    $2,$9,$10
        xor   $2,$2,$5
        bgtz  $5,1b
        addiu $4,$4,4
        jr    $31
        nop
