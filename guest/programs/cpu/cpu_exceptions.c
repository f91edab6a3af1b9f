/* Provokes every exception the CPU raises for the instruction it runs and
 * prints what the program's own handler saw: the exception code, the
 * branch-delay bit, whether EPC names the faulting instruction (or the branch
 * whose delay slot it sits in) and BadVaddr for address errors. The handler
 * resumes after the faulting instruction (after the delay slot when BD is
 * set); a bus error on an instruction fetch returns to the caller instead.
 * Then a VBlank interrupt taken where the code resumes at a GTE command: the
 * CPU has run the command when the handler starts, EPC names it, and a
 * handler that returns to EPC runs it again while one that steps over it (as
 * the kernel's does) leaves it run once. */
#include "kx_guest.h"

struct exc_record {
    u32 cause, epc, badvaddr, count, skip_gte;
};
volatile struct exc_record exc_rec;
void exc_handler(void);

__asm__(
    "    .text\n"
    "    .globl exc_handler\n"
    "    .set push\n"
    "    .set noreorder\n"
    "    .set noat\n"
    "exc_handler:\n"
    "    lui   $k0, %hi(exc_rec)\n"
    "    addiu $k0, $k0, %lo(exc_rec)\n"
    "    mfc0  $k1, $13\n"
    "    nop\n"
    "    sw    $k1, 0($k0)\n"
    "    mfc0  $k1, $14\n"
    "    nop\n"
    "    sw    $k1, 4($k0)\n"
    "    mfc0  $k1, $8\n"
    "    nop\n"
    "    sw    $k1, 8($k0)\n"
    "    lw    $k1, 12($k0)\n"
    "    nop\n"
    "    addiu $k1, $k1, 1\n"
    "    sw    $k1, 12($k0)\n"
    "    lw    $k1, 0($k0)\n"
    "    nop\n"
    "    andi  $k1, $k1, 0x7C\n"
    "    addiu $k1, $k1, -24\n"      /* ExcCode 6: instruction bus error */
    "    beq   $k1, $zero, 2f\n"
    "    lw    $k1, 4($k0)\n"           /* an unaligned fetch: EPC is odd */
    "    nop\n"
    "    andi  $k1, $k1, 3\n"
    "    bne   $k1, $zero, 2f\n"
    "    nop\n"
    "    lw    $k1, 0($k0)\n"
    "    lw    $k0, 4($k0)\n"
    "    nop\n"
    "    bgez  $k1, 1f\n"
    "    addiu $k0, $k0, 4\n"
    "    addiu $k0, $k0, 4\n"
    "1:  jr    $k0\n"
    "    rfe\n"
    "2:  jr    $ra\n"
    "    rfe\n"
    "    .set pop\n");

/* The interrupt handler: acknowledges VBlank, records CAUSE and EPC, and
 * returns to EPC, or past a GTE command there when exc_rec.skip_gte is set. */
void irq_handler(void);
__asm__(
    "    .text\n"
    "    .globl irq_handler\n"
    "    .set push\n"
    "    .set noreorder\n"
    "    .set noat\n"
    "irq_handler:\n"
    "    lui   $k0, 0x1F80\n"
    "    addiu $k1, $zero, -2\n"
    "    sw    $k1, 0x1070($k0)\n"
    "    lui   $k0, %hi(exc_rec)\n"
    "    addiu $k0, $k0, %lo(exc_rec)\n"
    "    mfc0  $k1, $13\n"
    "    nop\n"
    "    sw    $k1, 0($k0)\n"
    "    mfc0  $k1, $14\n"
    "    nop\n"
    "    sw    $k1, 4($k0)\n"
    "    lw    $k1, 12($k0)\n"
    "    nop\n"
    "    addiu $k1, $k1, 1\n"
    "    sw    $k1, 12($k0)\n"
    "    lw    $k1, 16($k0)\n"
    "    lw    $k0, 4($k0)\n"
    "    beq   $k1, $zero, 1f\n"
    "    nop\n"
    "    lw    $k1, 0($k0)\n"
    "    nop\n"
    "    srl   $k1, $k1, 25\n"
    "    addiu $k1, $k1, -0x25\n"
    "    bne   $k1, $zero, 1f\n"
    "    nop\n"
    "    addiu $k0, $k0, 4\n"
    "1:  jr    $k0\n"
    "    rfe\n"
    "    .set pop\n");

