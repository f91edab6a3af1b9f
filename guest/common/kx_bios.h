/* Calls into the BIOS for programs that try its services: a call of the A0,
 * B0 or C0 table (jump to the vector with the function number in t1) with
 * up to four arguments, and the kernel's system calls (a0 = 1
 * EnterCriticalSection, 2 ExitCriticalSection). */
#ifndef KX_GUEST_BIOS_H
#define KX_GUEST_BIOS_H

#include "kx_guest.h"

static inline int kx_bios_call(u32 vector, int fn, u32 a0, u32 a1, u32 a2, u32 a3)
{
    register u32 r_a0 __asm__("$a0") = a0;
    register u32 r_a1 __asm__("$a1") = a1;
    register u32 r_a2 __asm__("$a2") = a2;
    register u32 r_a3 __asm__("$a3") = a3;
    register int r_v0 __asm__("$v0");
    register int r_t1 __asm__("$t1") = fn;
    register u32 r_t2 __asm__("$t2") = vector;
    __asm__ volatile("jalr  $t2\n\tnop\n\t"
                     : "=r"(r_v0), "+r"(r_a0), "+r"(r_a1), "+r"(r_a2), "+r"(r_a3), "+r"(r_t1), "+r"(r_t2)
                     :
                     : "$v1", "$t0", "$t3", "$t4", "$t5", "$t6", "$t7", "$t8", "$t9", "$ra", "memory");
    return r_v0;
}

static inline int kx_syscall(int fn)
{
    register int r_a0 __asm__("$a0") = fn;
    register int r_v0 __asm__("$v0");
    __asm__ volatile("syscall\n\t" : "=r"(r_v0), "+r"(r_a0) : : "$v1", "$a1", "memory");
    return r_v0;
}

#endif
