/* Rewrites one of its own functions in RAM, calls it, then puts the original
 * instructions back and calls it again: each call must run the code that is
 * in memory at the time. A data word on the function's page is written
 * different from the loaded image before, during and after: data beside the
 * code changes nothing about which code runs. The function's address is left
 * at 0x801F0004 for the host to inspect. */
#include "kx_guest.h"

__attribute__((noipa, aligned(8))) int answer(void) { return 1; }

/* Initialised data: loaded with the program, on the page of its code. */
static volatile u32 beside = 0x1234u;

static void report(const char *what, int v)
{
    kx_puts(what);
    kx_put_dec(v);
    kx_putchar('\n');
}

int main(void)
{
    int (*volatile fn)(void) = answer;
    volatile u32 *code = (volatile u32 *)(u32)answer;
    *(volatile u32 *)0x801F0004u = (u32)answer;
    report("same page: ", ((u32)&beside >> 12) == ((u32)answer >> 12));
    report("before: ", fn());
    beside = 7u;
    report("data written: ", fn());
    const u32 saved0 = code[0], saved1 = code[1];
    code[0] = 0x03E00008u; /* jr    ra */
    code[1] = 0x24020002u; /* addiu v0, zero, 2 */
    report("patched: ", fn());
    beside = 0x1234u;
    report("data put back: ", fn());
    code[0] = saved0;
    code[1] = saved1;
    report("restored: ", fn());
    beside = 9u;
    report("data written again: ", fn() + (int)beside);
    return 0;
}