/* Waits with interrupts off until VBlank is requested, then enables it (a0 =
 * the SR that does) in the delay slot of a branch to a GTE command, GPL with
 * IR0 = IR1 = 1: MAC1 (returned) counts the runs of the command. */
u32 gte_irq_case(u32 sr_on, u32 sr_off);
extern const u32 gte_irq_at[];
__asm__(
    "    .text\n"
    "    .globl gte_irq_case\n"
    "    .globl gte_irq_at\n"
    "    .set push\n"
    "    .set noreorder\n"
    "    .set noat\n"
    "gte_irq_case:\n"
    "    mtc2  $zero, $25\n"
    "    li    $t0, 1\n"
    "    mtc2  $t0, $8\n"
    "    mtc2  $t0, $9\n"
    "    lui   $t1, 0x1F80\n"
    "2:  lw    $t0, 0x1070($t1)\n"
    "    nop\n"
    "    andi  $t0, $t0, 1\n"
    "    beq   $t0, $zero, 2b\n"
    "    nop\n"
    "    b     gte_irq_at\n"
    "    mtc0  $a0, $12\n"
    "gte_irq_at:\n"
    "    .word 0x4A00003E\n"          /* GPL: MAC1 += IR0 * IR1 */
    "    mtc0  $a1, $12\n"
    "    nop\n"
    "    mfc2  $v0, $25\n"
    "    nop\n"
    "    jr    $ra\n"
    "    nop\n"
    "    .set pop\n");

/* A routine per case: `setup`, then the faulting instruction at <name>_at
 * (never the routine's first word: code does not begin with one). */
#define TRAP(name, setup, insn)                                                                 \
    void name(void);                                                                            \
    extern const u32 name##_at[];                                                               \
    __asm__("    .text\n    .globl " #name "\n    .globl " #name "_at\n    .set push\n"       \
            "    .set noreorder\n    .set noat\n" #name ":\n    nop\n" setup "\n" #name "_at:\n" insn \
            "\n    jr $ra\n    nop\n    .set pop\n");
/* The same with the faulting instruction in the delay slot of a branch at
 * <name>_at that would skip nothing. */
#define SLOT(name, setup, insn) TRAP(name, setup, "    beq $zero, $zero, 1f\n" insn "\n1:")

TRAP(t_add, "    li $t0, 0x7FFFFFFF\n    li $t1, 1", "    add $t2, $t0, $t1")
TRAP(t_addi, "    li $t0, 0x7FFFFFFF", "    addi $t2, $t0, 1")
TRAP(t_sub, "    li $t0, 0x80000000\n    li $t1, 1", "    sub $t2, $t0, $t1")
TRAP(t_break, "", "    break 0x1C7")
TRAP(t_syscall, "    li $a0, 0x55", "    syscall")
TRAP(t_lw, "    li $t0, 0x80100001", "    lw $t1, 0($t0)")
TRAP(t_lh, "    li $t0, 0x80100001", "    lh $t1, 0($t0)")
TRAP(t_sw, "    li $t0, 0x80100000", "    sw $zero, 2($t0)")
TRAP(t_sh, "    li $t0, 0x80100000", "    sh $zero, 3($t0)")
TRAP(t_special, "", "    .word 0x0000003F")
TRAP(t_primary, "", "    .word 0xFC000000")
TRAP(t_tlbwi, "", "    .word 0x42000002")
TRAP(t_cop0_op, "", "    .word 0x43E00000")
TRAP(t_cop1, "", "    .word 0x44080000")
TRAP(t_cop2, "", "    mfc2 $t0, $0")
TRAP(t_lwc3, "    li $t0, 0x80100000", "    .word 0xCD000000")
/* SWC0 needs SR bit 28 even in kernel mode. */
TRAP(t_swc0, "    li $t0, 0x80100000", "    .word 0xE1000000")
SLOT(s_add, "    li $t0, 0x7FFFFFFF\n    li $t1, 1", "    add $t2, $t0, $t1")
SLOT(s_break, "", "    break 0x1C7")
SLOT(s_syscall, "    li $a0, 0x55", "    syscall")
SLOT(s_lw, "    li $t0, 0x80100001", "    lw $t1, 0($t0)")
SLOT(s_sw, "    li $t0, 0x80100000", "    sw $zero, 2($t0)")
SLOT(s_special, "", "    .word 0x0000003F")
SLOT(s_cop1, "", "    .word 0x44080000")
/* Instruction fetch from the scratchpad and from the I/O ports. */
TRAP(t_fetch_scratch, "    move $t9, $ra\n    li $t0, 0x1F800000", "    jalr $t0\n    nop\n    move $ra, $t9")
TRAP(t_fetch_io, "    move $t9, $ra\n    li $t0, 0xBF801000", "    jalr $t0\n    nop\n    move $ra, $t9")
/* A jump to an address that is not a whole word: the fetch there fails,
 * with EPC and BadVaddr the address jumped to. */
