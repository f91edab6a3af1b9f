# kestrelix open BIOS: reset vector, exception entry, the call dispatchers
# behind the 0xA0/0xB0/0xC0 vectors and the few routines that must be
# written in assembly. Everything here runs from ROM (KSEG1).
#include "bios.h"

        .set    noreorder
        .set    noat

        # The registers of the code an exception interrupted: r1-r31 (but
        # k0/k1) at off + 4*n of the save area that k0 points to, then HI
        # and LO (at hi and lo).
        .macro  save_context off=0, hi=IRQ_SAVE_HI, lo=IRQ_SAVE_LO
        .irp    n, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,29,30,31
        sw      $\n, (\off+4*\n)($k0)
        .endr
        mfhi    $k1
        sw      $k1, \hi($k0)
        mflo    $k1
        sw      $k1, \lo($k0)
        .endm

        # ...and back, from the save area k0 points to (k1 is lost).
        .macro  restore_context off=0, hi=IRQ_SAVE_HI, lo=IRQ_SAVE_LO
        lw      $k1, \hi($k0)
        nop
        mthi    $k1
        lw      $k1, \lo($k0)
        nop
        mtlo    $k1
        .irp    n, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,29,30,31
        lw      $\n, (\off+4*\n)($k0)
        .endr
        .endm

        # k0 = the running thread's TCB: the word the process block at
        # [108h] points to (thread 0's before the kernel has set them up).
        .macro  current_tcb
        lui     $k0, 0x8000
        lw      $k0, 0x108($k0)
        nop
        bne     $k0, $zero, 1f
        nop
        li      $k0, BIOS_PROCESS
1:      lw      $k0, 0($k0)
        nop
        bne     $k0, $zero, 2f
        nop
        li      $k0, BIOS_TCBS
2:
        .endm

        .section .text.reset, "ax", @progbits
        .globl  _reset
_reset:
        # Memory control: expansion regions, ROM and device delays, RAM size.
        lui     $t0, 0x1F80
        lui     $t1, 0x1F00
        sw      $t1, 0x1000($t0)        # expansion 1 base
        lui     $t1, 0x1F80
        ori     $t1, $t1, 0x2000
        sw      $t1, 0x1004($t0)        # expansion 2 base
        li      $t1, 0x0013243F
        sw      $t1, 0x1008($t0)        # expansion 1 delay/size
        li      $t1, 0x00003022
        sw      $t1, 0x100C($t0)        # expansion 3 delay/size
        li      $t1, 0x0013243F
        sw      $t1, 0x1010($t0)        # BIOS ROM delay/size
        li      $t1, 0x200931E1
        sw      $t1, 0x1014($t0)        # SPU delay
        li      $t1, 0x00020843
        sw      $t1, 0x1018($t0)        # CD-ROM delay
        li      $t1, 0x00070777
        sw      $t1, 0x101C($t0)        # expansion 2 delay/size
        li      $t1, 0x00031125
        sw      $t1, 0x1020($t0)        # common delay
        li      $t1, 0x00000B88
        sw      $t1, 0x1060($t0)        # RAM size: 2 MiB
        mtc0    $zero, $12              # interrupts off until the kernel is ready
        li      $sp, BIOS_BOOT_STACK
        j       bios_main
        move    $gp, $zero

        # Exceptions while BEV is set land here (before the RAM stub exists).
        .org    0x180
        j       bios_exception
        nop

        # Character output: a0 = character. The runtime runs a native body at
        # this address that hands the character to the host's tty capture;
        # run any other way, the byte goes to the expansion-2 debug port.
        .org    0x200
        .globl  bios_tty_out
bios_tty_out:
        lui     $t0, 0x1F80
        sb      $a0, 0x2080($t0)
        jr      $ra
        andi    $v0, $a0, 0xFF

        # The exception stub the kernel copies to 0x80000080. It is a copy
        # window of the image, so it is translated like the ROM code.
        .org    0x240
        .globl  bios_exc_stub_template
