/* Plays a quarter of a second of ADPCM sine on SPU voice 0 with reverb: the
 * sample is built in RAM, uploaded to sound RAM by DMA channel 4 in the SPU's
 * DMA-write transfer mode, keyed on, and the program waits for the voice's
 * ENDX bit and then for its envelope to fall silent. Each mode change of
 * SPUCNT is waited for in SPUSTAT, as games do. */
#include "kx_guest.h"

#define SPU(off) (*(volatile u16 *)(0x1F801C00u + (off)))
#define VOICE(v, r) SPU(0x10 * (v) + (r))
#define SPUCNT SPU(0x1AA)
#define SPUSTAT SPU(0x1AE)
#define DPCR (*(volatile u32 *)0x1F8010F0u)
#define D4_MADR (*(volatile u32 *)0x1F8010C0u)
#define D4_BCR (*(volatile u32 *)0x1F8010C4u)
#define D4_CHCR (*(volatile u32 *)0x1F8010C8u)

#define BLOCKS 400
#define SAMPLE_ADDR 0x1010

/* One period of a sine in 28 four-bit samples: 1575 Hz at pitch 0x1000. */
static const s8 sine[28] = {0, 2, 3, 4, 5, 6, 7, 7, 7, 6, 5, 4, 3, 2,
                            0, -2, -3, -4, -5, -6, -7, -7, -7, -6, -5, -4, -3, -2};
static u32 sample[BLOCKS * 4];

/* The "room" reverb: dAPF1 .. vRIN at 0x1DC0, work area 0xFB28 * 8 up. */
static const u16 room[32] = {
    0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6, 0x0333,
    0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000,
};

static void set_control(u16 value)
{
    SPUCNT = value;
    while ((SPUSTAT & 0x3F) != (value & 0x3F))
        ;
}

static void show(const char *what)
{
    kx_puts(what);
    kx_puts(": stat ");
    kx_put_hex(SPUSTAT & 0x7FF);
    kx_putchar('\n');
}

static void build_sample(void)
{
    u8 *b = (u8 *)sample;
    for (int k = 0; k < BLOCKS; k++, b += 16) {
        b[0] = 0x01;                          /* filter 0, shift 1 */
        b[1] = k == BLOCKS - 1 ? 0x01 : 0x00; /* the last block ends the voice */
        for (int s = 0; s < 28; s += 2)
            b[2 + s / 2] = (u8)((sine[s] & 0xF) | (sine[s + 1] & 0xF) << 4);
    }
}

int main(void)
{
    build_sample();
    set_control(0x0000);
    show("spu off");
    set_control(0x8000);
    SPU(0x180) = 0;
    SPU(0x182) = 0;
    SPU(0x1AC) = 0x0004;
    SPU(0x1A6) = SAMPLE_ADDR / 8;
    set_control(0x8020);
    show("dma write mode");

    DPCR |= 0x00080000u;
    D4_MADR = (u32)sample & 0x1FFFFFu;
    D4_BCR = (BLOCKS * 4 / 16) << 16 | 16;
    D4_CHCR = 0x01000201u;
    while (D4_CHCR & 0x01000000u)
        ;
    kx_puts("sample uploaded\n");

    for (int r = 0; r < 32; r++)
        SPU(0x1C0 + 2 * r) = room[r];
    SPU(0x1A2) = 0xFB28;
    SPU(0x184) = 0x3000;
    SPU(0x186) = 0x3000;
    set_control(0xC080); /* unmuted */
    show("reverb on");

    SPU(0x180) = 0x3FFF;
    SPU(0x182) = 0x3FFF;
    VOICE(0, 0x0) = 0x3FFF;
    VOICE(0, 0x2) = 0x3FFF;
    VOICE(0, 0x4) = 0x1000;
    VOICE(0, 0x6) = SAMPLE_ADDR / 8;
    VOICE(0, 0x8) = 0x00FF;
    VOICE(0, 0xA) = 0x0000;
    SPU(0x198) = 0x0001; /* EON: voice 0 feeds the reverb */
    SPU(0x188) = 0x0001; /* KON */
    kx_puts("voice 0 on\n");

    while (!(SPU(0x19C) & 1))
        ;
    kx_puts("end flag set\n");
    while (VOICE(0, 0xC) != 0)
        ;
    show("voice 0 silent");
    return 0;
}
