/* Kernel calls of the open BIOS that programs use, each called and its
 * answer printed: the root counters (SetRCnt, GetRCnt, StartRCnt,
 * StopRCnt, ResetRCnt) with a counter's event; the old pad calls
 * (OutdatedPadInitAndStart's button word rewritten at VBlank,
 * OutdatedPadGetButtons) and ChangeClearPad; CdRemove; FlushCache; the C
 * library helpers (numbers, strings, memory, rand, qsort and bsearch, the
 * heap, setjmp and longjmp); Exec of a program already in memory; the GPU calls; the table
 * getters; the kernel's own heap, SetConf and GetConf, SetMem, getchar
 * and gets, write to the console's descriptors 0 and 1, and WarmBoot (the program starts once more); a call the kernel lacks (its note goes to the host, never to
 * this console); and last an exception nothing resolves, which reaches the
 * handler the program put into the A0 table's entry 40h. */
#include "kx_bios.h"

#define I_STAT (*(volatile u32 *)0x1F801070)
#define I_MASK (*(volatile u32 *)0x1F801074)

#define A0(fn, a, b, c) kx_bios_call(0xA0, fn, (u32)(a), (u32)(b), (u32)(c), 0)
#define B0(fn, a, b, c) kx_bios_call(0xB0, fn, (u32)(a), (u32)(b), (u32)(c), 0)
#define printf3(f, a, b, c) kx_bios_call(0xA0, 0x3F, (u32)(f), (u32)(a), (u32)(b), (u32)(c))
#define enter_critical() kx_syscall(1)
#define exit_critical() kx_syscall(2)

static void root_counters(void)
{
    /* Modes as written: system clock with the interrupt at the target;
     * counter 2's other clock (system clock / 8); counter 1 in sync mode. */
    printf3("SetRCnt %d %d %d\n", B0(0x02, 0xF2000002u, 0x4000, 0x1001), B0(0x02, 1, 0x80, 0x10),
            B0(0x02, 3, 0, 0));
    u32 m1 = *(volatile u32 *)0x1F801114 & 0x3FF, m2 = *(volatile u32 *)0x1F801124 & 0x3FF;
    printf3("modes %03x %03x, target %x\n", m1, m2, *(volatile u32 *)0x1F801128);
    enter_critical();
    int ev = B0(0x08, 0xF2000002u, 2, 0x2000); /* counter 2's event, marked ready */
    B0(0x0C, ev, 0, 0);
    I_STAT = ~0x40u;
    int started = B0(0x04, 2, 0, 0);
    u32 mask = I_MASK & 0x40;
    exit_critical();
    int waited = B0(0x0A, ev, 0, 0);
    u32 count = (u32)B0(0x03, 2, 0, 0);
    printf3("StartRCnt %d (mask %x), WaitEvent %d", started, mask, waited);
    printf3(", count below target %d\n", count < 0x4000, 0, 0);
    enter_critical();
    int stopped = B0(0x05, 2, 0, 0);
    mask = I_MASK & 0x40;
    B0(0x09, ev, 0, 0);
    exit_critical();
    /* Counting slowly (system clock / 8, up to FFFFh) until well on its
     * way, then restarted. */
    B0(0x02, 2, 0xFFFF, 0);
    u32 spins = 0;
    while ((count = (u32)B0(0x03, 2, 0, 0)) < 0x800 && spins < 1000000u)
        ++spins;
    int reset = B0(0x06, 2, 0, 0);
    u32 after = (u32)B0(0x03, 2, 0, 0);
    printf3("StopRCnt %d (mask %x), ResetRCnt %d", stopped, mask, reset);
    printf3(", count restarted %d, GetRCnt(3) %d\n", count >= 0x800 && after < count / 2, B0(0x03, 3, 0, 0), 0);
}

static volatile u32 pad_word;

/* Called first thing after the program starts, in the critical section the
 * kernel starts programs in, as programs that wait for the pad word as
 * their frame wait do: the call starts the reading with interrupts on, and
 * the word reads non-zero at every VBlank (all buttons released). */