bios_exc_stub_template:
        lui     $k0, %hi(bios_exception)
        addiu   $k0, $k0, %lo(bios_exception)
        jr      $k0
        nop

        # Where an event callback run by the runtime's kernel-call tier
        # returns to: the runtime stops there and the DeliverEvent call
        # completes (never executed).
        .org    0x260
        .globl  bios_event_return
bios_event_return:
        jr      $ra
        nop

        .org    0x280
        .text
        # Call dispatchers: t1 holds the function number.
        .globl  bios_a0_dispatch
bios_a0_dispatch:
        sltiu   $t0, $t1, BIOS_A0_COUNT
        beq     $t0, $zero, bios_bad_call
        sll     $t0, $t1, 2
        lui     $t2, 0x8000
        addu    $t0, $t0, $t2
        lw      $t0, 0x200($t0)
        nop
        jr      $t0
        nop

        .globl  bios_b0_dispatch
bios_b0_dispatch:
        sltiu   $t0, $t1, BIOS_B0_COUNT
        beq     $t0, $zero, bios_bad_call
        sll     $t0, $t1, 2
        lui     $t2, 0x8000
        addu    $t0, $t0, $t2
        lw      $t0, 0x500($t0)
        nop
        jr      $t0
        nop

        .globl  bios_c0_dispatch
bios_c0_dispatch:
        sltiu   $t0, $t1, BIOS_C0_COUNT
        beq     $t0, $zero, bios_bad_call
        sll     $t0, $t1, 2
        lui     $t2, 0x8000
        addu    $t0, $t0, $t2
        lw      $t0, 0x900($t0)
        nop
        jr      $t0
        nop

bios_bad_call:
        jr      $ra
        move    $v0, $zero

        # Calls the kernel does not implement: a0 = the function number (t1
        # as the dispatcher left it), a1 = the table.
        .globl  bios_unimpl_a0
bios_unimpl_a0:
        move    $a0, $t1
        j       bios_unimplemented_call
        li      $a1, 0xA0
        .globl  bios_unimpl_b0
bios_unimpl_b0:
        move    $a0, $t1
        j       bios_unimplemented_call
        li      $a1, 0xB0
        .globl  bios_unimpl_c0
bios_unimpl_c0:
        move    $a0, $t1
        j       bios_unimplemented_call
        li      $a1, 0xC0

        # Exception handler, entered from the RAM stub at 0x80000080 or the
        # ROM vector. System calls: a0 = 1 EnterCriticalSection, 2
        # ExitCriticalSection, 3 ChangeThreadSubFunction (a1 = TCB). Interrupts
        # are acknowledged and the interrupted code resumes; anything else
        # ends the run.
        .globl  bios_exception
bios_exception:
        mfc0    $k0, $13                # cause
        nop
        andi    $k0, $k0, 0x7C
        beq     $k0, $zero, exc_interrupt
        addiu   $k0, $k0, -(8 << 2)
        bne     $k0, $zero, exc_fatal
        li      $k0, 1
        beq     $a0, $k0, sys_enter_critical
        li      $k0, 2
        beq     $a0, $k0, sys_exit_critical
        li      $k0, 3
        beq     $a0, $k0, sys_change_thread
        nop
        b       sys_return
        nop

sys_enter_critical:
        mfc0    $k0, $12
        nop
        andi    $v0, $k0, 0x404
        xori    $v0, $v0, 0x404
        sltiu   $v0, $v0, 1             # 1 when interrupts were enabled
        ori     $k0, $k0, 0x404
        xori    $k0, $k0, 0x404
        mtc0    $k0, $12
        b       sys_return
        nop

sys_exit_critical:
        mfc0    $k0, $12
        nop
        ori     $k0, $k0, 0x404
        mtc0    $k0, $12
        b       sys_return
        nop

sys_return:
        mfc0    $k0, $14                # EPC: the SYSCALL
        nop
        addiu   $k0, $k0, 4
        jr      $k0
        rfe

        # Save the running thread into its TCB and resume the one in a1;
        # ChangeThread returns 1 in the thread that called it once it runs again.
