/* kestrelix open BIOS: the kernel calls behind the A0/B0/C0 vectors, thread
 * control blocks, and booting a PS-X EXE. Runs from ROM; keeps no writable
 * data of its own (see bios.h for where its state lives in RAM). */
#include <stdarg.h>

#include "bios.h"

typedef unsigned int u32;
typedef signed int s32;
typedef unsigned char u8;
typedef unsigned int size_t;

#define RAM32(a) (*(volatile u32 *)(a))

/* Assembly helpers (reset.S). */
void bios_a0_dispatch(void);
void bios_b0_dispatch(void);
void bios_c0_dispatch(void);
void bios_exception(void);
extern const u32 bios_exc_stub_template[4];
void bios_tty_out(int c);
void bios_exit(int code) __attribute__((noreturn));
void bios_exec(u32 pc, u32 sp, u32 gp) __attribute__((noreturn));
int bios_syscall_change_thread(u32 tcb);
int bios_syscall(int fn);
void bios_return_from_exception(void);
int printf(const char *fmt, ...);

/* Interrupt chains and the custom exit (intr_chain.c). */
struct int_rp;
int bios_enq_int_rp(u32 priority, struct int_rp *e);
int bios_deq_int_rp(u32 priority, struct int_rp *e);
int bios_int_chains_empty(void);
void bios_run_int_chains(void);
void bios_set_custom_exit(u32 buffer);
void bios_set_default_exit(void);
int bios_change_clear_rcnt(u32 t, u32 flag);
void bios_int_chains_init(void);

/* Controllers (pad.c). */
void bios_pad_vblank(void);
int bios_init_pad(u8 *buf1, u32 size1, u8 *buf2, u32 size2);
int bios_start_pad(void);
int bios_stop_pad(void);

/* ---- memory and strings ------------------------------------------------ */

void *memcpy(void *dst, const void *src, size_t n)
{
    u8 *d = dst;
    const u8 *s = src;
    while (n--)
        *d++ = *s++;
    return dst;
}

void *memset(void *dst, int c, size_t n)
{
    u8 *d = dst;
    while (n--)
        *d++ = (u8)c;
    return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
    u8 *d = dst;
    const u8 *s = src;
    if (d < s) {
        while (n--)
            *d++ = *s++;
    } else {
        while (n--)
            d[n] = s[n];
    }
    return dst;
}

int memcmp(const void *a, const void *b, size_t n)
{
    const u8 *x = a, *y = b;
    for (; n; --n, ++x, ++y)
        if (*x != *y)
            return *x - *y;
    return 0;
}

size_t strlen(const char *s)
{
    size_t n = 0;
    if (!s)
        return 0;
    while (s[n])
        ++n;
    return n;
}

char *strcpy(char *d, const char *s)
{
    char *r = d;
    if (!d || !s)
        return 0;
    while ((*d++ = *s++))
        ;
    return r;
}

char *strncpy(char *d, const char *s, size_t n)
{
    char *r = d;
    if (!d || !s)
        return 0;
    while (n && *s) {
        *d++ = *s++;
        --n;
    }
    while (n--)
        *d++ = 0;
    return r;
}

char *strcat(char *d, const char *s)
{
    if (!d || !s)
        return 0;
    strcpy(d + strlen(d), s);
    return d;
}

int strcmp(const char *a, const char *b)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return (u8)*a - (u8)*b;
}

int strncmp(const char *a, const char *b, size_t n)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    for (; n; --n, ++a, ++b) {
        if (*a != *b)
            return (u8)*a - (u8)*b;
        if (!*a)
            return 0;
    }
    return 0;
}

char *strchr(const char *s, int c)
{
    if (!s)
        return 0;
    for (;; ++s) {
        if (*s == (char)c)
            return (char *)s;
        if (!*s)
            return 0;
    }
}

/* ---- console output ----------------------------------------------------- */

int putchar(int c)
{
    bios_tty_out(c & 0xFF);
    return c & 0xFF;
}

/* puts writes the text and a line feed, as C's puts does. */
int puts(const char *s)
{
    if (!s)
        s = "<NULL>";
    while (*s)
        putchar(*s++);
    putchar('\n');
    return 0;
}

/* ---- threads ---------------------------------------------------------- */

static u32 tcb_addr(u32 index) { return BIOS_TCBS + index * BIOS_TCB_SIZE; }

