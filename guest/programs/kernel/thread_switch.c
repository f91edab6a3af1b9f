/* Critical sections through SYSCALL(1)/SYSCALL(2) and thread switches with
 * the BIOS's ChangeThread between the main thread and a worker with its own
 * stack. Each thread keeps a value in a callee-saved register across its
 * switches, so a switch that lost the thread's registers would show. */
#include "kx_guest.h"

/* The function number travels in $t1 and the arguments in $a0 and $a1, which are read-write
   operands because the call may change them. The $s registers are not listed as clobbered, so the
   compiler trusts them to survive even a call that runs another thread meanwhile. */
static int bios_b0(int fn, int a0, int a1)
{
    register int r_a0 __asm__("$a0") = a0;
    register int r_a1 __asm__("$a1") = a1;
    register int r_v0 __asm__("$v0");
    register int r_t1 __asm__("$t1") = fn;
    __asm__ volatile(
        "li    $t2, 0xB0\n\t"
        "jalr  $t2\n\t"
        "nop\n\t"
        : "=r"(r_v0), "+r"(r_a0), "+r"(r_a1), "+r"(r_t1)
        :
        : "$t2", "$v1", "$a2", "$a3", "$t0", "$t3", "$t4", "$t5", "$t6", "$t7", "$t8", "$t9", "$ra", "memory");
    return r_v0;
}

static int sys(int fn)
{
    register int r_a0 __asm__("$a0") = fn;
    register int r_v0 __asm__("$v0");
    __asm__ volatile("syscall\n\t" : "=r"(r_v0), "+r"(r_a0) : : "$v1", "$a1", "memory");
    return r_v0;
}

static u32 sr(void)
{
    u32 v;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(v));
    return v;
}

static const u32 main_handle = 0xFF000000u;
static u32 worker_handle;
static u32 worker_stack[512];
static volatile u32 shared;

static void worker(void)
{
    register u32 mine __asm__("$s3") = 0x5EED0000u;
    for (u32 round = 1; round <= 4; ++round) {
        /* Appends the round as a decimal digit, so main sees 1, 12, 123 and 1234 after its first
           four switches. */
        shared = shared * 10 + round;
        mine += round;
        /* The empty asm claims to change the value, so the compiler can't fold the sum into a
           constant and must hold it in $s3 here. */
        __asm__ volatile("" : "+r"(mine));
        bios_b0(0x10, (int)main_handle, 0);
    }
    kx_puts("worker kept ");
    kx_put_hex(mine);
    kx_putchar('\n');
    for (;;)
        bios_b0(0x10, (int)main_handle, 0);
}

int main(void)
{
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x401u));
    int first = sys(1);
    /* Both interrupt bits set above should now read 0; sys(2) brings them back. */
    u32 after_enter = sr() & 0x401u;
    int second = sys(1);
    sys(2);
    kx_puts("critical ");
    kx_put_dec(first);
    kx_putchar(' ');
    kx_put_dec(second);
    kx_putchar(' ');
    kx_put_hex(after_enter);
    kx_putchar(' ');
    kx_put_hex(sr() & 0x401u);
    kx_putchar('\n');
    /* The stack grows down from word 508, leaving four words above it as the argument area a MIPS
       callee may write. */
    worker_handle = (u32)bios_b0(0x0E, (int)(u32)worker, (int)(u32)&worker_stack[508]);
    register u32 kept __asm__("$s4") = 0xC0FFEE00u;
    /* The fifth switch lets the worker leave its loop and print 0x5EED000A; shared stays 1234. */
    for (u32 i = 0; i < 5; ++i) {
        int r = bios_b0(0x10, (int)worker_handle, 0);
        kept += 1;
        __asm__ volatile("" : "+r"(kept));
        kx_puts("main back ");
        kx_put_dec(r);
        kx_puts(" shared=");
        kx_put_dec((s32)shared);
        kx_putchar('\n');
    }
    kx_puts("main kept ");
    kx_put_hex(kept);
    kx_putchar('\n');
    kx_puts("self ");
    kx_put_dec(bios_b0(0x10, (int)main_handle, 0));
    kx_puts(" close ");
    kx_put_dec(bios_b0(0x0F, (int)worker_handle, 0));
    kx_puts(" again ");
    kx_put_dec(bios_b0(0x0F, (int)worker_handle, 0));
    kx_putchar('\n');
    return 0;
}