sys_change_thread:
        lui     $k0, 0x8000
        lw      $k0, 0x108($k0)         # process block
        nop
        lw      $k0, 0($k0)             # current TCB
        nop
        sw      $1, 12($k0)
        sw      $2, 16($k0)
        sw      $3, 20($k0)
        sw      $4, 24($k0)
        sw      $5, 28($k0)
        sw      $6, 32($k0)
        sw      $7, 36($k0)
        sw      $8, 40($k0)
        sw      $9, 44($k0)
        sw      $10, 48($k0)
        sw      $11, 52($k0)
        sw      $12, 56($k0)
        sw      $13, 60($k0)
        sw      $14, 64($k0)
        sw      $15, 68($k0)
        sw      $16, 72($k0)
        sw      $17, 76($k0)
        sw      $18, 80($k0)
        sw      $19, 84($k0)
        sw      $20, 88($k0)
        sw      $21, 92($k0)
        sw      $22, 96($k0)
        sw      $23, 100($k0)
        sw      $24, 104($k0)
        sw      $25, 108($k0)
        sw      $28, 120($k0)
        sw      $29, 124($k0)
        sw      $30, 128($k0)
        sw      $31, 132($k0)
        mfhi    $k1
        sw      $k1, TCB_HI($k0)
        mflo    $k1
        sw      $k1, TCB_LO($k0)
        mfc0    $k1, $14
        nop
        addiu   $k1, $k1, 4
        sw      $k1, TCB_EPC($k0)
        lui     $k1, 0x8000
        lw      $k1, 0x108($k1)
        nop
        sw      $a1, 0($k1)             # the new thread runs from now on
        move    $k0, $a1
        lw      $k1, TCB_HI($k0)
        nop
        mthi    $k1
        lw      $k1, TCB_LO($k0)
        nop
        mtlo    $k1
        lw      $1, 12($k0)
        lw      $2, 16($k0)
        lw      $3, 20($k0)
        lw      $4, 24($k0)
        lw      $5, 28($k0)
        lw      $6, 32($k0)
        lw      $7, 36($k0)
        lw      $8, 40($k0)
        lw      $9, 44($k0)
        lw      $10, 48($k0)
        lw      $11, 52($k0)
        lw      $12, 56($k0)
        lw      $13, 60($k0)
        lw      $14, 64($k0)
        lw      $15, 68($k0)
        lw      $16, 72($k0)
        lw      $17, 76($k0)
        lw      $18, 80($k0)
        lw      $19, 84($k0)
        lw      $20, 88($k0)
        lw      $21, 92($k0)
        lw      $22, 96($k0)
        lw      $23, 100($k0)
        lw      $24, 104($k0)
        lw      $25, 108($k0)
        lw      $28, 120($k0)
        lw      $29, 124($k0)
        lw      $30, 128($k0)
        lw      $31, 132($k0)
        lw      $k0, TCB_EPC($k0)
        nop
        jr      $k0
        rfe

        # Interrupts: the interrupted code's registers and EPC go to the
        # save area, the kernel's dispatch runs on its own stack (the
        # interrupt chains, then the interrupt events), and the interrupted
        # code resumes at EPC, or after it when the word there is a GTE
        # command (COP2 with bit 25): the CPU has run that command already,
        # though EPC points at it; with a custom exit installed
        # (SetCustomExitFromException) the handler resumes there instead,
        # and that code returns through ReturnFromException. The kernel
        # serves no software interrupts: a request (CAUSE.IP0/IP1, the only
        # bits MTC0 writes there) is acknowledged on entry, or it would be
        # taken again as soon as the interrupted code resumes.
exc_interrupt:
        mtc0    $zero, $13
        li      $k0, BIOS_IRQ_SAVE
        save_context
        mfc0    $k1, $14
        nop
        lw      $t0, 0($k1)             # the interrupted instruction
        lui     $t1, 0xFE00
        and     $t0, $t0, $t1
        lui     $t1, 0x4A00
        bne     $t0, $t1, 1f
        nop
        addiu   $k1, $k1, 4             # a GTE command: not run twice