/* B0:0Eh OpenThread(pc, sp, gp): a handle 0xFF000000 | index, or -1. */
int bios_open_thread(u32 pc, u32 sp, u32 gp)
{
    for (u32 i = 1; i < BIOS_MAX_THREADS; ++i) {
        u32 t = tcb_addr(i);
        if (RAM32(t + TCB_STATUS) != TCB_IN_USE) {
            memset((void *)t, 0, BIOS_TCB_SIZE);
            RAM32(t + TCB_STATUS) = TCB_IN_USE;
            RAM32(t + TCB_EPC) = pc;
            RAM32(t + TCB_REGS + 29 * 4) = sp;
            RAM32(t + TCB_REGS + 30 * 4) = sp;
            RAM32(t + TCB_REGS + 28 * 4) = gp;
            RAM32(t + TCB_SR) = 0x404; /* interrupts on once it runs */
            return (int)(0xFF000000u | i);
        }
    }
    return -1;
}

static int thread_index(u32 handle)
{
    u32 i = handle & 0xFFFFu;
    if ((handle & 0xFF000000u) != 0xFF000000u || i >= BIOS_MAX_THREADS)
        return -1;
    if (RAM32(tcb_addr(i) + TCB_STATUS) != TCB_IN_USE)
        return -1;
    return (int)i;
}

/* B0:0Fh CloseThread(handle). */
int bios_close_thread(u32 handle)
{
    int i = thread_index(handle);
    if (i <= 0)
        return 0;
    RAM32(tcb_addr((u32)i) + TCB_STATUS) = TCB_FREE;
    return 1;
}

/* B0:10h ChangeThread(handle): runs the thread; returns 1 once this one runs again. */
int bios_change_thread(u32 handle)
{
    int i = thread_index(handle);
    if (i < 0)
        return 0;
    return bios_syscall_change_thread(tcb_addr((u32)i));
}

/* ---- events ------------------------------------------------------------- */

static u32 evcb_addr(u32 index) { return BIOS_EVCBS + index * EVCB_SIZE; }

static int event_index(u32 handle)
{
    u32 i = handle & 0xFFFFu;
    if ((handle & 0xFF000000u) != 0xF1000000u || i >= BIOS_MAX_EVENTS)
        return -1;
    return (int)i;
}

/* B0:08h OpenEvent(class, specifier, mode, handler): 0xF1000000 | index, or -1. */
int bios_open_event(u32 cls, u32 specifier, u32 mode, u32 handler)
{
    for (u32 i = 0; i < BIOS_MAX_EVENTS; ++i) {
        u32 e = evcb_addr(i);
        if (RAM32(e + EVCB_STATUS) == EV_FREE) {
            RAM32(e + EVCB_CLASS) = cls;
            RAM32(e + EVCB_SPEC) = specifier;
            RAM32(e + EVCB_MODE) = mode;
            RAM32(e + EVCB_HANDLER) = handler;
            RAM32(e + EVCB_STATUS) = EV_DISABLED;
            return (int)(0xF1000000u | i);
        }
    }
    return -1;
}

/* B0:09h CloseEvent(event). */
int bios_close_event(u32 handle)
{
    int i = event_index(handle);
    if (i >= 0)
        RAM32(evcb_addr((u32)i) + EVCB_STATUS) = EV_FREE;
    return 1;
}

/* B0:0Bh TestEvent(event): 1 once after it became ready. */
int bios_test_event(u32 handle)
{
    int i = event_index(handle);
    if (i < 0 || RAM32(evcb_addr((u32)i) + EVCB_STATUS) != EV_READY)
        return 0;
    RAM32(evcb_addr((u32)i) + EVCB_STATUS) = EV_ENABLED;
    return 1;
}

/* B0:0Ah WaitEvent(event): waits until it is ready (interrupts must be on). */
int bios_wait_event(u32 handle)
{
    int i = event_index(handle);
    if (i < 0)
        return 0;
    u32 e = evcb_addr((u32)i);
    for (;;) {
        u32 st = RAM32(e + EVCB_STATUS);
        if (st == EV_READY) {
            RAM32(e + EVCB_STATUS) = EV_ENABLED;
            return 1;
        }
        if (st != EV_ENABLED)
            return 0;
    }
}

/* B0:0Ch EnableEvent / B0:0Dh DisableEvent. */
int bios_enable_event(u32 handle)
{
    int i = event_index(handle);
    if (i >= 0 && RAM32(evcb_addr((u32)i) + EVCB_STATUS) != EV_FREE)
        RAM32(evcb_addr((u32)i) + EVCB_STATUS) = EV_ENABLED;
    return 1;
}

