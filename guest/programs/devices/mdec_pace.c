/* The MDEC fed and read by the CPU alone, its status read after every
 * store and every load: how it takes its input (32-word bursts), when each
 * block's output becomes readable, what the block field (bits 16-18) names,
 * and the decoded values.
 *
 * Each decode is fed one word at a time at 1F801820h with the data-in and
 * data-out requests on; after every store the status is read, and while it
 * reports the input full (bit 30) the program reads the data port until the
 * output is empty (bit 31), then stores again. The log holds every status
 * whose upper half differs from the one before (bits 0-15 count the words
 * still due and change with each store), as "command" after the command
 * word, "word n" after the n-th data word and "word n, read r" after the
 * r-th load that followed it.
 *
 * The 15-bit stream is four macroblocks in 100h words. Its first three
 * words are each a whole block (a DC value, then one run to index 63); the
 * rest have runs of every length, some blocks ending at index 63, some on
 * an end code, and end codes fill the command's last words. The same
 * stream is then decoded to 24-bit pixels, and two smaller ones to 8-bit
 * and 4-bit monochrome; each decode prints its log and its output. */
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define MDEC_DATA REG(0x1F801820)
#define MDEC_CTRL REG(0x1F801824)
#define MDEC_STATUS REG(0x1F801824)

#define MAX_WORDS 0x100
#define MAX_OUT 1024
#define MAX_LOG 128

static u32 stream[MAX_WORDS];
static u32 out[MAX_OUT];
static u32 log_word[MAX_LOG], log_read[MAX_LOG], log_status[MAX_LOG];
static u32 log_n;
static int halfwords;

/* ---- the streams ---- */

static u32 seed;

/* A level in -12..12, never 0. */
static int level(void)
{
    seed = seed * 1103515245u + 12345u;
    const int v = (int)((seed >> 16) % 25u) - 12;
    return v ? v : 5;
}

/* Appends a halfword, the low half of each word first. */
static void put(u32 h)
{
    u32 *w = &stream[halfwords / 2];
    *w = halfwords & 1 ? (*w & 0xFFFFu) | h << 16 : h;
    ++halfwords;
}

/* A block of n halfwords with scale 1 and DC value dc: n - 1 codes whose
 * runs take the index to 63 exactly at the last one, or (ended) n - 2
 * codes and an end code. The runs are spread over the codes. */
static void block(int n, int dc, int ended)
{
    put(1u << 10 | ((u32)dc & 0x3FFu));
    const int codes = ended ? n - 2 : n - 1;
    int spare = ended ? 63 - codes - 5 : 63 - codes;  /* zeros to skip */
    for (int i = 0; i < codes; ++i) {
        int run = 0;
        if (spare > 0) {
            run = spare > 6 ? (int)(seed >> 28) % 7 : spare;
            if (i == codes - 1 || run > spare)
                run = spare;
            spare -= run;
        }
        put((u32)run << 10 | ((u32)level() & 0x3FFu));
    }
    if (ended)
        put(0xFE00u);
}

/* A macroblock: Cr, Cb, Y1..Y4 of the given lengths. */
static void macroblock(const int *len, int ended_mask)
{
    for (int b = 0; b < 6; ++b)
        block(len[b], b < 2 ? level() * 2 : level() * 8, ended_mask >> b & 1);
}

static void fill(int words)
{
    while (halfwords < 2 * words)
        put(0xFE00u);
}

static void colour_stream(void)
{
    static const int mb2[6] = {2, 2, 28, 28, 52, 52};
    static const int mb3[6] = {7, 7, 8, 8, 8, 8};
    static const int mb4[6] = {27, 30, 13, 13, 13, 12};
    halfwords = 0;
    seed = 1;
    /* Cr, Cb and Y1 of the first macroblock, one word each. */
    put(0x0400u), put(0xF800u);
    put(0x0400u), put(0xF800u);
    put(0x0600u), put(0xF800u);
    block(64, 40, 0);
    block(64, -20, 0);
    block(60, 8, 1);
    macroblock(mb2, 0x14);
    macroblock(mb3, 0x2A);
    macroblock(mb4, 0x21);
    fill(MAX_WORDS);
}

/* Monochrome: six blocks of varied lengths in 80h words. */
static void mono_stream(void)
{
    static const int len[6] = {64, 40, 9, 50, 30, 20};
    halfwords = 0;
    seed = 7;
    for (int b = 0; b < 6; ++b)
        block(len[b], level() * 8, b & 1);
    fill(0x80);
}

/* ---- tables ---- */

/* 32768 cos(k pi / 16), k = 0..8. */
static const s32 kCos[9] = {32767, 32138, 30274, 27246, 23170, 18205, 12540, 6393, 0};

static s32 cos16(u32 m)
{
    m &= 31;
    if (m <= 8)
        return kCos[m];
    if (m <= 16)
        return -kCos[16 - m];
    if (m <= 24)
        return -kCos[m - 16];
    return kCos[32 - m];
}

