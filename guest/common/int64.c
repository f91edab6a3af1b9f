/* 64-bit division, remainder and shifts, which the compiler calls for long
 * long operands. The toolchain's own libgcc is built for a later MIPS and
 * holds instructions the R3000A lacks, so these are written on 32-bit
 * halves only (a 64-bit shift in C here would call back into them). */
#include "kx_guest.h"

typedef unsigned long long u64;
typedef long long s64;

typedef union {
    u64 u;
    struct { u32 lo, hi; } w;   /* little-endian */
} dword;

u64 __ashldi3(u64 a, int n);
u64 __lshrdi3(u64 a, int n);
s64 __ashrdi3(s64 a, int n);
u64 __udivdi3(u64 n, u64 d);
u64 __umoddi3(u64 n, u64 d);
s64 __divdi3(s64 n, s64 d);
s64 __moddi3(s64 n, s64 d);

u64 __ashldi3(u64 a, int n)
{
    dword x, r;
    x.u = a;
    n &= 63;
    if (n == 0) return a;
    if (n >= 32) {
        r.w.lo = 0;
        r.w.hi = x.w.lo << (n - 32);
    } else {
        r.w.lo = x.w.lo << n;
        r.w.hi = (x.w.hi << n) | (x.w.lo >> (32 - n));
    }
    return r.u;
}

u64 __lshrdi3(u64 a, int n)
{
    dword x, r;
    x.u = a;
    n &= 63;
    if (n == 0) return a;
    if (n >= 32) {
        r.w.hi = 0;
        r.w.lo = x.w.hi >> (n - 32);
    } else {
        r.w.hi = x.w.hi >> n;
        r.w.lo = (x.w.lo >> n) | (x.w.hi << (32 - n));
    }
    return r.u;
}

s64 __ashrdi3(s64 a, int n)
{
    dword x, r;
    x.u = (u64)a;
    n &= 63;
    if (n == 0) return a;
    if (n >= 32) {
        r.w.hi = (u32)((s32)x.w.hi >> 31);
        r.w.lo = (u32)((s32)x.w.hi >> (n - 32));
    } else {
        r.w.hi = (u32)((s32)x.w.hi >> n);
        r.w.lo = (x.w.lo >> n) | (x.w.hi << (32 - n));
    }
    return (s64)r.u;
}

/* Shift-and-subtract division. By zero it gives what the R3000A's DIVU
 * gives: a quotient of all ones and the dividend as the remainder. */
static u64 udivmod(u64 num, u64 den, u64 *rem)
{
    dword n, d, q, r;
    int i;
    n.u = num;
    d.u = den;
    if (d.w.hi == 0 && n.w.hi == 0) {
        if (d.w.lo == 0) {
            *rem = num;
            return ~(u64)0;
        }
        q.w.hi = 0;
        q.w.lo = n.w.lo / d.w.lo;
        r.w.hi = 0;
        r.w.lo = n.w.lo % d.w.lo;
        *rem = r.u;
        return q.u;
    }
    if (d.u == 0) {
        *rem = num;
        return ~(u64)0;
    }
    q.u = 0;
    r.u = 0;
    for (i = 63; i >= 0; --i) {
        const u32 bit = i >= 32 ? (n.w.hi >> (i - 32)) & 1u : (n.w.lo >> i) & 1u;
        r.w.hi = (r.w.hi << 1) | (r.w.lo >> 31);
        r.w.lo = (r.w.lo << 1) | bit;
        if (r.u >= d.u) {
            r.u -= d.u;
            if (i >= 32)
                q.w.hi |= 1u << (i - 32);
            else
                q.w.lo |= 1u << i;
        }
    }
    *rem = r.u;
    return q.u;
}

u64 __udivdi3(u64 n, u64 d)
{
    u64 r;
    return udivmod(n, d, &r);
}

u64 __umoddi3(u64 n, u64 d)
{
    u64 r;
    udivmod(n, d, &r);
    return r;
}

s64 __divdi3(s64 n, s64 d)
{
    const int neg = (n < 0) != (d < 0);
    u64 r;
    const u64 q = udivmod(n < 0 ? -(u64)n : (u64)n, d < 0 ? -(u64)d : (u64)d, &r);
    return neg ? -(s64)q : (s64)q;
}

s64 __moddi3(s64 n, s64 d)
{
    u64 r;
    udivmod(n < 0 ? -(u64)n : (u64)n, d < 0 ? -(u64)d : (u64)d, &r);
    return n < 0 ? -(s64)r : (s64)r;
}