int bios_disable_event(u32 handle)
{
    int i = event_index(handle);
    if (i >= 0 && RAM32(evcb_addr((u32)i) + EVCB_STATUS) != EV_FREE)
        RAM32(evcb_addr((u32)i) + EVCB_STATUS) = EV_DISABLED;
    return 1;
}

/* B0:07h DeliverEvent(class, specifier): runs the callbacks of the enabled
 * events of that class and specifier, and marks the others ready. */
int bios_deliver_event(u32 cls, u32 specifier)
{
    for (u32 i = 0; i < BIOS_MAX_EVENTS; ++i) {
        u32 e = evcb_addr(i);
        if (RAM32(e + EVCB_STATUS) != EV_ENABLED || RAM32(e + EVCB_CLASS) != cls || RAM32(e + EVCB_SPEC) != specifier)
            continue;
        u32 mode = RAM32(e + EVCB_MODE);
        if (mode == EV_MODE_CALLBACK && RAM32(e + EVCB_HANDLER))
            ((void (*)(void))RAM32(e + EVCB_HANDLER))();
        else if (mode == EV_MODE_READY)
            RAM32(e + EVCB_STATUS) = EV_READY;
    }
    return 0;
}

/* The kernel's interrupt dispatch (from the exception handler, interrupts
 * off): the interrupt chains run first; then each pending, enabled VBlank or
 * root-counter interrupt is delivered as its event and acknowledged unless
 * ChangeClearRCnt turned that off (a library's own dispatch then sees it). */
void bios_irq_dispatch(void)
{
    volatile u32 *i_stat = (volatile u32 *)0xBF801070u;
    volatile u32 *i_mask = (volatile u32 *)0xBF801074u;
    bios_run_int_chains();
    u32 pending = *i_stat & *i_mask;
    u32 clear = RAM32(BIOS_CLEAR_RCNT);
    if (pending & 1u) {
        if (clear & 8u)
            *i_stat = ~1u;
        bios_pad_vblank();
        bios_deliver_event(EV_CLASS_VBLANK, EV_SPEC_INTERRUPT);
    }
    for (u32 n = 0; n < 3; ++n) {
        u32 bit = 0x10u << n;
        if (pending & bit) {
            if (clear & (1u << n))
                *i_stat = ~bit;
            bios_deliver_event(EV_CLASS_RCNT0 + n, EV_SPEC_INTERRUPT);
        }
    }
    /* With no program handler anywhere, sources the kernel has no use for
     * are acknowledged so that they do not hold the interrupt line. */
    pending &= ~0x71u;
    if (pending && !RAM32(BIOS_CUSTOM_EXIT) && bios_int_chains_empty())
        *i_stat = ~pending;
}

/* A0:06h / B0:38h exit. */
void bios_exit_call(int code)
{
    bios_exit(code);
}

void bios_unimpl_a0(void);
void bios_unimpl_b0(void);
void bios_unimpl_c0(void);
int bios_undeliver_event(u32 cls, u32 specifier);
void bios_cd_install_calls(void);
void bios_cd_boot(void);

/* ---- boot --------------------------------------------------------------- */

void bios_fatal_exception(u32 cause, u32 epc)
{
    printf("kestrelix open BIOS: unhandled exception, cause %08x at %08x\n", cause, epc);
    bios_exit(1);
}

static void install_vector(u32 at, void (*target)(void))
{
    /* lui t0, hi; addiu t0, t0, lo; jr t0; nop: the form the runtime's
     * dispatcher recognises at 0xA0/0xB0/0xC0. */
    u32 t = (u32)target;
    u32 reg = 8;
    u32 hi = (t + 0x8000u) >> 16;
    RAM32(at + 0) = 0x3C000000u | (reg << 16) | hi;
    RAM32(at + 4) = 0x24000000u | (reg << 21) | (reg << 16) | (t & 0xFFFFu);
    RAM32(at + 8) = (reg << 21) | 0x08u;
    RAM32(at + 12) = 0;
}

