/* A cube turned through three frames: each triangle's corners go through
 * RTPT, the screen positions leave the GTE by MFC2, pass through a register
 * move and a RAM scratch slot (SW, LW) and are stored into a flat triangle
 * packet that DMA channel 2 sends to the GPU as a linked list. */
#include "kx_guest.h"
#include "pgxp_cube.h"

#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" : : "r"((u32)(v)))
#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" : : "r"((u32)(v)))
#define MFC2(r) ({ u32 v_; __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v_)); v_; })
#define COP2(imm) __asm__ volatile("nop\n\tnop\n\tcop2 " #imm "\n\tnop\n\tnop" : : : "memory")

#define GP0 (*(volatile u32 *)0x1F801810u)
#define GP1 (*(volatile u32 *)0x1F801814u)
#define DPCR (*(volatile u32 *)0x1F8010F0u)
#define D2_MADR (*(volatile u32 *)0x1F8010A0u)
#define D2_BCR (*(volatile u32 *)0x1F8010A4u)
#define D2_CHCR (*(volatile u32 *)0x1F8010A8u)

/* One node of the list per triangle: header, colour and three vertices. */
static u32 list[12][5];
static volatile u32 scratch[3];

static u32 xy16(int a, int b) { return ((u32)(u16)a) | ((u32)(u16)b << 16); }

static void enable_cop2(void)
{
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000u;
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr));
}

static void camera(const short *r)
{
    CTC2(xy16(r[0], r[1]), 0);
    CTC2(xy16(r[2], r[3]), 1);
    CTC2(xy16(r[4], r[5]), 2);
    CTC2(xy16(r[6], r[7]), 3);
    CTC2((u32)(s32)r[8], 4);
    CTC2(0, 5);
    CTC2(0, 6);
    CTC2(CUBE_TZ, 7);
    CTC2(CUBE_OFX, 24);
    CTC2(CUBE_OFY, 25);
    CTC2(CUBE_H, 26);
}

static void corner(int which, int k)
{
    const short *c = cube_corner[which];
    if (k == 0) {
        MTC2(xy16(c[0], c[1]), 0);
        MTC2((u32)(s32)c[2], 1);
    } else if (k == 1) {
        MTC2(xy16(c[0], c[1]), 2);
        MTC2((u32)(s32)c[2], 3);
    } else {
        MTC2(xy16(c[0], c[1]), 4);
        MTC2((u32)(s32)c[2], 5);
    }
}

static void draw(void)
{
    DPCR |= 0x800;
    GP1 = 0x04000002u;
    D2_MADR = (u32)&list[0][0] & 0xFFFFFFu;
    D2_BCR = 0;
    D2_CHCR = 0x01000401u;
    while (D2_CHCR & 0x01000000u)
        ;
}

int main(void)
{
    enable_cop2();
    GP1 = 0;
    GP0 = 0xE3000000u;
    GP0 = 0xE4000000u | (239u << 10) | 319u;
    GP0 = 0xE5000000u;
    for (int f = 0; f < CUBE_FRAMES; f++) {
        camera(cube_rotation[f]);
        for (int t = 0; t < 12; t++) {
            for (int k = 0; k < 3; k++) corner(cube_triangle[t][k], k);
            COP2(0x0080030);   /* RTPT, sf = 1 */
            u32 a = MFC2(12), b = MFC2(13), c = MFC2(14);
            u32 moved = a;      /* a move between registers */
            scratch[0] = moved;
            scratch[1] = b;
            scratch[2] = c;
            u32 *node = list[t];
            u32 next = t == 11 ? 0xFFFFFFu : ((u32)&list[t + 1][0] & 0xFFFFFFu);
            node[0] = (4u << 24) | next;
            node[1] = 0x20000000u | (u32)(0x20 + 0x10 * t) | (u32)(0x80 - 0x8 * f) << 8;
            node[2] = scratch[0];
            node[3] = scratch[1];
            node[4] = scratch[2];
        }
        draw();
        kx_puts("frame drawn\n");
    }
    return 0;
}
