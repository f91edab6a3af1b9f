/* Branches and jumps whose targets or delay slots are unusual: a branch to
 * its own delay slot (inside loops of loads and stores, as a copy loop has
 * it), a branch into another branch's delay slot, a branch in a delay
 * slot, a branch to itself, a jump and a linking branch to their own slots,
 * calls into the delay slot of another routine's return (direct and through
 * a register), a return whose delay slot a branch targets, and a load in a
 * delay slot. Each routine's result is what the R3000A gives: an
 * instruction a branch targets that is also a delay slot runs once as the
 * slot and again as the target; a branch in a delay slot runs one
 * instruction at the first branch's target, then goes to its own; a load
 * in a delay slot lands after the first instruction at the destination. */
#include "kx_check.h"
#include "kx_guest.h"

u32 ds_own_slot(u32 *buf);
u32 ds_copy_own_slot(const u32 *src, u32 *dst, u32 n);
u32 ds_into_slot(u32 a0);
u32 ds_branch_in_slot(void);
u32 ds_self(u32 n);
u32 ds_jump_own_slot(void);
u32 ds_link_own_slot(void);
u32 ds_call_into_slot(void);
u32 ds_call_reg_into_slot(void);
u32 ds_leaf(u32 v);
u32 ds_return_slot_target(u32 a0);
u32 ds_load_slot(const u32 *words);

__asm__(
    "   .set noreorder\n"
    "   .set noat\n"
    "   .text\n"
    /* Counts down from 5; the branch taken on the last round (to its own
     * slot) runs the slot twice: four rounds of 1 and one of 2. The stores
     * keep the counter in the buffer, the loads take it back. */
    "   .globl ds_own_slot\n"
    "ds_own_slot:\n"
    "   move  $v0, $zero\n"
    "   li    $t0, 5\n"
    "   sw    $t0, 0($a0)\n"
    "1: lw    $t8, 0($a0)\n"
    "   nop\n"
    "   addiu $t8, $t8, -1\n"
    "   sw    $t8, 0($a0)\n"
    "   beq   $t8, $zero, 2f\n"
    "2: addiu $v0, $v0, 1\n"
    "   bne   $t8, $zero, 1b\n"
    "   nop\n"
    "   jr    $ra\n"
    "   nop\n"
    /* A copy loop whose test of the word branches to its own slot, the
     * store: taken or not, the word is stored once more to the same place.
     * Returns the bytes copied. */
    "   .globl ds_copy_own_slot\n"
    "ds_copy_own_slot:\n"
    "   move  $t0, $a1\n"
    "1: lw    $t8, 0($a0)\n"
    "   addiu $a2, $a2, -1\n"
    "   addiu $a0, $a0, 4\n"
    "   beq   $t8, $zero, 2f\n"
    "2: sw    $t8, 0($a1)\n"
    "   bne   $a2, $zero, 1b\n"
    "   addiu $a1, $a1, 4\n"
    "   jr    $ra\n"
    "   subu  $v0, $a1, $t0\n"
    /* a0 == 0: slot (+1), fall on (+10), the always-taken branch's slot
     * (+100), its target: 111. a0 != 0: slot (+1), then the other branch's
     * slot as an ordinary instruction (+100) and on (+1000): 1101. */
    "   .globl ds_into_slot\n"
    "ds_into_slot:\n"
    "   move  $v0, $zero\n"
    "   bne   $a0, $zero, 1f\n"
    "   addiu $v0, $v0, 1\n"
    "   addiu $v0, $v0, 10\n"
    "   beq   $zero, $zero, 2f\n"
    "1: addiu $v0, $v0, 100\n"
    "   addiu $v0, $v0, 1000\n"
    "2: jr    $ra\n"
    "   nop\n"
    /* The second branch (in the first's slot) runs one instruction at the
     * first's target (+10) as its own slot, then goes to its target
     * (+1000): 1010. */
    "   .globl ds_branch_in_slot\n"
    "ds_branch_in_slot:\n"
    "   move  $v0, $zero\n"
    "   b     1f\n"
    "   b     2f\n"
    "   addiu $v0, $v0, 1\n"
    "1: addiu $v0, $v0, 10\n"
    "   addiu $v0, $v0, 100\n"
    "2: addiu $v0, $v0, 1000\n"
    "   jr    $ra\n"
    "   nop\n"
    /* A branch to itself whose slot counts down: the test reads the count
     * before its slot changes it, so the count ends one below zero. */
    "   .globl ds_self\n"
    "ds_self:\n"
    "1: bne   $a0, $zero, 1b\n"
    "   addiu $a0, $a0, -1\n"
    "   jr    $ra\n"
    "   move  $v0, $a0\n"
    /* A jump to its own slot: the slot runs twice. */
    "   .globl ds_jump_own_slot\n"
    "ds_jump_own_slot:\n"
    "   move  $v0, $zero\n"
    "   j     1f\n"
    "1: addiu $v0, $v0, 1\n"
    "   jr    $ra\n"
    "   nop\n"
    /* A linking branch to its own slot: the slot runs twice and the link
     * is the address after the slot. */
    "   .globl ds_link_own_slot\n"
    "ds_link_own_slot:\n"
    "   move  $t1, $ra\n"
    "   li    $v0, 0\n"
    "   bgezal $zero, 1f\n"
    "1: addiu $v0, $v0, 1\n"
    "   la    $t2, 1b + 4\n"
    "   subu  $t2, $ra, $t2\n"
    "   sll   $t2, $t2, 8\n"
    "   addu  $v0, $v0, $t2\n"
    "   jr    $t1\n"
    "   nop\n"
    /* ds_leaf returns v + 5 in the delay slot of its return; the calls
     * below enter that slot itself: 7 + 5 and 20 + 5. */
    "   .globl ds_leaf\n"
    "ds_leaf:\n"
    "   move  $v0, $a0\n"
    "   jr    $ra\n"
    "ds_slot_entry:\n"
    "   addiu $v0, $v0, 5\n"
    "   jr    $ra\n"
    "   nop\n"
    "   .globl ds_call_into_slot\n"
    "ds_call_into_slot:\n"
    "   addiu $sp, $sp, -8\n"
    "   sw    $ra, 4($sp)\n"
    "   jal   ds_slot_entry\n"
    "   li    $v0, 7\n"
    "   lw    $ra, 4($sp)\n"
    "   addiu $sp, $sp, 8\n"
    "   jr    $ra\n"
    "   nop\n"
    "   .globl ds_call_reg_into_slot\n"
    "ds_call_reg_into_slot:\n"
    "   addiu $sp, $sp, -8\n"
    "   sw    $ra, 4($sp)\n"
    "   lui   $t9, %hi(ds_slot_entry)\n"
    "   addiu $t9, $t9, %lo(ds_slot_entry)\n"
    "   jalr  $t9\n"
    "   li    $v0, 20\n"
    "   lw    $ra, 4($sp)\n"
    "   addiu $sp, $sp, 8\n"
    "   jr    $ra\n"
    "   nop\n"
    /* a0 == 0: the branch's slot (3), then the return's slot as the
     * branch's target (+10) and the second return: 13. a0 != 0: 3, 4, the
     * return with its slot (+10): 14. */
    "   .globl ds_return_slot_target\n"
    "ds_return_slot_target:\n"
    "   beq   $a0, $zero, 1f\n"
    "   li    $v0, 3\n"
    "   li    $v0, 4\n"
    "   jr    $ra\n"
    "1: addiu $v0, $v0, 10\n"
    "   jr    $ra\n"
    "   nop\n"
    /* Two loads of v0: the one in the slot lands after the target's first
     * instruction, which still sees the first load's 5: 9 + 5. */
    "   .globl ds_load_slot\n"
    "ds_load_slot:\n"
    "   li    $v0, 1\n"
    "   lw    $v0, 0($a0)\n"
    "   beq   $zero, $zero, 1f\n"
    "   lw    $v0, 4($a0)\n"
    "1: move  $v1, $v0\n"
    "   addu  $v0, $v0, $v1\n"
    "   jr    $ra\n"
    "   nop\n"
    "   .set at\n"
    "   .set reorder\n");