static void install_tables(void)
{
    for (u32 i = 0; i < BIOS_A0_COUNT; ++i)
        RAM32(BIOS_A0_TABLE + 4 * i) = (u32)bios_unimpl_a0;
    for (u32 i = 0; i < BIOS_B0_COUNT; ++i)
        RAM32(BIOS_B0_TABLE + 4 * i) = (u32)bios_unimpl_b0;
    for (u32 i = 0; i < BIOS_C0_COUNT; ++i)
        RAM32(BIOS_C0_TABLE + 4 * i) = (u32)bios_unimpl_c0;
#define A0(n, f) RAM32(BIOS_A0_TABLE + 4 * (n)) = (u32)(f)
#define B0(n, f) RAM32(BIOS_B0_TABLE + 4 * (n)) = (u32)(f)
#define C0(n, f) RAM32(BIOS_C0_TABLE + 4 * (n)) = (u32)(f)
    A0(0x06, bios_exit); /* straight to the exit: no return path to fall through */
    A0(0x15, strcat);
    A0(0x17, strcmp);
    A0(0x18, strncmp);
    A0(0x19, strcpy);
    A0(0x1A, strncpy);
    A0(0x1B, strlen);
    A0(0x1E, strchr);
    A0(0x2A, memcpy);
    A0(0x2B, memset);
    A0(0x2C, memmove);
    A0(0x2D, memcmp);
    A0(0x3C, putchar);
    A0(0x3E, puts);
    A0(0x3F, printf);
    B0(0x07, bios_deliver_event);
    B0(0x08, bios_open_event);
    B0(0x09, bios_close_event);
    B0(0x0A, bios_wait_event);
    B0(0x0B, bios_test_event);
    B0(0x0C, bios_enable_event);
    B0(0x0D, bios_disable_event);
    B0(0x0E, bios_open_thread);
    B0(0x0F, bios_close_thread);
    B0(0x10, bios_change_thread);
    B0(0x12, bios_init_pad);
    B0(0x13, bios_start_pad);
    B0(0x14, bios_stop_pad);
    B0(0x17, bios_return_from_exception);
    B0(0x18, bios_set_default_exit);
    B0(0x19, bios_set_custom_exit);
    B0(0x20, bios_undeliver_event);
    B0(0x38, bios_exit);
    B0(0x3D, putchar);
    B0(0x3F, puts);
    C0(0x02, bios_enq_int_rp);
    C0(0x03, bios_deq_int_rp);
    C0(0x0A, bios_change_clear_rcnt);
    bios_cd_install_calls();
#undef A0
#undef B0
#undef C0
}

static void boot_program(void)
{
    const u32 *h = (const u32 *)BIOS_EXE_SLOT;
    if (h[0] != 0x582D5350u || h[1] != 0x45584520u) { /* "PS-X EXE" */
        puts("kestrelix open BIOS: no program to start");
        bios_exit(1);
    }
    u32 pc = h[4], gp = h[5], load = h[6], size = h[7];
    u32 bss = h[10], bss_size = h[11], sp = h[12] + h[13];
    memcpy((void *)load, (const void *)(BIOS_EXE_SLOT + 0x800), size);
    if (bss_size)
        memset((void *)bss, 0, bss_size);
    if (sp == 0)
        sp = BIOS_INITIAL_SP;
    bios_exec(pc, sp, gp);
}

void bios_main(void)
{
    memset((void *)0x80000000u, 0, 0x2000);
    install_tables();
    install_vector(BIOS_VEC_A0, bios_a0_dispatch);
    install_vector(BIOS_VEC_B0, bios_b0_dispatch);
    install_vector(BIOS_VEC_C0, bios_c0_dispatch);
    memcpy((void *)BIOS_EXC_STUB, bios_exc_stub_template, 16);
    /* Thread 0 is the one that boots the program. */
    for (u32 i = 0; i < BIOS_MAX_THREADS; ++i)
        RAM32(tcb_addr(i) + TCB_STATUS) = TCB_FREE;
    RAM32(tcb_addr(0) + TCB_STATUS) = TCB_IN_USE;
    RAM32(BIOS_PROCESS) = tcb_addr(0);
    RAM32(BIOS_PROCESS_PTR) = BIOS_PROCESS;
    RAM32(BIOS_TCB_TABLE) = BIOS_TCBS;
    RAM32(BIOS_TCB_TABLE_SIZE) = BIOS_MAX_THREADS * BIOS_TCB_SIZE;
    RAM32(BIOS_EVCB_TABLE_PTR) = BIOS_EVCBS;
    RAM32(BIOS_EVCB_TABLE_SIZE) = BIOS_MAX_EVENTS * EVCB_SIZE;
    bios_int_chains_init();
    /* Exceptions go to the RAM stub from now on (BEV clear, interrupts off). */
    __asm__ volatile("mtc0 $zero, $12");
    memset((void *)BIOS_CD_AREA, 0, 0x2000);
    bios_cd_boot(); /* returns when the drive holds no disc */
    boot_program();
}