static void pads(void)
{
    pad_word = 0;
    int r = B0(0x15, 0x20000001u, (u32)&pad_word, 0);
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    u32 frames = 0, word = 0;
    for (; frames < 3; ++frames) {
        u32 spins = 0;
        while (pad_word == 0 && spins < 5000000u)
            ++spins;
        if (pad_word == 0)
            break;
        word = pad_word;
        pad_word = 0;
    }
    u32 buttons = (u32)B0(0x16, 0, 0, 0);
    printf3("OutdatedPadInitAndStart %d (interrupts %x), word at %d VBlanks", r, sr & 0x401, frames);
    printf3(" %08x, buttons %08x\n", word, buttons, 0);
    B0(0x5B, 0, 0, 0); /* ChangeClearPad: VBlank left to the program */
    B0(0x5B, 1, 0, 0);
    B0(0x14, 0, 0, 0); /* StopPad */
    printf3("ChangeClearPad done, CdRemove %d\n", A0(0x72, 0, 0, 0), 0, 0);
}

static u32 flush_probe(void) { return 0x5A; }

static void cache(void)
{
    u32 before = flush_probe();
    A0(0x44, 0, 0, 0); /* FlushCache */
    u32 stub = *(volatile u32 *)0x80000080;
    printf3("FlushCache: code runs %d, low RAM kept %d\n", flush_probe() == before, stub != 0, 0);
}

static void numbers(void)
{
    char *end = 0;
    const char *hex = "  -0x1F!";
    printf3("todigit %d %d %x\n", A0(0x0A, '7', 0, 0), A0(0x0A, 'z', 0, 0), A0(0x0A, '*', 0, 0));
    int v = A0(0x0D, hex, &end, 0);
    printf3("strtol %d end +%d, strtoul %u\n", v, end - hex, A0(0x0C, "777", 0, 8));
    printf3("atoi %d, atol %d, abs %d\n", A0(0x10, " 123x", 0, 0), A0(0x11, "-45", 0, 0), A0(0x0E, -9, 0, 0));
    printf3("toupper %c tolower %c, rand after srand(1) %d", A0(0x25, 'q', 0, 0), A0(0x26, 'Q', 0, 0),
            (A0(0x30, 1, 0, 0), A0(0x2F, 0, 0, 0)));
    printf3(" %d\n", A0(0x2F, 0, 0, 0), 0, 0);
}

static void strings(void)
{
    static char buf[32] = "ab";
    static char text[] = "one, two,,three";
    const char *s = "hello world";
    A0(0x16, buf, "cdef", 2); /* strncat */
    printf3("strncat %s, strrchr +%d, rindex +%d\n", buf, (char *)A0(0x1F, s, 'o', 0) - s,
            (char *)A0(0x1D, s, 'l', 0) - s);
    printf3("strstr +%d, strpbrk +%d, index +%d\n", (char *)A0(0x24, s, "wor", 0) - s,
            (char *)A0(0x20, s, "xyw", 0) - s, (char *)A0(0x1C, s, 'w', 0) - s);
    printf3("strspn %d, strcspn %d, strstr absent %d\n", A0(0x21, s, "hel", 0), A0(0x22, s, " ", 0),
            A0(0x24, s, "xyz", 0));
    const char *a = (const char *)A0(0x23, text, ", ", 0);
    const char *b = (const char *)A0(0x23, 0, ", ", 0);
    const char *c = (const char *)A0(0x23, 0, ", ", 0);
    printf3("strtok %s|%s|%s", a, b, c);
    printf3(" then %d\n", A0(0x23, 0, ", ", 0), 0, 0);
}

static void memory(void)
{
    static u8 m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = (u8)i;
    A0(0x27, m, m + 4, 8); /* bcopy: overlapping */
    A0(0x28, m + 12, 4, 0); /* bzero */
    printf3("bcopy/bzero %d %d %d", m[4], m[11], m[12]);
    printf3(", bcmp %d, memchr +%d, memchr absent %d\n", A0(0x29, m, m + 4, 4) == 0,
            (u8 *)A0(0x2E, m, 7, 16) - m, A0(0x2E, m, 99, 16));
}

static int compare_ints(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }

