/*
 * Text output and exit go through BIOS A0 calls, with the number printers built on single
 * characters; the C memory and string routines are plain byte loops.
 */
#include "kx_guest.h"

/* BIOS A0 table calls: jump to 0xA0 with the function number in t1. */
static inline int bios_a0_1(int fn, int a0)
{
    register int r_a0 __asm__("$a0") = a0;
    register int r_v0 __asm__("$v0");
    register int r_t1 __asm__("$t1") = fn;
    /* The jalr overwrites $ra and the BIOS may change the temporaries, so the compiler must keep
       nothing there across the call. */
    __asm__ volatile(
        "li    $t2, 0xA0\n\t"
        "jalr  $t2\n\t"
        "nop\n\t"
        : "=r"(r_v0), "+r"(r_a0), "+r"(r_t1)
        :
        : "$t2", "$v1", "$a1", "$a2", "$a3", "$t0", "$t3", "$t4", "$t5",
          "$t6", "$t7", "$t8", "$t9", "$ra", "memory");
    return r_v0;
}

void kx_putchar(int c) { bios_a0_1(0x3C, c & 0xFF); }

void kx_puts(const char *s)
{
    while (*s)
        kx_putchar(*s++);
}

void kx_put_hex(u32 v)
{
    for (int shift = 28; shift >= 0; shift -= 4)
        kx_putchar("0123456789abcdef"[(v >> shift) & 0xF]);
}

void kx_put_dec(s32 v)
{
    char buf[12];
    int n = 0;
    /* Negating as unsigned avoids signed overflow: -2147483648 becomes 2147483648. */
    u32 u = v < 0 ? 0u - (u32)v : (u32)v;
    /* Digits come out lowest first; testing at the end lets 0 print one digit. */
    do {
        buf[n++] = (char)('0' + u % 10u);
        u /= 10u;
    } while (u);
    if (v < 0)
        kx_putchar('-');
    while (n)
        kx_putchar(buf[--n]);
}

void kx_exit(int code)
{
    bios_a0_1(0x06, code);
    for (;;) {
    }
}

void *memcpy(void *dst, const void *src, size_t n)
{
    u8 *d = dst;
    const u8 *s = src;
    while (n--)
        *d++ = *s++;
    return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
    u8 *d = dst;
    const u8 *s = src;
    /* Where the ranges overlap, this choice of direction reads each source byte before it is
       overwritten. */
    if (d < s) {
        while (n--)
            *d++ = *s++;
    } else {
        while (n--)
            d[n] = s[n];
    }
    return dst;
}

void *memset(void *dst, int c, size_t n)
{
    u8 *d = dst;
    while (n--)
        *d++ = (u8)c;
    return dst;
}

int memcmp(const void *a, const void *b, size_t n)
{
    /* Bytes compare as unsigned, so 0x80 ranks above 0x7F. */
    const u8 *x = a, *y = b;
    for (; n; --n, ++x, ++y)
        if (*x != *y)
            return *x - *y;
    return 0;
}

size_t strlen(const char *s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}