int main(void)
{
    static u32 buf[2], copy[4];
    static const u32 words[4] = {5, 9, 0, 7};
    kx_check("branch to its own delay slot", ds_own_slot(buf), 6);
    kx_check("copy loop branching to its own delay slot", ds_copy_own_slot(words, copy, 4), 16);
    kx_check("the words it copied", copy[0] + copy[1] + copy[2] + copy[3], 21);
    kx_check("branch into another branch's slot, not taken", ds_into_slot(0), 111);
    kx_check("branch into another branch's slot, taken", ds_into_slot(1), 1101);
    kx_check("branch in a delay slot", ds_branch_in_slot(), 1010);
    kx_check("branch to itself", ds_self(3), 0xFFFFFFFFu);
    kx_check("jump to its own delay slot", ds_jump_own_slot(), 2);
    kx_check("linking branch to its own delay slot", ds_link_own_slot(), 2);
    kx_check("return with its slot", ds_leaf(1), 6);
    kx_check("call into a return's delay slot", ds_call_into_slot(), 12);
    kx_check("call through a register into a return's delay slot", ds_call_reg_into_slot(), 25);
    kx_check("branch to a return's delay slot", ds_return_slot_target(0), 13);
    kx_check("return whose slot a branch targets", ds_return_slot_target(1), 14);
    kx_check("load in a delay slot", ds_load_slot(words), 14);
    kx_puts(kx_faults ? "delay slots: FAILED\n" : "delay slots: all as on the console\n");
    return 0;
}
