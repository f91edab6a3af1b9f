/* 64-bit division, remainder and shifts in guest C, which reach the guest
 * library's helpers. Built for the console and natively; both must print
 * the same. */
#include "kx_guest.h"

typedef unsigned long long u64;
typedef long long s64;

static void put64(const char *name, u64 v)
{
    kx_puts(name);
    kx_putchar('=');
    kx_put_hex((u32)(v >> 32));
    kx_put_hex((u32)v);
    kx_putchar('\n');
}

/* Kept out of line and volatile so the compiler cannot fold the operations. */
static volatile u64 values[] = {
    0, 1, 7, 0xFFFFFFFFull, 0x100000000ull, 0x123456789ABCDEF0ull,
    0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull, 1000000007ull, 0x7FFFFFFF80000000ull,
};
static volatile int shifts[] = { 0, 1, 31, 32, 33, 63 };

int main(void)
{
    const int nv = sizeof values / sizeof values[0];
    for (int i = 0; i < nv; ++i) {
        for (int j = 0; j < nv; ++j) {
            const u64 a = values[i], b = values[j];
            if (b == 0) continue;
            put64("udiv", a / b);
            put64("umod", a % b);
            const s64 sa = (s64)a, sb = (s64)b;
            if (sa == (s64)0x8000000000000000ull && sb == -1) continue;
            put64("sdiv", (u64)(sa / sb));
            put64("smod", (u64)(sa % sb));
        }
        for (int k = 0; k < (int)(sizeof shifts / sizeof shifts[0]); ++k) {
            const int n = shifts[k];
            put64("shl", values[i] << n);
            put64("shr", values[i] >> n);
            put64("sar", (u64)((s64)values[i] >> n));
        }
    }
    kx_exit(0);
}