TRAP(t_fetch_odd, "    move $t9, $ra\n    la $t0, t_fetch_odd_at\n    addiu $t0, $t0, 2",
     "    jalr $t0\n    nop\n    move $ra, $t9")

/* Division by zero and the one signed overflow raise nothing: the quotient
 * is -1 (1 for a negative dividend, all ones unsigned) and the remainder the
 * dividend; 0x80000000 / -1 gives 0x80000000 remainder 0. */
static void divide(const char *name, int is_unsigned, u32 a, u32 b)
{
    u32 lo, hi;
    if (is_unsigned)
        __asm__ volatile(".set push\n.set noreorder\ndivu $zero, %2, %3\nmflo %0\nmfhi %1\n.set pop"
                         : "=r"(lo), "=r"(hi) : "r"(a), "r"(b));
    else
        __asm__ volatile(".set push\n.set noreorder\ndiv $zero, %2, %3\nmflo %0\nmfhi %1\n.set pop"
                         : "=r"(lo), "=r"(hi) : "r"(a), "r"(b));
    kx_puts(name);
    kx_puts(": lo ");
    kx_put_hex(lo);
    kx_puts(" hi ");
    kx_put_hex(hi);
    kx_putchar('\n');
}

/* Loads: the instruction after a load still sees the register's old value;
 * an LWL right after an LWR of the same register merges into the value the
 * LWR is still delivering. */
u32 load_delay_old(const u32 *p);
u32 load_pair_unaligned(const u8 *p);
__asm__(
    "    .text\n"
    "    .globl load_delay_old\n"
    "    .globl load_pair_unaligned\n"
    "    .set push\n"
    "    .set noreorder\n"
    "load_delay_old:\n"
    "    li    $t0, 0x11\n"
    "    lw    $t0, 0($a0)\n"
    "    move  $v0, $t0\n"
    "    jr    $ra\n"
    "    nop\n"
    "load_pair_unaligned:\n"
    "    li    $t0, 0\n"
    "    lwr   $t0, 0($a0)\n"
    "    lwl   $t0, 3($a0)\n"
    "    nop\n"
    "    move  $v0, $t0\n"
    "    jr    $ra\n"
    "    nop\n"
    "    .set pop\n");

static void arithmetic_cases(void)
{
    divide("div 7/0", 0, 7, 0);
    divide("div -7/0", 0, (u32)-7, 0);
    divide("div min/-1", 0, 0x80000000u, (u32)-1);
    divide("divu 7/0", 1, 7, 0);
    static u32 words[2] = {0x44332211u, 0x88776655u};
    kx_puts("load delay: ");
    kx_put_hex(load_delay_old(words));
    kx_puts("\nlwr then lwl: ");
    kx_put_hex(load_pair_unaligned((const u8 *)words + 1));
    kx_putchar('\n');
}

static void set_sr(u32 v) { __asm__ volatile("mtc0 %0, $12" : : "r"(v)); }

static u32 kernel_stub[4];

static void install_handler(void (*fn)(void))
{
    u32 h = (u32)fn;
    volatile u32 *stub = (volatile u32 *)0x80000080u;
    if (kernel_stub[0] == 0)
        for (int i = 0; i < 4; ++i)
            kernel_stub[i] = stub[i];
    stub[0] = 0x3C1A0000u | ((h + 0x8000u) >> 16); /* lui   k0, hi */
    stub[1] = 0x275A0000u | (h & 0xFFFFu);          /* addiu k0, k0, lo */
    stub[2] = 0x03400008u;                          /* jr    k0 */
    stub[3] = 0;
}

