/* The open BIOS's services that SDK libraries build on: printf's flags and
 * field widths; an interrupt chain element added with SysEnqIntRP (its first
 * function says whether VBlank is pending, the second is handed the answer)
 * and taken out again with SysDeqIntRP; and a VBlank callback run from a
 * custom exit installed with SetCustomExitFromException, with the kernel told
 * by ChangeClearRCnt to leave VBlank to it, ending in ReturnFromException,
 * while the program waits for VSync the way libraries do. */
#include "kx_bios.h"

#define I_STAT (*(volatile u32 *)0x1F801070)
#define I_MASK (*(volatile u32 *)0x1F801074)

#define printf3(f, a, b, c) kx_bios_call(0xA0, 0x3F, (u32)(f), (u32)(a), (u32)(b), (u32)(c))

#define enter_critical() kx_syscall(1)
#define exit_critical() kx_syscall(2)

/* ---- interrupt chain ---- */

struct int_rp {
    struct int_rp *next;
    u32 (*func2)(u32);
    u32 (*func1)(void);
    u32 spare;
};
static struct int_rp vblank_element;
static volatile u32 chain_calls, chain_arg;

static u32 vblank_pending(void) { return I_STAT & I_MASK & 1u; }
static u32 vblank_seen(u32 v)
{
    ++chain_calls;
    chain_arg = v;
    return 0;
}

/* ---- custom exit ---- */

static volatile u32 vsyncs;
static u32 exit_stack[256];
static u32 exit_buffer[12]; /* ra, sp, fp, s0-s7, gp */

static void vsync_callback(void) { ++vsyncs; }

static void __attribute__((noreturn)) custom_exit(void)
{
    if (I_STAT & I_MASK & 1u) {
        I_STAT = ~1u;
        vsync_callback();
    }
    kx_bios_call(0xB0, 0x17, 0, 0, 0, 0); /* ReturnFromException */
    for (;;) {
    }
}

static u32 wait_vsyncs(u32 n)
{
    u32 spins = 0;
    while (vsyncs < n && spins < 20000000u)
        ++spins;
    return vsyncs;
}

int main(void)
{
    printf3("[%5d|%-5d|%05d]\n", 42, 42, 42);
    printf3("[%-6d|%06d|%d]\n", -42, -42, -42);
    printf3("[%x|%#x|%08x]\n", 255, 255, 255);
    printf3("[%-8x|%#10x|%X]\n", 0xBEEF, 0xBEEF, 0xBEEF);
    printf3("[%#08x|%2d|%1s]\n", 0x1F, 1234, "long");
    printf3("[%6s|%-6s|%s]\n", "ab", "ab", "ab");
    printf3("[%3c|%-3c|%%]\n", 'x', 'y', 0);
    /* Flags after the width, as the console's printf reads them. */
    printf3("[%5-d|%4-s|%6-x]\n", 42, "ab", 0xBEEF);
    printf3("[%+d|% d|%.3d]\n", 7, 7, 7);
    printf3("[%.2s|%*d]\n", "abc", 4, 8);
    printf3("[%o|%#o|%5.3u]\n", 8, 8, 7);

    /* VBlank through an interrupt chain element. */
    enter_critical();
    vblank_element.func1 = vblank_pending;
    vblank_element.func2 = vblank_seen;
    kx_bios_call(0xC0, 0x02, 2, (u32)&vblank_element, 0, 0); /* SysEnqIntRP */
    u32 ready = (u32)kx_bios_call(0xB0, 0x08, 0xF2000003u, 2, 0x2000, 0); /* VBlank event, marked ready */
    kx_bios_call(0xB0, 0x0C, ready, 0, 0, 0);
    I_STAT = 0;
    I_MASK = 1;
    exit_critical();
    for (int i = 0; i < 5; ++i)
        kx_bios_call(0xB0, 0x0A, ready, 0, 0, 0); /* WaitEvent */
    enter_critical();
    kx_bios_call(0xC0, 0x03, 2, (u32)&vblank_element, 0, 0); /* SysDeqIntRP */
    u32 calls = chain_calls;
    exit_critical();
    for (int i = 0; i < 3; ++i)
        kx_bios_call(0xB0, 0x0A, ready, 0, 0, 0);
    kx_puts(calls >= 5 && calls <= 6 ? "chain element ran for each VBlank, given " : "chain element calls wrong, given ");
    kx_put_dec((s32)chain_arg);
    kx_putchar('\n');
    kx_puts(chain_calls == calls ? "dequeued element not called again\n" : "dequeued element still called\n");

    /* VBlank callback from a custom exit; the kernel leaves VBlank alone. */
    enter_critical();
    kx_bios_call(0xB0, 0x09, ready, 0, 0, 0); /* CloseEvent */
    int old = kx_bios_call(0xC0, 0x0A, 3, 0, 0, 0); /* ChangeClearRCnt(VBlank, off) */
    exit_buffer[0] = (u32)custom_exit;
    exit_buffer[1] = (u32)&exit_stack[250];
    kx_bios_call(0xB0, 0x19, (u32)exit_buffer, 0, 0, 0); /* SetCustomExitFromException */
    exit_critical();
    u32 a = 0, b = 0;
    u32 seen = wait_vsyncs(10);
    for (u32 i = 0; i < 1000; ++i) {
        a += 3;
        b += 1;
    }
    seen = wait_vsyncs(seen + 2);
    enter_critical();
    kx_bios_call(0xB0, 0x18, 0, 0, 0, 0); /* SetDefaultExitFromException */
    kx_bios_call(0xC0, 0x0A, 3, 1, 0, 0);
    I_MASK = 0;
    exit_critical();
    kx_puts("kernel acknowledged VBlank before: ");
    kx_put_dec(old);
    kx_putchar('\n');
    kx_puts(seen >= 12 ? "vsync callbacks ran, VSync waits ended\n" : "vsync wait timed out\n");
    kx_puts(a == 3 * b && b == 1000 ? "registers kept\n" : "registers lost\n");
    return 0;
}
