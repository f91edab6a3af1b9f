/* The open BIOS's printf (A0:3Fh) and string calls, compared with the host's
 * printf and C library on the same formats. */
#include "kx_guest.h"

#ifdef KX_NATIVE
int printf(const char *fmt, ...);
#define bios_printf4(f, a, b, c) printf(f, a, b, c)
#define bios_strlen(s) ((int)strlen(s))
#define PTR(p) (p)
#else
/* Guest pointers are 32 bits wide, so a string's address survives the cast to an int parameter;
   the native build passes pointers unchanged, as its printf expects them at full width. */
#define PTR(p) ((int)(p))
/* Passes the function number in $t1 and the arguments in $a0 to $a3. The argument registers are
   in-out operands because the callee may overwrite them, and the compiler cannot see that the asm
   makes a call. */
static int bios_printf4(const char *fmt, int a, int b, int c)
{
    register const char *r_a0 __asm__("$a0") = fmt;
    register int r_a1 __asm__("$a1") = a;
    register int r_a2 __asm__("$a2") = b;
    register int r_a3 __asm__("$a3") = c;
    register int r_v0 __asm__("$v0");
    register int r_t1 __asm__("$t1") = 0x3F;
    __asm__ volatile(
        "li    $t2, 0xA0\n\t"
        "addiu $sp, $sp, -16\n\t"   /* the callee's argument save area */
        "jalr  $t2\n\t"
        "nop\n\t"
        "addiu $sp, $sp, 16\n\t"
        : "=r"(r_v0), "+r"(r_a0), "+r"(r_a1), "+r"(r_a2), "+r"(r_a3), "+r"(r_t1)
        :
        : "$v1", "$t0", "$t2", "$t3", "$t4", "$t5", "$t6", "$t7", "$t8", "$t9", "$ra", "memory");
    return r_v0;
}

static int bios_strlen(const char *s)
{
    register const char *r_a0 __asm__("$a0") = s;
    register int r_v0 __asm__("$v0");
    register int r_t1 __asm__("$t1") = 0x1B;
    __asm__ volatile("li $t2, 0xA0\n\tjalr $t2\n\tnop\n\t"
                     : "=r"(r_v0), "+r"(r_a0), "+r"(r_t1)
                     :
                     : "$v1", "$a1", "$a2", "$a3", "$t0", "$t2", "$t3", "$t4", "$t5", "$t6", "$t7",
                       "$t8", "$t9", "$ra", "memory");
    return r_v0;
}
#endif

int main(void)
{
    /* 3000000000 does not fit a signed int: in the console build it travels as -1294967296, the
       same 32 bits, which %u reads back as unsigned. */
    bios_printf4("plain %d %i %u\n", -42, 7, 3000000000u);
    bios_printf4("hex %x %X %08x\n", 0xBEEF, 0xbeef, 0x1F);
    bios_printf4("pad [%5d] [%05d] [%3u]\n", -12, 34, 7);
    bios_printf4("str [%s] [%8s] %c\n", PTR("abc"), PTR("right"), 'Z');
    /* The helper takes exactly three arguments, so unused ones are zeros; this prints "pct % 50%". */
    bios_printf4("pct %% %d%%\n", 50, 0, 0);
    bios_printf4("strlen %d %d %d\n", bios_strlen("open bios"), bios_strlen(""), 0);
    return 0;
}