static void report(const char *name, u32 want_epc, int with_badvaddr)
{
    u32 cause = exc_rec.cause;
    kx_puts(name);
    if (exc_rec.count == 0) {
        kx_puts(": not taken\n");
        return;
    }
    kx_puts(": taken ");
    kx_put_dec((s32)exc_rec.count);
    kx_puts(" code ");
    kx_put_dec((s32)((cause >> 2) & 31));
    kx_puts(" bd ");
    kx_put_dec((s32)(cause >> 31));
    if (((cause >> 2) & 31) == 11) {
        kx_puts(" ce ");
        kx_put_dec((s32)((cause >> 28) & 3));
    }
    kx_puts(exc_rec.epc == want_epc ? " epc ok" : " epc WRONG");
    if (with_badvaddr == 2) {
        kx_puts(exc_rec.badvaddr == want_epc ? " badvaddr ok" : " badvaddr WRONG");
    } else if (with_badvaddr) {
        kx_puts(" badvaddr ");
        kx_put_hex(exc_rec.badvaddr);
    }
    kx_putchar('\n');
}

static void gte_irq_report(const char *name, u32 runs, int own_handler)
{
    kx_puts(name);
    if (own_handler) {
        kx_puts(": taken ");
        kx_put_dec((s32)exc_rec.count);
        kx_puts(" code ");
        kx_put_dec((s32)((exc_rec.cause >> 2) & 31));
        kx_puts(exc_rec.epc == (u32)gte_irq_at ? " epc ok" : " epc WRONG");
    } else {
        kx_putchar(':');
    }
    kx_puts(" runs ");
    kx_put_dec((s32)runs);
    kx_putchar('\n');
}

static void gte_irq_cases(void)
{
    volatile u32 *i_mask = (volatile u32 *)0x1F801074u;
    const u32 sr_off = 0x40000000u, sr_on = 0x40000401u;   /* CU2; IM2 and IEc */
    const u32 mask = *i_mask;
    *i_mask = 1;   /* VBlank only */
    set_sr(sr_off);
    install_handler(irq_handler);
    for (int skip = 1; skip >= 0; --skip) {
        exc_rec.count = 0;
        exc_rec.skip_gte = (u32)skip;
        u32 runs = gte_irq_case(sr_on, sr_off);
        gte_irq_report(skip ? "gte irq, handler steps over it" : "gte irq, handler returns to it", runs, 1);
    }
    /* The kernel's own handler. */
    volatile u32 *stub = (volatile u32 *)0x80000080u;
    for (int i = 0; i < 4; ++i)
        stub[i] = kernel_stub[i];
    gte_irq_report("gte irq, kernel handler", gte_irq_case(sr_on, sr_off), 0);
    set_sr(0);
    *i_mask = mask;
}

/* The routines are called directly, so the code generator finds them. */
#define CASE(name, with_badvaddr, want_epc)                                                      \
    do {                                                                                         \
        exc_rec.count = 0;                                                                       \
        exc_rec.cause = 0;                                                                       \
        name();                                                                                  \
        report(#name, want_epc, with_badvaddr);                                                  \
    } while (0)
#define RUN(name) CASE(name, 0, (u32)name##_at)
#define RUN_BAD(name) CASE(name, 1, (u32)name##_at)

int main(void)
{
    set_sr(0); /* kernel mode, interrupts off, coprocessors 1-3 unusable */
    install_handler(exc_handler);
    RUN(t_add);
    RUN(t_addi);
    RUN(t_sub);
    RUN(t_break);
    RUN(t_syscall);
    RUN_BAD(t_lw);
    RUN_BAD(t_lh);
    RUN_BAD(t_sw);
    RUN_BAD(t_sh);
    RUN(t_special);
    RUN(t_primary);
    RUN(t_tlbwi);
    RUN(t_cop0_op);
    RUN(t_cop1);
    RUN(t_cop2);
    RUN(t_lwc3);
    RUN(t_swc0);
    RUN(s_add);
    RUN(s_break);
    RUN(s_syscall);
    RUN_BAD(s_lw);
    RUN_BAD(s_sw);
    RUN(s_special);
    RUN(s_cop1);
    CASE(t_fetch_scratch, 0, 0x1F800000u);
    CASE(t_fetch_io, 0, 0xBF801000u);
    CASE(t_fetch_odd, 2, (u32)t_fetch_odd_at + 2);
    /* Marked usable, the missing coprocessor 1 does nothing. */
    set_sr(0x20000000u);
    RUN(t_cop1);
    /* Marked usable, SWC0 does nothing: coprocessor 0 has no store path. */
    set_sr(0x10000000u);
    RUN(t_swc0);
    set_sr(0);
    gte_irq_cases();
    arithmetic_cases();
    return 0;
}
