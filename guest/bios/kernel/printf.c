/* kestrelix open BIOS: printf (A0:3Fh) and the kernel's notes to the host.
 * Conversions %d %i %u %o %x %X %p %c %s and %%. Between the '%' and the
 * conversion the console's printf reads flags, a field width, a precision
 * and a size in one loop, in any order: '-' (left-justify), '0' before any
 * width digit (pad numbers with zeros), '+' and ' ' (sign of a positive
 * number), '#' (0x/0X before a non-zero hex number, 0 before octal), digits
 * (the width, or the precision after '.'), '*' (either one taken from the
 * arguments) and 'l', 'h' or 'L' (no difference on a 32-bit machine). So
 * "%5-d" is "%-5d", as on the console. */
#include <stdarg.h>

#include "bios.h"

typedef unsigned int u32;
typedef signed int s32;

int putchar(int c);

typedef void (*emit_fn)(int c);

static void emit_putchar(int c) { putchar(c); }

/* A note byte for the host's log: it never reaches the program's console. */
static void emit_note(int c) { *(volatile unsigned char *)BIOS_PORT_NOTE = (unsigned char)c; }

struct conversion {
    int left, zero, plus, space, alt, width, prec;
};

static void pad(emit_fn out, int n, char c)
{
    for (; n > 0; --n)
        out(c);
}

/* One number: sign/prefix, then the digits (stored backwards) with the
 * precision's leading zeros, padded to the width on the left with spaces
 * or zeros, or on the right with spaces. */
static void put_number(emit_fn out, const char *prefix, const char *rev_digits, int len, const struct conversion *f)
{
    int plen = 0;
    while (prefix[plen])
        ++plen;
    int digits = f->prec > len ? f->prec : len;
    int fill = f->width - digits - plen;
    int zero = f->zero && !f->left && f->prec < 0;
    if (!f->left && !zero)
        pad(out, fill, ' ');
    for (int i = 0; i < plen; ++i)
        out(prefix[i]);
    if (zero)
        pad(out, fill, '0');
    pad(out, digits - len, '0');
    while (len)
        out(rev_digits[--len]);
    if (f->left)
        pad(out, fill, ' ');
}

static int to_digits(char *buf, u32 v, u32 base, const char *set, int prec)
{
    int len = 0;
    if (v == 0 && prec == 0)
        return 0; /* "%.0d" of 0 prints no digit */
    do {
        buf[len++] = set[v % base];
        v /= base;
    } while (v);
    return len;
}

/* Returns the number of characters of the format that were copied as text
 * (programs do not rely on the count). */
static int format(emit_fn out, const char *fmt, va_list ap)
{
    char buf[12];
    int n = 0;
    while (fmt && *fmt) {
        char c = *fmt++;
        if (c != '%') {
            out(c);
            ++n;
            continue;
        }
        struct conversion f = {0, 0, 0, 0, 0, 0, -1};
        int in_prec = 0, digits_seen = 0;
        for (;; ++fmt) {
            c = *fmt;
            if (c == '-')
                f.left = 1;
            else if (c == '+')
                f.plus = 1;
            else if (c == ' ')
                f.space = 1;
            else if (c == '#')
                f.alt = 1;
            else if (c == '0' && !digits_seen && !in_prec)
                f.zero = 1;
            else if (c >= '0' && c <= '9') {
                int *v = in_prec ? &f.prec : &f.width;
                if (*v < 0)
                    *v = 0;
                if (!in_prec && !digits_seen)
                    f.width = 0;
                *v = *v * 10 + (c - '0');
                if (!in_prec)
                    digits_seen = 1;
            } else if (c == '.') {
                in_prec = 1;
                f.prec = 0;
            } else if (c == '*') {
                int v = va_arg(ap, int);
                if (in_prec)
                    f.prec = v < 0 ? -1 : v;
                else if (v < 0) {
                    f.left = 1;
                    f.width = -v;
                } else
                    f.width = v;
            } else if (c != 'l' && c != 'h' && c != 'L')
                break;
        }
        c = *fmt ? *fmt++ : 0;
        int len;
        u32 v;
        switch (c) {
        case 'd':
        case 'i': {
            s32 s = va_arg(ap, s32);
            v = s < 0 ? 0u - (u32)s : (u32)s;
            len = to_digits(buf, v, 10, "0123456789", f.prec);
            put_number(out, s < 0 ? "-" : f.plus ? "+" : f.space ? " " : "", buf, len, &f);
            break;
        }
        case 'u':
            len = to_digits(buf, va_arg(ap, u32), 10, "0123456789", f.prec);
            put_number(out, "", buf, len, &f);
            break;
        case 'o':
            v = va_arg(ap, u32);
            len = to_digits(buf, v, 8, "01234567", f.prec);
            put_number(out, f.alt && v && len >= f.prec ? "0" : "", buf, len, &f);
            break;
        case 'x':
        case 'X':
        case 'p': {
            const char *hex = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            v = va_arg(ap, u32);
            len = to_digits(buf, v, 16, hex, f.prec);
            put_number(out, f.alt && v ? (c == 'X' ? "0X" : "0x") : "", buf, len, &f);
            break;
        }
        case 'c':
            buf[0] = (char)va_arg(ap, int);
            f.prec = -1;
            f.zero = 0;
            put_number(out, "", buf, 1, &f);
            break;
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s)
                s = "<NULL>";
            int l = 0;
            while (s[l] && (f.prec < 0 || l < f.prec))
                ++l;
            if (!f.left)
                pad(out, f.width - l, ' ');
            for (int i = 0; i < l; ++i)
                out(s[i]);
            if (f.left)
                pad(out, f.width - l, ' ');
            break;
        }
        case '%':
            out('%');
            break;
        case 0:
            break;
        default:
            out('%');
            out(c);
            break;
        }
    }
    return n;
}

int printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = format(emit_putchar, fmt, ap);
    va_end(ap);
    return n;
}

/* The kernel's messages about the program (a call it lacks, a refused
 * boot, an unresolved exception): one line each on the host's log. */
void bios_note(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    format(emit_note, fmt, ap);
    va_end(ap);
    emit_note('\n');
}