1:      sw      $k1, IRQ_SAVE_EPC($k0)
        li      $sp, BIOS_IRQ_STACK - 16
        jal     bios_irq_dispatch
        nop
        li      $k0, BIOS_CUSTOM_EXIT
        lw      $k0, 0($k0)
        nop
        beq     $k0, $zero, bios_return_from_exception
        nop
        lw      $31, 0($k0)
        lw      $29, 4($k0)
        lw      $30, 8($k0)
        lw      $16, 12($k0)
        lw      $17, 16($k0)
        lw      $18, 20($k0)
        lw      $19, 24($k0)
        lw      $20, 28($k0)
        lw      $21, 32($k0)
        lw      $22, 36($k0)
        lw      $23, 40($k0)
        lw      $28, 44($k0)
        jr      $31
        li      $v0, 1

        # B0:17h ReturnFromException: the interrupted code resumes with its
        # registers, at its EPC, with the mode stack popped.
        .globl  bios_return_from_exception
bios_return_from_exception:
        li      $k0, BIOS_IRQ_SAVE
        restore_context
        lw      $k0, IRQ_SAVE_EPC($k0)
        nop
        jr      $k0
        rfe

        # Any other exception: the kernel cannot resolve it. As the console's
        # kernel does, the registers of the code it stopped go to the running
        # thread's TCB (r0-r31 at 08h, then the return PC (EPC), HI, LO, SR
        # and CAUSE), and the handler in the A0 table's entry 40h (System-
        # ErrorUnresolvedException, which programs replace with their own)
        # runs on the kernel's stack. When the handler returns, the thread
        # resumes from its TCB, at the return PC the handler may have
        # changed, with SR put back and the mode stack popped (interrupts as
        # they were). The kernel's own entry does not return: it ends the run.
exc_fatal:
        current_tcb
        save_context TCB_REGS, TCB_HI, TCB_LO
        sw      $zero, TCB_REGS($k0)
        mfc0    $k1, $14
        nop
        sw      $k1, TCB_EPC($k0)
        mfc0    $k1, $12
        nop
        sw      $k1, TCB_SR($k0)
        mfc0    $k1, $13
        nop
        sw      $k1, TCB_CAUSE($k0)
        li      $sp, BIOS_IRQ_STACK - 16
        lui     $t0, 0x8000
        lw      $t0, 0x200 + 4 * 0x40($t0)  # the A0 table's entry 40h
        nop
        bne     $t0, $zero, 3f
        nop
        la      $t0, bios_unresolved_exception  # no table yet: the kernel's own
3:      jalr    $t0
        nop
        # The handler returned: the thread goes on from its TCB.
        current_tcb
        lw      $k1, TCB_SR($k0)
        nop
        mtc0    $k1, $12
        restore_context TCB_REGS, TCB_HI, TCB_LO
        lw      $k0, TCB_EPC($k0)
        nop
        jr      $k0
        rfe

        # The end of a run stopped by an exception nothing resolved (the
        # kernel's own SystemErrorUnresolvedException): status 1, the PC it
        # stopped handed to the host, and the stopped code's registers put
        # back from its TCB for the report.
        .globl  bios_unresolved_exit
bios_unresolved_exit:
        current_tcb
        lui     $k1, 0x8000
        sw      $zero, 0x114($k1)       # no thread is resumable any more
        lui     $k1, 0x1F80
        lw      $t0, TCB_EPC($k0)
        nop
        sw      $t0, BIOS_PORT_FAULT_PC_LO($k1)
        li      $t0, 1
        sw      $t0, BIOS_PORT_EXIT_LO($k1)
        restore_context TCB_REGS, TCB_HI, TCB_LO
        jr      $zero
        nop

        # SYSCALL(3) with a1 = the TCB to switch to.
        .globl  bios_syscall_change_thread
bios_syscall_change_thread:
        move    $a1, $a0
        li      $a0, 3
        li      $v0, 1                  # what the thread sees when it runs again
        syscall
        jr      $ra
        nop

        .globl  bios_syscall
bios_syscall:
        syscall
        jr      $ra
        nop

        # Enter a program: a0 = entry, a1 = stack, a2 = gp. Its return ends
        # the run through exit.
        .globl  bios_exec
bios_exec:
        move    $sp, $a1
        move    $gp, $a2
        la      $ra, bios_exit_from_program
        jr      $a0
        move    $a0, $zero