static void sorting(void)
{
    static int v[7] = {42, -3, 17, 0, 99, 17, 5};
    int key = 17, absent = 18;
    compare_ints(&key, &absent); /* called directly too, so that it is found as code */
    kx_bios_call(0xA0, 0x31, (u32)v, 7, sizeof v[0], (u32)compare_ints); /* qsort */
    /* bsearch has a fifth argument, on the stack: called through its entry
     * of the A0 table, as the vector's dispatcher would. */
    typedef void *(*bsearch_fn)(const void *, const void *, u32, u32, int (*)(const void *, const void *));
    bsearch_fn bsearch = (bsearch_fn) * (volatile u32 *)(0x80000200u + 4 * 0x36);
    int *hit = bsearch(&key, v, 7, sizeof v[0], compare_ints);
    printf3("qsort %d %d %d", v[0], v[3], v[6]);
    printf3(" %d, bsearch 17 %d, 18 %d\n", v[4], hit && *hit == 17, bsearch(&absent, v, 7, sizeof v[0], compare_ints) == 0);
}

static u32 heap_area[64];

static void heap(void)
{
    A0(0x39, heap_area, sizeof heap_area, 0); /* InitHeap */
    u32 *a = (u32 *)A0(0x33, 40, 0, 0);
    u32 *b = (u32 *)A0(0x33, 40, 0, 0);
    int too_big = A0(0x33, 4096, 0, 0);
    a[0] = 0x11;
    b[9] = 0x22;
    printf3("malloc in heap %d, apart %d, too big %d\n",
            (u32)a >= (u32)heap_area && (u32)b < (u32)(heap_area + 64), (u32)b - (u32)a >= 40, too_big);
    A0(0x34, a, 0, 0); /* free: the first block is used again */
    u32 *c = (u32 *)A0(0x33, 16, 0, 0);
    u32 *z = (u32 *)A0(0x37, 4, 4, 0); /* calloc */
    int zeroed = z && z[0] == 0 && z[3] == 0;
    u32 *r = (u32 *)A0(0x38, b, 80, 0); /* realloc keeps the data */
    printf3("free reuses %d, calloc zeroed %d, realloc kept %d\n", c == a, zeroed, r && r[9] == 0x22);
}

static u32 jump_buffer[12];

static void __attribute__((noinline)) jump_back(int v) { A0(0x14, jump_buffer, v, 0); }

static void jumps(void)
{
    volatile int rounds = 0;
    int v = A0(0x13, jump_buffer, 0, 0);
    ++rounds;
    if (v == 0)
        jump_back(5);
    printf3("setjmp again with %d after %d rounds\n", v, rounds, 0);
}

/* A program already in memory, started by Exec with the header Load fills. */
static u32 exec_header[15];
static u32 sub_bss[4] = {1, 2, 3, 4};
static int sub_argc;

static int sub_program(int argc, char **argv)
{
    sub_argc = argc;
    return argv == 0;
}

static void exec(void)
{
    sub_program(0, (char **)1); /* called directly too, so that it is found as code */
    exec_header[0] = (u32)sub_program;
    exec_header[6] = (u32)sub_bss; /* bss: cleared */
    exec_header[7] = sizeof sub_bss;
    int r = A0(0x43, exec_header, 3, 0);
    printf3("Exec %d, argc %d, bss cleared %d", r, sub_argc, sub_bss[0] == 0 && sub_bss[3] == 0);
    printf3(", caller's ra kept %d\n", exec_header[13] != 0, 0, 0);
}

static void gpu(void)
{
    static const u32 fill[3] = {0x02000000u, 0x00000000u, 0x00010001u}; /* a 1x1 fill at 0,0 */
    int sync = A0(0x4E, 0, 0, 0);
    A0(0x48, 0x04000000u, 0, 0); /* GP1(04h): DMA off */
    u32 status = (u32)A0(0x4D, 0, 0, 0);
    int cw = A0(0x49, 0xE1000000u, 0, 0);
    int cwp = A0(0x4A, fill, 3, 0);
    printf3("gpu_sync %d, status ready %d, GPU_cw %d", sync, (status >> 26) & 1, cw);
    printf3(", GPU_cwp %d, status is GPUSTAT %d\n", cwp, (u32)A0(0x4D, 0, 0, 0) == *(volatile u32 *)0x1F801814, 0);
}

