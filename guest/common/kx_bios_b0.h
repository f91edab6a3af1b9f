/* BIOS B0 table calls: jump to 0xB0 with the function number in t1 (the
 * file calls, firstfile/nextfile and the like). For programs that use them. */
#ifndef KX_BIOS_B0_H
#define KX_BIOS_B0_H

static int b0(int fn, int a0, int a1, int a2)
{
    register int r_a0 __asm__("$a0") = a0;
    register int r_a1 __asm__("$a1") = a1;
    register int r_a2 __asm__("$a2") = a2;
    register int r_v0 __asm__("$v0");
    register int r_t1 __asm__("$t1") = fn;
    __asm__ volatile("li    $t2, 0xB0\n\t"
                     "jalr  $t2\n\t"
                     "nop\n\t"
                     : "=r"(r_v0), "+r"(r_a0), "+r"(r_a1), "+r"(r_a2), "+r"(r_t1)
                     :
                     : "$t2", "$v1", "$a3", "$t0", "$t3", "$t4", "$t5", "$t6", "$t7", "$t8", "$t9", "$ra",
                       "memory");
    return r_v0;
}

#endif