bios_exit_from_program:
        move    $a0, $v0
        # exit(code): the run ends. A jump to address 0 hands control back to
        # the host's run loop, which treats pc 0 as the end of the guest run.
        .globl  bios_exit
bios_exit:
        lui     $t0, 0x1F80
        sw      $a0, BIOS_PORT_EXIT_LO($t0)     # the exit code, for the host
        lui     $t0, 0x8000
        sw      $zero, 0x114($t0)       # no thread is resumable any more
        move    $ra, $zero              # nothing to return to either, even when
        jr      $zero                   # called from interpreted code
        nop

        # A0:44h FlushCache: every instruction-cache line invalidated. With
        # the cache isolated and the cache control in tag-test mode, a store
        # writes a line's tag and clears its valid bits instead of memory;
        # this code runs from the ROM, uncached, while it does so.
        .globl  bios_flush_cache
bios_flush_cache:
        mfc0    $t0, $12
        li      $t1, 0xFFFE0130
        li      $t2, 0x00000804
        sw      $t2, 0($t1)
        lui     $t3, 0x0001             # isolate the cache, interrupts off
        mtc0    $t3, $12
        nop
        nop
        move    $t4, $zero
        li      $t5, 0x1000
1:      sw      $zero, 0($t4)
        addiu   $t4, $t4, 16
        bne     $t4, $t5, 1b
        nop
        mtc0    $zero, $12
        nop
        li      $t2, 0x0001E988         # the cache control the kernel runs with
        sw      $t2, 0($t1)
        mtc0    $t0, $12
        jr      $ra
        nop

        # The registers setjmp keeps (ra, sp, fp, s0-s7, gp), each stored
        # or loaded (op) at its place in the buffer a0 points to.
        .macro  jmp_buf_regs op
        \op     $ra, 0($a0)
        \op     $sp, 4($a0)
        \op     $fp, 8($a0)
        .irp    n, 16,17,18,19,20,21,22,23
        \op     $\n, (4*(\n-13))($a0)
        .endr
        \op     $gp, 44($a0)
        .endm

        # A0:13h setjmp(buf): returns 0.
        .globl  bios_setjmp
bios_setjmp:
        jmp_buf_regs sw
        jr      $ra
        move    $v0, $zero

        # A0:14h longjmp(buf, value): setjmp returns again, with value.
        .globl  bios_longjmp
bios_longjmp:
        jmp_buf_regs lw
        jr      $ra
        move    $v0, $a1

        # A0:43h Exec(header, argc, argv): runs the program Load described
        # (the header's fields from its entry PC on): its bss cleared, on
        # the stack the header names (or the caller's), with its gp. The
        # caller's ra, sp, fp, gp and s0 wait in the header's last five
        # words; when the program returns, Exec returns 1.
        .globl  bios_exec_header
bios_exec_header:
        lw      $t0, 0x18($a0)          # bss address and size
        lw      $t1, 0x1C($a0)
        nop
        beq     $t1, $zero, 2f
        nop
1:      sb      $zero, 0($t0)
        addiu   $t1, $t1, -1
        bne     $t1, $zero, 1b
        addiu   $t0, $t0, 1
2:      sw      $sp, 0x28($a0)
        sw      $fp, 0x2C($a0)
        sw      $gp, 0x30($a0)
        sw      $ra, 0x34($a0)
        sw      $s0, 0x38($a0)
        move    $s0, $a0
        lw      $t0, 0x20($a0)          # stack address and size
        lw      $t1, 0x24($a0)
        nop
        beq     $t0, $zero, 3f
        addu    $t0, $t0, $t1
        move    $sp, $t0
        move    $fp, $t0
3:      lw      $gp, 4($s0)
        lw      $t0, 0($s0)
        move    $a0, $a1
        jalr    $t0
        move    $a1, $a2
        move    $a0, $s0
        lw      $sp, 0x28($a0)
        lw      $fp, 0x2C($a0)
        lw      $gp, 0x30($a0)
        lw      $ra, 0x34($a0)
        lw      $s0, 0x38($a0)
        jr      $ra
        li      $v0, 1
