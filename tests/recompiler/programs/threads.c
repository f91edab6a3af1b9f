/* Kernel services of the open BIOS that go through system calls: critical
 * sections and switching between threads. Its expected output is
 * threads.expected (a host build has no such kernel to compare with). */
#include "kx_guest.h"

static int bios_call(int vector, int fn, int a0, int a1, int a2)
{
    register int r_a0 __asm__("$a0") = a0;
    register int r_a1 __asm__("$a1") = a1;
    register int r_a2 __asm__("$a2") = a2;
    register int r_v0 __asm__("$v0");
    register int r_t1 __asm__("$t1") = fn;
    register int r_t2 __asm__("$t2") = vector;
    __asm__ volatile(
        "jalr  $t2\n\t"
        "nop\n\t"
        : "=r"(r_v0), "+r"(r_a0), "+r"(r_a1), "+r"(r_a2), "+r"(r_t1), "+r"(r_t2)
        :
        : "$v1", "$a3", "$t0", "$t3", "$t4", "$t5", "$t6", "$t7", "$t8", "$t9", "$ra", "memory");
    return r_v0;
}

/* The kernel picks the service from $a0 and answers in $v0: 1 enters a critical section, 2 leaves
   it. */
static int sys(int fn)
{
    register int r_a0 __asm__("$a0") = fn;
    register int r_v0 __asm__("$v0");
    __asm__ volatile("syscall\n\t" : "=r"(r_v0), "+r"(r_a0) : : "$v1", "$a1", "memory");
    return r_v0;
}

static u32 main_handle = 0xFF000000u;
static u32 worker_handle;
static u32 worker_stack[256];
static volatile int shared;

/* Runs as a second thread on worker_stack. Each ChangeThread suspends it inside the call, so round
   keeps its value until main switches back, and main reads shared as 10, 30, then 60. */
static void worker(void)
{
    for (int round = 1; round <= 3; ++round) {
        kx_puts("worker round ");
        kx_put_dec(round);
        kx_putchar('\n');
        shared += round * 10;
        bios_call(0xB0, 0x10, (int)main_handle, 0, 0);   /* ChangeThread(main) */
    }
    /* A thread's entry function has no caller to return to, so any further switch here just hands
       control back to main. */
    for (;;)
        bios_call(0xB0, 0x10, (int)main_handle, 0, 0);
}

int main(void)
{
    kx_puts("enter ");
    kx_put_dec(sys(1));
    sys(2);
    kx_puts(" enter ");
    /* No exit follows this second entry, so main opens the worker with the critical section still
       entered. */
    kx_put_dec(sys(1));
    kx_putchar('\n');
    /* The stack grows down from word 252 of 256; the four words above the start serve as the
       argument save area a MIPS function may expect from its caller. */
    worker_handle = (u32)bios_call(0xB0, 0x0E, (int)(u32)worker, (int)(u32)&worker_stack[252], 0);
    kx_puts("open ");
    kx_put_hex(worker_handle);
    kx_putchar('\n');
    for (int i = 0; i < 3; ++i) {
        int r = bios_call(0xB0, 0x10, (int)worker_handle, 0, 0);   /* ChangeThread(worker) */
        kx_puts("main back ");
        kx_put_dec(r);
        kx_puts(" shared=");
        kx_put_dec(shared);
        kx_putchar('\n');
    }
    kx_puts("close ");
    kx_put_dec(bios_call(0xB0, 0x0F, (int)worker_handle, 0, 0));
    kx_puts(" again ");
    /* Closes the same handle again to print what the kernel answers for a thread already closed. */
    kx_put_dec(bios_call(0xB0, 0x0F, (int)worker_handle, 0, 0));
    kx_putchar('\n');
    return 0;
}