/* The MPEG-1 intra matrix in stream order for both tables, and the
 * standard transform table. */
static void load_tables(void)
{
    static const u8 q[64] = {8,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27,
                             27, 27, 26, 26, 26, 26, 27, 27, 27, 29, 29, 29, 34, 34, 34, 29,
                             29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38, 37, 35, 35, 34,
                             35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};
    MDEC_DATA = 0x40000001u;
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 64; i += 4)
            MDEC_DATA = (u32)q[i] | (u32)q[i + 1] << 8 | (u32)q[i + 2] << 16 | (u32)q[i + 3] << 24;
    MDEC_DATA = 0x60000000u;
    for (int i = 0; i < 64; i += 2) {
        u32 h[2];
        for (int j = 0; j < 2; ++j) {
            const u32 f = (u32)(i + j) / 8, p = (u32)(i + j) % 8;
            h[j] = (u32)(f == 0 ? 23170 : cos16((2 * p + 1) * f)) & 0xFFFFu;
        }
        MDEC_DATA = h[0] | h[1] << 16;
    }
}

/* ---- feeding and reading ---- */

static void note(u32 word, u32 read, u32 status)
{
    if (log_n && (log_status[log_n - 1] ^ status) >> 16 == 0)
        return;
    if (log_n < MAX_LOG) {
        log_word[log_n] = word;
        log_read[log_n] = read;
        log_status[log_n] = status;
        ++log_n;
    }
}

/* Feeds a decode command and its words; returns the words read. */
static u32 feed(u32 command, u32 words)
{
    u32 got = 0;
    log_n = 0;
    MDEC_DATA = command;
    note(0, 0, MDEC_STATUS);
    for (u32 i = 0; i < words; ++i) {
        MDEC_DATA = stream[i];
        u32 st = MDEC_STATUS;
        note(i + 1, 0, st);
        if (!(st & 0x40000000u))
            continue;
        for (u32 r = 1; !(st & 0x80000000u) && r < 4 * MAX_OUT; ++r) {
            const u32 v = MDEC_DATA;
            if (got < MAX_OUT)
                out[got] = v;
            ++got;
            st = MDEC_STATUS;
            note(i + 1, r, st);
        }
    }
    return got;
}

static void print_log(void)
{
    for (u32 i = 0; i < log_n; ++i) {
        if (log_word[i] == 0) {
            kx_puts("  command: ");
            kx_put_hex(log_status[i]);
            kx_putchar('\n');
            continue;
        }
        kx_puts("  word ");
        kx_put_dec((s32)log_word[i]);
        if (log_read[i]) {
            kx_puts(", read ");
            kx_put_dec((s32)log_read[i]);
        }
        kx_puts(": ");
        kx_put_hex(log_status[i]);
        kx_putchar('\n');
    }
}

/* FNV-1a over the words read. */
static u32 checksum(u32 n)
{
    u32 h = 2166136261u;
    for (u32 i = 0; i < n && i < MAX_OUT; ++i)
        for (int b = 0; b < 4; ++b)
            h = (h ^ (out[i] >> (8 * b) & 0xFFu)) * 16777619u;
    return h;
}

static void print_words(const char *what, u32 first, u32 n)
{
    kx_puts(what);
    for (u32 i = 0; i < n; ++i) {
        kx_putchar(' ');
        kx_put_hex(out[first + i]);
    }
    kx_putchar('\n');
}

static void decode(const char *what, u32 command, u32 words)
{
    kx_puts(what);
    kx_puts(":\n");
    const u32 got = feed(command, words);
    print_log();
    kx_puts("  words read ");
    kx_put_dec((s32)got);
    kx_puts(", checksum ");
    kx_put_hex(checksum(got));
    kx_putchar('\n');
}

int main(void)
{
    MDEC_CTRL = 0x80000000u;
    MDEC_CTRL = 0x60000000u; /* data-in and data-out requests on */
    load_tables();

    colour_stream();
    decode("15-bit", 0x38000000u | MAX_WORDS, MAX_WORDS);
    print_words("  first block, row 0:", 0, 4);
    print_words("  block 5, row 3:", 5 * 32 + 12, 4);
    decode("24-bit", 0x30000000u | MAX_WORDS, MAX_WORDS);
    print_words("  first block, row 0:", 0, 6);

    mono_stream();
    decode("8-bit", 0x28000080u, 0x80);
    print_words("  block 0, rows 0-1:", 0, 4);
    print_words("  block 3, row 7:", 3 * 16 + 14, 2);
    decode("4-bit", 0x20000080u, 0x80);
    print_words("  blocks 0-1:", 0, 16);

    MDEC_CTRL = 0x80000000u;
    kx_puts("mdec pace done\n");
    return 0;
}
