/* kestrelix open BIOS: the C library helpers of the A0 table beyond the
 * basic memory and string calls (kernel.c): character and number
 * conversion, more string searches, the BSD memory calls, rand, qsort and
 * bsearch, and the heap (InitHeap, malloc, free, calloc, realloc). */
#include "bios.h"

typedef unsigned int u32;
typedef signed int s32;
typedef unsigned char u8;
typedef unsigned int size_t;

#define RAM32(a) (*(volatile u32 *)(a))

void *memcpy(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
void *memmove(void *dst, const void *src, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
char *strchr(const char *s, int c);

/* ---- characters and numbers ------------------------------------------- */

/* A0:25h toupper, A0:26h tolower. */
int bios_toupper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
int bios_tolower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

/* A0:0Ah todigit(c): the value of a digit or letter (0-35), else 9999999h. */
int bios_todigit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = bios_tolower(c);
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return 0x9999999;
}

/* A0:0Eh abs, A0:0Fh labs. */
int bios_abs(int v) { return v < 0 ? -v : v; }

static int is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/* A0:0Ch strtoul(s, end, base) and A0:0Dh strtol: leading blanks, a sign,
 * base 0 takes 0x for hexadecimal and a leading 0 for octal, base 16 also
 * takes the 0x; *end (when given) gets where the digits stopped, s itself
 * when there were none. */
static u32 parse_number(const char *s, char **end, int base, int *negative)
{
    const char *p = s;
    u32 v = 0;
    int any = 0;
    *negative = 0;
    if (!s) {
        if (end)
            *end = 0;
        return 0;
    }
    while (is_space(*p))
        ++p;
    if (*p == '-' || *p == '+')
        *negative = *p++ == '-';
    if ((base == 0 || base == 16) && p[0] == '0' && bios_tolower(p[1]) == 'x' && bios_todigit(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = *p == '0' ? 8 : 10;
    }
    for (;; ++p) {
        int d = bios_todigit(*p);
        if (d >= base)
            break;
        v = v * (u32)base + (u32)d;
        any = 1;
    }
    if (end)
        *end = (char *)(any ? p : s);
    return v;
}

u32 bios_strtoul(const char *s, char **end, int base)
{
    int negative;
    u32 v = parse_number(s, end, base, &negative);
    return negative ? 0u - v : v;
}

s32 bios_strtol(const char *s, char **end, int base)
{
    int negative;
    u32 v = parse_number(s, end, base, &negative);
    return negative ? -(s32)v : (s32)v;
}

/* A0:10h atoi, A0:11h atol: decimal. */
int bios_atoi(const char *s) { return bios_strtol(s, 0, 10); }

/* ---- strings -------------------------------------------------------------- */

/* A0:16h strncat(dst, src, n): at most n characters of src, then a NUL. */
char *bios_strncat(char *d, const char *s, size_t n)
{
    if (!d || !s)
        return 0;
    char *p = d + strlen(d);
    while (n-- && *s)
        *p++ = *s++;
    *p = 0;
    return d;
}

/* A0:1Fh strrchr and A0:1Dh rindex: the last c in s (the NUL included). */
char *bios_strrchr(const char *s, int c)
{
    const char *last = 0;
    if (!s)
        return 0;
    for (;; ++s) {
        if (*s == (char)c)
            last = s;
        if (!*s)
            return (char *)last;
    }
}

/* A0:21h strspn, A0:22h strcspn: the length of the leading run of s made
 * of (or free of) the characters of set. */
static size_t span(const char *s, const char *set, int in_set)
{
    size_t n = 0;
    if (!s || !set)
        return 0;
    while (s[n] && (strchr(set, s[n]) != 0) == in_set)
        ++n;
    return n;
}

size_t bios_strspn(const char *s, const char *set) { return span(s, set, 1); }
size_t bios_strcspn(const char *s, const char *set) { return span(s, set, 0); }

/* A0:20h strpbrk: the first character of s that is in set, or 0. */
char *bios_strpbrk(const char *s, const char *set)
{
    if (!s || !set)
        return 0;
    s += span(s, set, 0);
    return *s ? (char *)s : 0;
}

/* A0:23h strtok(s, separators): the next token of s (of the last string
 * when s is 0), cut off with a NUL; 0 when none is left. */
char *bios_strtok(char *s, const char *sep)
{
    if (!s)
        s = (char *)RAM32(BIOS_STRTOK_NEXT);
    if (!s || !sep)
        return 0;
    s += span(s, sep, 1);
    if (!*s) {
        RAM32(BIOS_STRTOK_NEXT) = 0;
        return 0;
    }
    char *end = s + span(s, sep, 0);
    if (*end)
        *end++ = 0;
    RAM32(BIOS_STRTOK_NEXT) = (u32)end;
    return s;
}

/* A0:24h strstr: the first place of needle in s, or 0. */
char *bios_strstr(const char *s, const char *needle)
{
    if (!s || !needle)
        return 0;
    size_t n = strlen(needle);
    for (; *s; ++s)
        if (memcmp(s, needle, n) == 0)
            return (char *)s;
    return n == 0 ? (char *)s : 0;
}

/* ---- memory --------------------------------------------------------------- */

/* A0:27h bcopy(src, dst, n), A0:28h bzero(dst, n), A0:29h bcmp(a, b, n). */
void bios_bcopy(const void *src, void *dst, size_t n) { memmove(dst, src, n); }
void bios_bzero(void *dst, size_t n) { memset(dst, 0, n); }
int bios_bcmp(const void *a, const void *b, size_t n) { return memcmp(a, b, n); }

/* A0:2Eh memchr: the first byte c in n bytes of s, or 0. */
void *bios_memchr(const void *s, int c, size_t n)
{
    const u8 *p = s;
    if (!p)
        return 0;
    for (; n; --n, ++p)
        if (*p == (u8)c)
            return (void *)p;
    return 0;
}

/* A0:2Fh rand: x = x * 41C64E6Dh + 3039h, the result bits 16-30 of x.
 * A0:30h srand(seed) sets x. */
int bios_rand(void)
{
    u32 x = RAM32(BIOS_RAND_SEED) * 0x41C64E6Du + 0x3039u;
    RAM32(BIOS_RAND_SEED) = x;
    return (int)((x >> 16) & 0x7FFFu);
}

void bios_srand(u32 seed) { RAM32(BIOS_RAND_SEED) = seed; }

/* ---- sorting and searching ---------------------------------------------- */

typedef int (*compare_fn)(const void *, const void *);

static void swap_bytes(u8 *a, u8 *b, size_t n)
{
    while (n--) {
        u8 t = *a;
        *a++ = *b;
        *b++ = t;
    }
}

/* A0:31h qsort(base, count, width, compare): the elements in the order
 * compare gives (a shell sort: no recursion on the caller's stack). */
void bios_qsort(void *base, size_t count, size_t width, compare_fn compare)
{
    u8 *b = base;
    if (!b || !compare || width == 0)
        return;
    for (size_t gap = count / 2; gap > 0; gap /= 2)
        for (size_t i = gap; i < count; ++i)
            for (size_t j = i; j >= gap && compare(b + (j - gap) * width, b + j * width) > 0; j -= gap)
                swap_bytes(b + (j - gap) * width, b + j * width, width);
}

/* A0:36h bsearch(key, base, count, width, compare): an element of the
 * sorted array that compares equal to key, or 0. */
void *bios_bsearch(const void *key, const void *base, size_t count, size_t width, compare_fn compare)
{
    const u8 *b = base;
    size_t lo = 0, hi = count;
    if (!b || !compare)
        return 0;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = compare(key, b + mid * width);
        if (c == 0)
            return (void *)(b + mid * width);
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return 0;
}

/* ---- heap ----------------------------------------------------------------- */

/* InitHeap's area is a chain of blocks, each a header word (the size of
 * the block's data in bytes, a multiple of 4, with bit 0 set while the
 * block is free) followed by its data; a header of 0 ends the chain. */
#define HEAP_FREE 1u

static u32 *heap_next(u32 *h) { return (u32 *)((u8 *)(h + 1) + (*h & ~3u)); }

/* Makes the area one free block of the heap whose first block the word at
 * root names. */
static void heap_init(u32 root, void *at, size_t size)
{
    u32 base = ((u32)at + 3u) & ~3u;
    size -= base - (u32)at;
    size &= ~3u;
    if (!at || size < 12) {
        RAM32(root) = 0;
        return;
    }
    RAM32(base) = (size - 8) | HEAP_FREE;
    RAM32(base + size - 4) = 0;
    RAM32(root) = base;
}

/* Joins each free block with the free blocks after it. */
static void heap_merge(u32 root)
{
    u32 *h = (u32 *)RAM32(root);
    while (h && *h) {
        u32 *n = heap_next(h);
        if ((*h & HEAP_FREE) && (*n & HEAP_FREE))
            *h = ((*h & ~3u) + 4 + (*n & ~3u)) | HEAP_FREE;
        else
            h = n;
    }
}

/* The first free block that holds size bytes, split when the rest can hold
 * a block of its own; 0 when none does. */
static void *heap_alloc(u32 root, size_t size)
{
    u32 *h = (u32 *)RAM32(root);
    size = (size + 3u) & ~3u;
    if (size == 0)
        size = 4;
    for (; h && *h; h = heap_next(h)) {
        u32 have = *h & ~3u;
        if (!(*h & HEAP_FREE) || have < size)
            continue;
        if (have >= size + 8) {
            *h = size;
            *heap_next(h) = (have - size - 4) | HEAP_FREE;
        } else {
            *h = have;
        }
        return h + 1;
    }
    return 0;
}

static void heap_free(u32 root, void *p)
{
    if (!p || !RAM32(root))
        return;
    ((u32 *)p)[-1] |= HEAP_FREE;
    heap_merge(root);
}

/* A0:39h InitHeap(address, size): the area becomes one free block. */
void bios_init_heap(void *at, size_t size) { heap_init(BIOS_HEAP_BASE, at, size); }

/* A0:33h malloc(size), A0:34h free(block). */
void *bios_malloc(size_t size) { return heap_alloc(BIOS_HEAP_BASE, size); }
void bios_free(void *p) { heap_free(BIOS_HEAP_BASE, p); }

/* The kernel's own heap, in kernel RAM: B0:00h alloc_kernel_memory(size)
 * (a block, or 0), B0:01h free_kernel_memory(block). */
void bios_kernel_heap_init(void) { heap_init(BIOS_KHEAP_BASE, (void *)BIOS_KHEAP, BIOS_KHEAP_SIZE); }
void *bios_alloc_kernel_memory(size_t size) { return heap_alloc(BIOS_KHEAP_BASE, size); }
void bios_free_kernel_memory(void *p) { heap_free(BIOS_KHEAP_BASE, p); }

/* A0:37h calloc(count, size): a zeroed block, or 0. */
void *bios_calloc(size_t count, size_t size)
{
    if (size && count > 0xFFFFFFFFu / size)
        return 0;
    void *p = bios_malloc(count * size);
    if (p)
        memset(p, 0, count * size);
    return p;
}

/* A0:38h realloc(block, size): a block of the new size holding the old
 * one's data; the old block is freed. realloc(0, n) is malloc(n);
 * realloc(p, 0) frees p and answers 0. */
void *bios_realloc(void *p, size_t size)
{
    if (!p)
        return bios_malloc(size);
    if (size == 0) {
        bios_free(p);
        return 0;
    }
    u32 have = ((u32 *)p)[-1] & ~3u;
    void *n = bios_malloc(size);
    if (!n)
        return 0;
    memcpy(n, p, have < size ? have : size);
    bios_free(p);
    return n;
}

/* ---- the tables themselves ------------------------------------------------ */

/* B0:56h GetC0Table, B0:57h GetB0Table. */
u32 bios_get_c0_table(void) { return BIOS_C0_TABLE; }
u32 bios_get_b0_table(void) { return BIOS_B0_TABLE; }
