/* A guest program that exercises what compiled C turns into: arithmetic of
 * every width and sign, multiply and divide, shifts, switch tables, calls
 * through pointers, recursion, byte and halfword arrays, structs. Built for
 * the console and natively; both must print the same. */
#include "kx_guest.h"

struct item {
    s16 a;
    u8 b;
    s8 c;
    u32 d;
};

static struct item items[16];
static u16 halves[32];
static s8 bytes[40];

static void line(const char *name, s32 v)
{
    kx_puts(name);
    kx_putchar('=');
    kx_put_dec(v);
    kx_putchar(' ');
    kx_put_hex((u32)v);
    kx_putchar('\n');
}

static int classify(int x, int y)
{
    switch (x) {
    case 0: return y + 11;
    case 1: return y * 23;
    case 2: return y - 37;
    case 3: return y ^ 41;
    case 4: return y << 3;
    case 5: return y / 67;
    case 6: return y | 79;
    case 7: return -y;
    case 9: return y & 0x5555;
    default: return -1;
    }
}

static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static int add(int a, int b) { return a + b; }
static int sub(int a, int b) { return a - b; }
static int mul(int a, int b) { return a * b; }
static int divide(int a, int b) { return b ? a / b : 0x7FFF; }
static int (*const ops[4])(int, int) = {add, sub, mul, divide};

/* A one-block leaf called straight: a translated game's caller takes it
 * through its leaf entry and stays quiet through the call. */
static __attribute__((noinline)) int twist(int x) { return (x << 3) ^ (x >> 2); }

static u32 hash(const s8 *p, int n)
{
    u32 h = 2166136261u;
    for (int i = 0; i < n; ++i)
        h = (h ^ (u8)p[i]) * 16777619u;
    return h;
}

int main(void)
{
    volatile s32 seed = 12345;
    s32 x = seed;
    u32 u = (u32)seed * 2654435761u;
    line("mul", x * -7919);
    line("umulhi", (s32)(u >> 16));
    line("div", x / -37);
    line("mod", x % -37);
    line("udiv", (s32)(u / 1000u));
    line("umod", (s32)(u % 1000u));
    line("sra", (-x) >> 5);
    line("srl", (s32)((u32)(-x) >> 5));
    line("slt", (x < -1) + 2 * ((u32)x < (u32)-1));
    for (int i = 0; i < 16; ++i) {
        items[i].a = (s16)(i * -3001);
        items[i].b = (u8)(i * 37);
        items[i].c = (s8)(i * -19);
        items[i].d = (u32)i * 0x01010101u;
    }
    s32 sum = 0;
    for (int i = 0; i < 16; ++i)
        sum += items[i].a + items[i].b + items[i].c + (s32)(items[i].d >> 3);
    line("items", sum);
    for (int i = 0; i < 32; ++i)
        halves[i] = (u16)(0xFFFF - i * 1111);
    s32 hs = 0;
    for (int i = 0; i < 32; ++i)
        hs += (s16)halves[i] + halves[31 - i];
    line("halves", hs);
    for (int i = 0; i < 40; ++i)
        bytes[i] = (s8)(i * 29 - 300);
    line("hash", (s32)hash(bytes, 40));
    s32 cl = 0;
    for (int i = -2; i < 12; ++i)
        cl = cl * 3 + classify(i, cl + 1000);
    line("switch", cl);
    line("fib", fib(18));
    s32 acc = 1;
    for (int i = 0; i < 40; ++i)
        acc = ops[i & 3](acc, i + 2);
    line("ops", acc);
    s32 loop = 0;
    for (s32 i = 0; i < 100000; ++i)
        loop += (i ^ (i >> 3)) & 0xFF;
    line("loop", loop);
    /* The arrays lie inside the executable's image (its last page), written
     * above, so they differ from the disc's: data, which no translated
     * body's text check covers, so the calls between a translated game's
     * bodies keep their plain way, and twist's the whole call through its
     * leaf entry. */
    s32 tw = 7;
    for (int i = 0; i < 40; ++i)
        tw = twist(tw + i);
    line("twist", tw);
    /* Once more with nothing printed after: the run's last calls, whose
     * records the call ring holds at the end. */
    volatile s32 twisted;
    for (int i = 0; i < 40; ++i)
        tw = twist(tw + i);
    twisted = tw;
    (void)twisted;
    return 0;
}
