/* Stores 12345678h to I/O registers with SB, SH and SW and reads each back
 * with LW (and narrower loads where the console's reading differs by
 * width), next to the console's readings: a narrow store writes the whole
 * source register into these ports, the upper half of a 16-bit port's slot
 * reads what was last on the bus, the CD-ROM drive's byte registers take
 * and give a wider access as bytes at the same address, and expansion 2 and
 * 3 answer nothing (2 floats up, 3 gives back the last halfword on its bus).
 * Interrupts are off throughout, so nothing reaches the bus between a store
 * and its read. */
#include "kx_check.h"
#include "kx_guest.h"

#define REG32(a) (*(volatile u32 *)(a))
#define REG16(a) (*(volatile u16 *)(a))
#define REG8(a) (*(volatile u8 *)(a))

#define VALUE 0x12345678u

/* A store of `width` bytes of VALUE at `to`, then a word read at `from`,
 * the two instructions next to each other. */
static u32 store_then_read(u32 width, u32 to, u32 from)
{
    u32 r, v = VALUE;
    if (width == 1)
        __asm__ volatile(".set noreorder\nsb %1, 0(%2)\nlw %0, 0(%3)\nnop\n.set reorder"
                         : "=&r"(r) : "r"(v), "r"(to), "r"(from) : "memory");
    else if (width == 2)
        __asm__ volatile(".set noreorder\nsh %1, 0(%2)\nlw %0, 0(%3)\nnop\n.set reorder"
                         : "=&r"(r) : "r"(v), "r"(to), "r"(from) : "memory");
    else
        __asm__ volatile(".set noreorder\nsw %1, 0(%2)\nlw %0, 0(%3)\nnop\n.set reorder"
                         : "=&r"(r) : "r"(v), "r"(to), "r"(from) : "memory");
    return r;
}

static const char *const stores[3] = {" after sb", " after sh", " after sw"};

static void check3(const char *name, u32 addr, const u32 console[3])
{
    for (u32 w = 0; w < 3; ++w) {
        char what[48];
        u32 n = 0;
        for (const char *p = name; *p; ++p)
            what[n++] = *p;
        for (const char *p = stores[w]; *p; ++p)
            what[n++] = *p;
        what[n] = 0;
        kx_check(what, store_then_read(1u << w, addr, addr), console[w]);
    }
}

static u32 get_sr(void)
{
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\nnop" : "=r"(sr));
    return sr;
}

static void set_sr(u32 sr) { __asm__ volatile("mtc0 %0, $12\nnop\nnop" : : "r"(sr)); }

