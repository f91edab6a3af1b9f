/* Works a little of every device once a frame and prints one line per frame
 * with a hash of what it read back: main RAM, the scratchpad, the GTE, root
 * counter 2 (so the hash moves with the exact cycle count), the GPU's VRAM
 * through a fill and a read-back, DMA channel 6 and an SPU register. The
 * frames are paced by the VBlank bit in I_STAT. A machine saved and loaded
 * between two frames must print the same lines as one that never was. */
#include "kx_guest.h"

#define REG(a) (*(volatile u32 *)(a))
#define REG16(a) (*(volatile u16 *)(a))
#define I_STAT REG(0x1F801070)
#define I_MASK REG(0x1F801074)
#define DPCR REG(0x1F8010F0)
#define MADR6 REG(0x1F8010E0)
#define BCR6 REG(0x1F8010E4)
#define CHCR6 REG(0x1F8010E8)
#define T2_VALUE REG(0x1F801120)
#define T2_MODE REG(0x1F801124)
#define GP0 REG(0x1F801810)
#define GPUREAD REG(0x1F801810)
#define GP1 REG(0x1F801814)
#define SPU_V0_PITCH REG16(0x1F801C04)
#define SCRATCH ((volatile u32 *)0x1F800000)

#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" : : "r"((u32)(v)))
#define MFC2(r) ({ u32 v_; __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v_)); v_; })
#define COP2(imm) __asm__ volatile("nop\n\tnop\n\tcop2 " #imm "\n\tnop\n\tnop" : : : "memory")

#define FRAMES 48
#define WORDS 1024

static u32 buffer[WORDS];
static u32 table[16];

static u32 mix(u32 h, u32 v) { return (h ^ v) * 16777619u; }

int main(void)
{
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"((sr | 0x40000000u) & ~1u));
    I_MASK = 0;
    I_STAT = 0;
    T2_MODE = 0x200; /* system clock over 8, free running */
    DPCR = DPCR | 0x08000000u;
    GP1 = 0x03000000; /* display on */
    u32 seed = 12345;
    for (u32 frame = 0; frame < FRAMES; ++frame) {
        while (!(I_STAT & 1)) {
        }
        I_STAT = ~1u;
        u32 h = 2166136261u;
        for (u32 i = 0; i < WORDS; ++i) {
            seed = seed * 1103515245u + 12345u;
            buffer[i] += seed >> 7;
            h = mix(h, buffer[i]);
        }
        SCRATCH[frame & 255] = h;
        h = mix(h, SCRATCH[(frame * 7) & 255]);
        MTC2(buffer[frame] & 0x7FFF, 9);
        MTC2(buffer[frame + 1] & 0x7FFF, 10);
        MTC2(buffer[frame + 2] & 0x7FFF, 11);
        COP2(0x0A00428); /* SQR */
        h = mix(h, MFC2(25));
        h = mix(h, MFC2(26));
        h = mix(h, T2_VALUE);
        /* A fill whose colour and place move with the frame, then one pixel
         * of it read back. */
        GP0 = 0x02000000u | (buffer[frame] & 0xFFFFFF);
        GP0 = (frame * 16) | ((frame & 7) * 16 << 16);
        GP0 = 0x00100010u;
        GP0 = 0xC0000000u;
        GP0 = (frame * 16 + 3) | ((frame & 7) * 16 + 5) << 16;
        GP0 = 0x00010002u;
        h = mix(h, GPUREAD);
        MADR6 = (u32)&table[15];
        BCR6 = 16;
        CHCR6 = 0x11000002u;
        while (CHCR6 & 0x01000000u) {
        }
        h = mix(h, table[3] + table[0]);
        SPU_V0_PITCH = (u16)(h >> 16);
        h = mix(h, SPU_V0_PITCH);
        kx_puts("frame ");
        kx_put_dec((s32)frame);
        kx_putchar(' ');
        kx_put_hex(h);
        kx_putchar('\n');
    }
    return 0;
}