static void kernel_conf(void)
{
    u32 a = (u32)B0(0x00, 100, 0, 0), b = (u32)B0(0x00, 100, 0, 0);
    B0(0x01, a, 0, 0);
    u32 c = (u32)B0(0x00, 40, 0, 0);
    printf3("alloc_kernel_memory in kernel RAM %d, apart %d", a >= 0x80000000u && b < 0x80010000u, b >= a + 100, 0);
    printf3(", freed reused %d, too big %d\n", c == a, B0(0x00, 0x100000, 0, 0), 0);
    u32 events = 0, threads = 0, stack = 0;
    A0(0x9D, &events, &threads, &stack);
    printf3("GetConf %d %d %x", events, threads, stack);
    A0(0x9C, 3, 2, 0x801F8000u);
    A0(0x9D, &events, &threads, &stack);
    int opened = 0;
    while (opened < 20 && B0(0x08, 0xF2000003u, 2, 0x2000) != -1)
        ++opened;
    int thread = B0(0x0E, 0x80010000u, 0x801F0000u, 0);
    printf3(", after SetConf(3, 2) %d %d %x", events, threads, stack);
    printf3(", events opened %d, threads %d", opened, B0(0x0E, 0x80010000u, 0x801F0000u, 0) == -1 && thread != -1, 0);
    A0(0x9C, 16, 4, 0x801FFF00u);
    A0(0x9D, &events, &threads, &stack);
    printf3(", back %d %d %x\n", events, threads, stack);
    volatile u32 *ram_size = (volatile u32 *)0x1F801060u;
    u32 was = *ram_size;
    A0(0x9F, 8, 0, 0);
    u32 at8 = *ram_size, mb8 = *(volatile u32 *)0x80000060u;
    A0(0x9F, 2, 0, 0);
    u32 at2 = *ram_size, mb2 = *(volatile u32 *)0x80000060u;
    A0(0x9F, 4, 0, 0);
    printf3("SetMem 8: %x %d", at8, mb8, 0);
    printf3(", 2: %x %d, 4 refused %d\n", at2, mb2, *ram_size == at2 && *(volatile u32 *)0x80000060u == 2);
    *ram_size = was;
    char line[4] = "xyz";
    int got = A0(0x3D, line, 0, 0);
    printf3("getchar %d %d, gets %d", A0(0x3B, 0, 0, 0), B0(0x3C, 0, 0, 0), got);
    printf3(" (empty %d) %d\n", line[0] == 0, B0(0x3E, line, 0, 0), 0);
    int out = B0(0x35, 1, "standard output\n", 16);
    int in = A0(0x03, 0, "standard input\n", 15);
    printf3("write to descriptors 1 and 0 %d %d, 2 %d\n", out, in, B0(0x35, 2, "x", 1));
}

static volatile u32 hook_cause, hook_epc;
static u32 hook_stack_word;

/* The program's SystemErrorUnresolvedException: the exception entry left
 * CAUSE and EPC as they were. */
static void unresolved_hook(void)
{
    u32 cause, epc;
    __asm__ volatile("mfc0 %0, $13\n\tnop\n\tmfc0 %1, $14\n\tnop" : "=r"(cause), "=r"(epc));
    hook_cause = cause;
    hook_epc = epc;
    printf3("unresolved exception reached the program's handler: code %d, stack %d\n", (cause >> 2) & 31,
            (u32)&hook_stack_word != 0, 0);
    kx_exit(7);
}

#define WARM_BOOT_MARK (*(volatile u32 *)0x801F0010u)

int main(void)
{
    if (WARM_BOOT_MARK != 0x5741524Du) {
        WARM_BOOT_MARK = 0x5741524Du;
        kx_puts("WarmBoot\n");
        A0(0xA0, 0, 0, 0);
        kx_puts("not reached\n");
    }
    kx_puts("started again after WarmBoot\n");
    pads();
    root_counters();
    cache();
    numbers();
    strings();
    memory();
    sorting();
    heap();
    jumps();
    exec();
    gpu();
    kernel_conf();
    printf3("GetB0Table %x, GetC0Table %x\n", B0(0x57, 0, 0, 0), B0(0x56, 0, 0, 0), 0);
    printf3("a call the kernel lacks answers %d\n", B0(0xFE, 0, 0, 0), 0, 0);
    if (hook_cause == 1) /* never: the hook is only entered by the kernel */
        unresolved_hook();
    *(volatile u32 *)(0x80000200u + 4 * 0x40) = (u32)unresolved_hook;
    __asm__ volatile("break 0x12");
    kx_puts("not reached\n");
    return 0;
}