int main(void)
{
    const u32 sr = get_sr();
    set_sr(sr & ~1u);

    static const u32 madr[3] = {0x00345678u, 0x00345678u, 0x00345678u};
    const u32 madr0 = REG32(0x1F801080);
    check3("dma0 madr", 0x1F801080u, madr);
    REG32(0x1F801080) = madr0;

    static const u32 dpcr[3] = {VALUE, VALUE, VALUE};
    const u32 dpcr0 = REG32(0x1F8010F0);
    check3("dpcr", 0x1F8010F0u, dpcr);
    REG32(0x1F8010F0) = dpcr0;

    static const u32 dicr[3] = {0x00340038u, 0x00340038u, 0x00340038u};
    const u32 dicr0 = REG32(0x1F8010F4);
    check3("dicr", 0x1F8010F4u, dicr);
    REG32(0x1F8010F4) = dicr0 & 0x00FFFFFFu;

    static const u32 imask[3] = {0x12340678u, 0x12340678u, 0x12340678u};
    const u32 imask0 = REG32(0x1F801074) & 0x7FFu;
    check3("i_mask", 0x1F801074u, imask);
    REG32(0x1F801074) = imask0;

    /* After the word store the console reads 3C045678h: an instruction
     * word (lui $a0) was fetched over the bus between its store and its
     * read. Here the store and the read sit next to each other in the
     * cache, so the upper half is still the stored register's. */
    const u32 target0 = REG32(0x1F801108) & 0xFFFFu;
    kx_check("counter 0 target after sb", store_then_read(1, 0x1F801108u, 0x1F801108u), VALUE);
    kx_check("counter 0 target after sh", store_then_read(2, 0x1F801108u, 0x1F801108u), VALUE);
    const u32 after_sw = store_then_read(4, 0x1F801108u, 0x1F801108u);
    kx_check("counter 0 target after sw, low half", after_sw & 0xFFFFu, 0x5678u);
    kx_puts("counter 0 target after sw, upper half ");
    kx_put_hex(after_sw >> 16);
    kx_puts(" (console 3c04, the fetched instruction's)\n");
    REG32(0x1F801108) = target0;

    const u16 spucnt0 = REG16(0x1F801DAA);
    store_then_read(1, 0x1F801DAAu, 0x1F801DA8u);
    kx_check("spucnt after sb", REG16(0x1F801DAA), 0x5678u);
    REG16(0x1F801DAA) = spucnt0;

    kx_check("expansion 2 byte", REG8(0x1F802000), 0xFFu);
    kx_check("expansion 2 halfword", REG16(0x1F802000), 0xFFFFu);
    kx_check("expansion 2 word", REG32(0x1F802000), 0xFFFFFFFFu);

    static const u32 exp3[3] = {0xFF785678u, 0xFF785678u, 0xFF341234u};
    check3("expansion 3", 0x1FA00000u, exp3);

    const u16 joy_mode0 = REG16(0x1F801048);
    for (u32 w = 0; w < 3; ++w) {
        store_then_read(1u << w, 0x1F801048u, 0x1F801048u);
        kx_check(w == 0 ? "joy_mode after sb" : w == 1 ? "joy_mode after sh" : "joy_mode after sw",
                 REG16(0x1F801048), 0x38u);
    }
    REG16(0x1F801048) = joy_mode0;

    for (u32 w = 0; w < 3; ++w) {
        store_then_read(1u << w, 0x1F801058u, 0x1F801058u);
        kx_check(w == 0 ? "sio_mode after sb" : w == 1 ? "sio_mode after sh" : "sio_mode after sw",
                 REG16(0x1F801058), 0x78u);
    }
    /* A store to SIO_CTRL with its reset bit (6) set; read as a word with
     * MODE below it. */
    kx_check("sio_ctrl word after sb", store_then_read(1, 0x1F80105Au, 0x1F801058u), 0xC0C00000u);
    kx_check("sio_ctrl word after sh", store_then_read(2, 0x1F80105Au, 0x1F801058u), 0xC0C00000u);

    /* The status register: a store sets the index from each byte piece in
     * turn (78h: 0; 78h, 56h: 2; 78h, 56h, 34h, 12h: 2). */
    static const u32 cd_word[3] = {0x18181818u, 0x1A1A1A1Au, 0x1A1A1A1Au};
    static const u32 cd_half[3] = {0x1818u, 0x1A1Au, 0x1A1Au};
    static const u32 cd_byte[3] = {0x18u, 0x1Au, 0x1Au};
    check3("cd-rom status", 0x1F801800u, cd_word);
    for (u32 w = 0; w < 3; ++w) {
        store_then_read(1u << w, 0x1F801800u, 0x1F801800u);
        kx_check(w == 0 ? "cd-rom status halfword after sb" : w == 1 ? "cd-rom status halfword after sh"
                                                                     : "cd-rom status halfword after sw",
                 REG16(0x1F801800), cd_half[w]);
        store_then_read(1u << w, 0x1F801800u, 0x1F801800u);
        kx_check(w == 0 ? "cd-rom status byte after sb" : w == 1 ? "cd-rom status byte after sh"
                                                                 : "cd-rom status byte after sw",
                 REG8(0x1F801800), cd_byte[w]);
    }
    REG8(0x1F801800) = 0;

    set_sr(sr);
    kx_puts(kx_faults ? "store widths differ\n" : "store widths done\n");
    return 0;
}
