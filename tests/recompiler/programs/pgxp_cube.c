/* A rotating cube: each frame the GTE transforms the eight corners (RTPT and
 * RTPS), the screen words go to RAM (SWC2, or MFC2 and SW), the quads' words
 * are copied from there into a GPU linked list (LW, SW) and the list is sent
 * by DMA. Prints the address of the packets. */
#include "kx_guest.h"
#include "pgxp_cube.h"

#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" : : "r"((u32)(v)))
#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" : : "r"((u32)(v)))
#define MFC2(r) ({ u32 v_; __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v_)); v_; })
#define SWC2(r, p) __asm__ volatile("swc2 $" #r ", 0(%0)" : : "r"(p) : "memory")
#define COP2(imm) __asm__ volatile("nop\n\tnop\n\tcop2 " #imm "\n\tnop\n\tnop" : : : "memory")
#define RTPS() COP2(0x0080001)
#define RTPT() COP2(0x0080030)

#define GP0 (*(volatile u32 *)0x1F801810)
#define GP1 (*(volatile u32 *)0x1F801814)
#define DPCR (*(volatile u32 *)0x1F8010F0)
#define D2_MADR (*(volatile u32 *)0x1F8010A0)
#define D2_BCR (*(volatile u32 *)0x1F8010A4)
#define D2_CHCR (*(volatile u32 *)0x1F8010A8)

static u32 screen[8];
static u32 packets[CUBE_FRAMES][CUBE_FACES][CUBE_PACKET_WORDS];
static u32 list_end = 0x00FFFFFF;

static u32 pack(int i) { return (u16)cube_vertices[i][0] | (u32)(u16)cube_vertices[i][1] << 16; }

static void load_vertex(int slot, int i)
{
    if (slot == 0) { MTC2(pack(i), 0); MTC2(cube_vertices[i][2], 1); }
    if (slot == 1) { MTC2(pack(i), 2); MTC2(cube_vertices[i][2], 3); }
    if (slot == 2) { MTC2(pack(i), 4); MTC2(cube_vertices[i][2], 5); }
}

static void transform(int f)
{
    const short *m = cube_rotations[f];
    CTC2((u16)m[0] | (u32)(u16)m[1] << 16, 0);
    CTC2((u16)m[2] | (u32)(u16)m[3] << 16, 1);
    CTC2((u16)m[4] | (u32)(u16)m[5] << 16, 2);
    CTC2((u16)m[6] | (u32)(u16)m[7] << 16, 3);
    CTC2(m[8], 4);
    /* Corners 0-2 straight to RAM. */
    for (int k = 0; k < 3; ++k) load_vertex(k, k);
    RTPT();
    SWC2(12, &screen[0]);
    SWC2(13, &screen[1]);
    SWC2(14, &screen[2]);
    /* Corners 3-5 through registers. */
    for (int k = 0; k < 3; ++k) load_vertex(k, 3 + k);
    RTPT();
    u32 a = MFC2(12), b = MFC2(13), c = MFC2(14);
    screen[3] = a;
    screen[4] = b;
    screen[5] = c;
    /* Corners 6 and 7 one at a time. */
    load_vertex(0, 6);
    RTPS();
    screen[6] = MFC2(14);
    load_vertex(0, 7);
    RTPS();
    screen[7] = MFC2(14);
}

int main(void)
{
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr | 0x40000000u));
    CTC2(0, 5);
    CTC2(0, 6);
    CTC2(CUBE_TZ, 7);
    CTC2(CUBE_H, 26);
    CTC2(CUBE_OFX << 16, 24);
    CTC2(CUBE_OFY << 16, 25);

    GP1 = 0;
    GP0 = 0xE3000000;                       /* drawing area (0, 0) - (319, 239) */
    GP0 = 0xE4000000 | 239u << 10 | 319u;
    GP0 = 0xE5000000;
    GP1 = 0x04000002;                       /* DMA: CPU to GP0 */
    DPCR |= 0x800;

    for (int f = 0; f < CUBE_FRAMES; ++f) {
        transform(f);
        for (int q = 0; q < CUBE_FACES; ++q) {
            u32 *p = packets[f][q];
            const u32 *next = q + 1 < CUBE_FACES ? packets[f][q + 1] : &list_end;
            p[0] = 5u << 24 | ((u32)next & 0xFFFFFF);
            p[1] = 0x28000000u | (0x20u * (q + 1)) << 8 | 0x40u * f;
            for (int j = 0; j < 4; ++j) p[2 + j] = screen[cube_faces[q][j]];
        }
        D2_MADR = (u32)packets[f][0] & 0xFFFFFF;
        D2_BCR = 0;
        D2_CHCR = 0x01000401;
        while (D2_CHCR & 0x01000000) {
        }
    }
    kx_puts("packets=");
    kx_put_hex((u32)packets);
    kx_puts("\n");
    return 0;
}
