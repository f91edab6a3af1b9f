# Start-up code of guest PS-X EXE programs. The BIOS loads the text, sets
# the stack from the header and jumps to _start; we clear BSS, run main and
# hand its result to the BIOS's exit call.
        .set    noreorder
        .section .text.start, "ax", @progbits
        .globl  _start
        .type   _start, @function
_start:
        la      $t0, __bss_start
        la      $t1, __bss_end
1:      beq     $t0, $t1, 2f
        nop
        sw      $zero, 0($t0)
        b       1b
        addiu   $t0, $t0, 4
2:      jal     main
        nop
        jal     kx_exit
        move    $a0, $v0
3:      b       3b
        nop
        .size   _start, . - _start
