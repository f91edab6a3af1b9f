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
void bios_note(const char *fmt, ...);
int bios_entry_ok(const char *name, u32 pc);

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
int bios_pad_vblank(void);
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

/* SetConf's counts of event and thread blocks in use (at most the tables'
 * BIOS_MAX_EVENTS and BIOS_MAX_THREADS). */
static u32 conf_events(void) { return RAM32(BIOS_CONF); }
static u32 conf_threads(void) { return RAM32(BIOS_CONF + 4); }

/* B0:0Eh OpenThread(pc, sp, gp): a handle 0xFF000000 | index, or -1. */
int bios_open_thread(u32 pc, u32 sp, u32 gp)
{
    for (u32 i = 1; i < conf_threads(); ++i) {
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
    for (u32 i = 0; i < conf_events(); ++i) {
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
    /* Bits 16-31 of both read what was last on the bus. */
    u32 pending = *i_stat & *i_mask & 0x7FFu;
    u32 clear = RAM32(BIOS_CLEAR_RCNT);
    if (pending & 1u) {
        /* Both the pad reading (ChangeClearPad) and the VBlank event
         * (ChangeClearRCnt(3)) acknowledge VBlank unless turned off. */
        if (bios_pad_vblank() || (clear & 8u))
            *i_stat = ~1u;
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

/* Every event block free, thread 0 the running one and the others free. */
static void reset_events_and_threads(void)
{
    for (u32 i = 0; i < BIOS_MAX_EVENTS; ++i)
        RAM32(evcb_addr(i) + EVCB_STATUS) = EV_FREE;
    for (u32 i = 0; i < BIOS_MAX_THREADS; ++i)
        RAM32(tcb_addr(i) + TCB_STATUS) = TCB_FREE;
    RAM32(tcb_addr(0) + TCB_STATUS) = TCB_IN_USE;
    RAM32(BIOS_PROCESS) = tcb_addr(0);
    RAM32(BIOS_TCB_TABLE_SIZE) = conf_threads() * BIOS_TCB_SIZE;
    RAM32(BIOS_EVCB_TABLE_SIZE) = conf_events() * EVCB_SIZE;
}

/* A0:9Ch SetConf(events, threads, stack top): the kernel starts over with
 * that many event and thread blocks (at most 16 and 4, the tables' room;
 * at least 1 of each), all free but the running thread; the stack top is
 * kept for GetConf. */
void bios_set_conf(u32 events, u32 threads, u32 stack_top)
{
    RAM32(BIOS_CONF) = events == 0 ? 1 : events > BIOS_MAX_EVENTS ? BIOS_MAX_EVENTS : events;
    RAM32(BIOS_CONF + 4) = threads == 0 ? 1 : threads > BIOS_MAX_THREADS ? BIOS_MAX_THREADS : threads;
    RAM32(BIOS_CONF + 8) = stack_top;
    reset_events_and_threads();
}

/* A0:9Dh GetConf(&events, &threads, &stack top). */
void bios_get_conf(u32 *events, u32 *threads, u32 *stack_top)
{
    if (events)
        *events = conf_events();
    if (threads)
        *threads = conf_threads();
    if (stack_top)
        *stack_top = RAM32(BIOS_CONF + 8);
}

/* A0:9Fh SetMem(megabytes): 2 or 8 MiB of RAM through the memory
 * controller's RAM_SIZE port, the size kept at [60h]. */
void bios_set_mem(u32 megabytes)
{
    if (megabytes != 2 && megabytes != 8) {
        bios_note("kestrelix open BIOS: SetMem(%d): the effective memory must be 2 or 8 MBytes", megabytes);
        return;
    }
    *(volatile u32 *)0xBF801060u = megabytes == 2 ? 0x00000B88u : 0x00000888u;
    RAM32(0x80000060u) = megabytes;
}

/* A0:A0h WarmBoot(): the kernel starts again from the reset code and boots
 * the program anew (RAM above the kernel's areas keeps what it held). */
void bios_warm_boot(void)
{
    __asm__ volatile("mtc0 $zero, $12");
    ((void (*)(void))0xBFC00000u)();
}

/* A0:3Bh / B0:3Ch getchar(), A0:3Dh / B0:3Eh gets(dst): the console has no
 * terminal attached to read from, so input is at its end: getchar answers
 * -1, gets leaves an empty string and answers 0. */
int bios_getchar(void) { return -1; }

char *bios_gets(char *dst)
{
    if (dst)
        *dst = 0;
    return 0;
}

/* A0:06h / B0:38h exit. */
void bios_exit_call(int code)
{
    bios_exit(code);
}

/* The calls of the other files, entered in the tables by address only. */
void bios_setjmp(void);
void bios_longjmp(void);
void bios_exec_header(void);
void bios_flush_cache(void);
void bios_unresolved_exception(void);
void bios_todigit(void);
void bios_strtoul(void);
void bios_strtol(void);
void bios_abs(void);
void bios_atoi(void);
void bios_strncat(void);
void bios_strrchr(void);
void bios_strpbrk(void);
void bios_strspn(void);
void bios_strcspn(void);
void bios_strtok(void);
void bios_strstr(void);
void bios_toupper(void);
void bios_tolower(void);
void bios_bcopy(void);
void bios_bzero(void);
void bios_bcmp(void);
void bios_memchr(void);
void bios_rand(void);
void bios_srand(void);
void bios_qsort(void);
void bios_bsearch(void);
void bios_malloc(void);
void bios_free(void);
void bios_calloc(void);
void bios_realloc(void);
void bios_init_heap(void);
void bios_get_c0_table(void);
void bios_get_b0_table(void);
void bios_gpu_dw(void);
void bios_gpu_send_dma(void);
void bios_gpu_gp1(void);
void bios_gpu_cw(void);
void bios_gpu_cwp(void);
void bios_gpu_send_list(void);
void bios_gpu_abort_dma(void);
void bios_gpu_status(void);
void bios_gpu_sync(void);
void bios_set_rcnt(void);
void bios_get_rcnt(void);
void bios_start_rcnt(void);
void bios_stop_rcnt(void);
void bios_reset_rcnt(void);
void bios_pad_init_and_start(void);
void bios_pad_get_buttons(void);
void bios_change_clear_pad(void);
void bios_init_card(void);
void bios_start_card(void);
void bios_write_card_sector(void);
void bios_read_card_sector(void);
void bios_allow_new_card(void);
void bios_card_status(void);
void bios_card_info(void);
void bios_unimpl_a0(void);
void bios_alloc_kernel_memory(void);
void bios_free_kernel_memory(void);
void bios_kernel_heap_init(void);
void bios_card_install_calls(void);
void bios_unimpl_b0(void);
void bios_unimpl_c0(void);
int bios_undeliver_event(u32 cls, u32 specifier);
void bios_cd_install_calls(void);
void bios_cd_boot(void);
void bios_files_init(void);

/* ---- boot --------------------------------------------------------------- */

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
    A0(0x0A, bios_todigit);
    A0(0x0C, bios_strtoul);
    A0(0x0D, bios_strtol);
    A0(0x0E, bios_abs);
    A0(0x0F, bios_abs);
    A0(0x10, bios_atoi);
    A0(0x11, bios_atoi);
    A0(0x13, bios_setjmp);
    A0(0x14, bios_longjmp);
    A0(0x15, strcat);
    A0(0x16, bios_strncat);
    A0(0x17, strcmp);
    A0(0x18, strncmp);
    A0(0x19, strcpy);
    A0(0x1A, strncpy);
    A0(0x1B, strlen);
    A0(0x1C, strchr); /* index */
    A0(0x1D, bios_strrchr); /* rindex */
    A0(0x1E, strchr);
    A0(0x1F, bios_strrchr);
    A0(0x20, bios_strpbrk);
    A0(0x21, bios_strspn);
    A0(0x22, bios_strcspn);
    A0(0x23, bios_strtok);
    A0(0x24, bios_strstr);
    A0(0x25, bios_toupper);
    A0(0x26, bios_tolower);
    A0(0x27, bios_bcopy);
    A0(0x28, bios_bzero);
    A0(0x29, bios_bcmp);
    A0(0x2A, memcpy);
    A0(0x2B, memset);
    A0(0x2C, memmove);
    A0(0x2D, memcmp);
    A0(0x2E, bios_memchr);
    A0(0x2F, bios_rand);
    A0(0x30, bios_srand);
    A0(0x31, bios_qsort);
    A0(0x33, bios_malloc);
    A0(0x34, bios_free);
    A0(0x36, bios_bsearch);
    A0(0x37, bios_calloc);
    A0(0x38, bios_realloc);
    A0(0x39, bios_init_heap);
    A0(0x3A, bios_exit); /* _exit */
    A0(0x3B, bios_getchar);
    A0(0x3C, putchar);
    A0(0x3D, bios_gets);
    A0(0x3E, puts);
    A0(0x3F, printf);
    A0(0x40, bios_unresolved_exception);
    A0(0x43, bios_exec_header);
    A0(0x44, bios_flush_cache);
    A0(0x46, bios_gpu_dw);
    A0(0x47, bios_gpu_send_dma);
    A0(0x48, bios_gpu_gp1);
    A0(0x49, bios_gpu_cw);
    A0(0x4A, bios_gpu_cwp);
    A0(0x4B, bios_gpu_send_list);
    A0(0x4C, bios_gpu_abort_dma);
    A0(0x4D, bios_gpu_status);
    A0(0x4E, bios_gpu_sync);
    A0(0x9C, bios_set_conf);
    A0(0x9D, bios_get_conf);
    A0(0x9F, bios_set_mem);
    A0(0xA0, bios_warm_boot);
    A0(0xAB, bios_card_info);
    B0(0x00, bios_alloc_kernel_memory);
    B0(0x01, bios_free_kernel_memory);
    B0(0x02, bios_set_rcnt);
    B0(0x03, bios_get_rcnt);
    B0(0x04, bios_start_rcnt);
    B0(0x05, bios_stop_rcnt);
    B0(0x06, bios_reset_rcnt);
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
    B0(0x15, bios_pad_init_and_start);
    B0(0x16, bios_pad_get_buttons);
    B0(0x17, bios_return_from_exception);
    B0(0x18, bios_set_default_exit);
    B0(0x19, bios_set_custom_exit);
    B0(0x20, bios_undeliver_event);
    B0(0x38, bios_exit);
    B0(0x3C, bios_getchar);
    B0(0x3D, putchar);
    B0(0x3E, bios_gets);
    B0(0x3F, puts);
    B0(0x4A, bios_init_card);
    B0(0x4B, bios_start_card);
    B0(0x4C, bios_start_card); /* StopCard */
    B0(0x4E, bios_write_card_sector);
    B0(0x4F, bios_read_card_sector);
    B0(0x50, bios_allow_new_card);
    B0(0x56, bios_get_c0_table);
    B0(0x57, bios_get_b0_table);
    B0(0x5B, bios_change_clear_pad);
    B0(0x5C, bios_card_status);
    B0(0x5D, bios_card_status); /* _card_wait */
    C0(0x02, bios_enq_int_rp);
    C0(0x03, bios_deq_int_rp);
    C0(0x0A, bios_change_clear_rcnt);
    bios_cd_install_calls();
    bios_card_install_calls();
#undef A0
#undef B0
#undef C0
}

static void boot_program(void)
{
    const u32 *h = (const u32 *)BIOS_EXE_SLOT;
    if (h[0] != 0x582D5350u || h[1] != 0x45584520u) { /* "PS-X EXE" */
        bios_note("kestrelix open BIOS: no program to start");
        bios_exit(1);
    }
    u32 pc = h[4], gp = h[5], load = h[6], size = h[7];
    if (!bios_entry_ok("program slot", pc))
        bios_exit(1);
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
    RAM32(BIOS_PROCESS_PTR) = BIOS_PROCESS;
    RAM32(BIOS_TCB_TABLE) = BIOS_TCBS;
    RAM32(BIOS_EVCB_TABLE_PTR) = BIOS_EVCBS;
    bios_set_conf(BIOS_MAX_EVENTS, BIOS_MAX_THREADS, BIOS_INITIAL_SP);
    bios_kernel_heap_init();
    RAM32(BIOS_RAND_SEED) = 1; /* rand without srand runs as after srand(1) */
    bios_int_chains_init();
    /* Exceptions go to the RAM stub from now on (BEV clear, interrupts off). */
    __asm__ volatile("mtc0 $zero, $12");
    memset((void *)BIOS_CD_AREA, 0, 0x2000);
    bios_files_init();
    bios_cd_boot(); /* returns when the drive holds no disc */
    boot_program();
}
