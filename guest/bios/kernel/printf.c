/* kestrelix open BIOS: printf (A0:3Fh). Conversions %d %i %u %x %X %p %c %s
 * and %%, with the flags '-' (left-justify), '0' (pad numbers with zeros)
 * and '#' (0x/0X before a non-zero hex number), a field width, and an 'l'
 * or 'h' size that makes no difference on a 32-bit machine. */
#include <stdarg.h>

typedef unsigned int u32;
typedef signed int s32;

int putchar(int c);

static void pad(int n, char c)
{
    for (; n > 0; --n)
        putchar(c);
}

/* One field: sign/prefix, then the digits (stored backwards), padded to
 * width on the left with spaces or zeros, or on the right with spaces. */
static void put_field(const char *prefix, const char *rev_digits, int len, int width, int left, int zero)
{
    int plen = 0;
    while (prefix[plen])
        ++plen;
    int fill = width - len - plen;
    if (!left && !zero)
        pad(fill, ' ');
    for (int i = 0; i < plen; ++i)
        putchar(prefix[i]);
    if (!left && zero)
        pad(fill, '0');
    while (len)
        putchar(rev_digits[--len]);
    if (left)
        pad(fill, ' ');
}

/* Returns the number of characters of the format that were copied as text
 * (programs do not rely on the count). */
int printf(const char *fmt, ...)
{
    va_list ap;
    char buf[12];
    int n = 0;
    va_start(ap, fmt);
    while (fmt && *fmt) {
        char c = *fmt++;
        if (c != '%') {
            putchar(c);
            ++n;
            continue;
        }
        int left = 0, zero = 0, alt = 0, width = 0;
        for (;; ++fmt) {
            if (*fmt == '-')
                left = 1;
            else if (*fmt == '0')
                zero = 1;
            else if (*fmt == '#')
                alt = 1;
            else
                break;
        }
        while (*fmt >= '0' && *fmt <= '9')
            width = width * 10 + (*fmt++ - '0');
        while (*fmt == 'l' || *fmt == 'h')
            ++fmt;
        c = *fmt ? *fmt++ : 0;
        int len = 0;
        u32 v;
        switch (c) {
        case 'd':
        case 'i': {
            s32 s = va_arg(ap, s32);
            v = s < 0 ? 0u - (u32)s : (u32)s;
            do {
                buf[len++] = (char)('0' + v % 10u);
                v /= 10u;
            } while (v);
            put_field(s < 0 ? "-" : "", buf, len, width, left, zero);
            break;
        }
        case 'u':
            v = va_arg(ap, u32);
            do {
                buf[len++] = (char)('0' + v % 10u);
                v /= 10u;
            } while (v);
            put_field("", buf, len, width, left, zero);
            break;
        case 'x':
        case 'X':
        case 'p': {
            const char *hex = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            v = va_arg(ap, u32);
            const char *prefix = alt && v ? (c == 'X' ? "0X" : "0x") : "";
            do {
                buf[len++] = hex[v & 15u];
                v >>= 4;
            } while (v);
            put_field(prefix, buf, len, width, left, zero);
            break;
        }
        case 'c':
            buf[0] = (char)va_arg(ap, int);
            put_field("", buf, 1, width, left, 0);
            break;
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s)
                s = "<NULL>";
            int l = 0;
            while (s[l])
                ++l;
            if (!left)
                pad(width - l, ' ');
            for (int i = 0; i < l; ++i)
                putchar(s[i]);
            if (left)
                pad(width - l, ' ');
            break;
        }
        case '%':
            putchar('%');
            break;
        case 0:
            break;
        default:
            putchar('%');
            putchar(c);
            break;
        }
    }
    va_end(ap);
    return n;
}
