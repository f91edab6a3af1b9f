/* A tilted grid of shaded quads that turns about the vertical axis by
 * 0.05 rad per frame: each call draws frame a0 (0..15) into one of two
 * display buffers (rows 0 and 256, by the frame's parity) and shows it.
 * Every triangle's corners go through RTPT and the screen positions leave
 * the GTE by MFC2 into a gouraud triangle packet written to GP0. Runs
 * without a BIOS: entered at _start with the frame number in a0, it
 * returns. */
typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;

#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" : : "r"((u32)(v)))
#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" : : "r"((u32)(v)))
#define MFC2(r) ({ u32 v_; __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v_)); v_; })
#define COP2(imm) __asm__ volatile("nop\n\tnop\n\tcop2 " #imm "\n\tnop\n\tnop" : : : "memory")

#define GP0 (*(volatile u32 *)0x1F801810u)
#define GP1 (*(volatile u32 *)0x1F801814u)

#define GRID 8
#define DEPTH 4000
#define PLANE 800

int main(int frame);

__asm__(".section .text.start,\"ax\",@progbits\n"
        ".set noreorder\n"
        ".globl _start\n"
        "_start:\n"
        "  addiu $sp, $sp, -8\n"
        "  sw $ra, 4($sp)\n"
        "  mfc0 $t0, $12\n"
        "  lui $t1, 0x4000\n"
        "  or $t0, $t0, $t1\n"
        "  mtc0 $t0, $12\n"
        "  nop\n"
        "  jal main\n"
        "  nop\n"
        "  lw $ra, 4($sp)\n"
        "  addiu $sp, $sp, 8\n"
        "  jr $ra\n"
        "  nop\n"
        ".set reorder\n"
        ".text\n");

/* cos and sin of 0.05 k rad, 4.12 fixed point. */
static const short turn[16][2] = {
    {4096, 0},     {4091, 205},   {4076, 409},   {4050, 612},   {4014, 814},   {3969, 1013},
    {3913, 1210},  {3848, 1405},  {3773, 1595},  {3688, 1782},  {3595, 1964},  {3492, 2141},
    {3381, 2313},  {3261, 2479},  {3133, 2639},  {2997, 2792},
};

static u32 xy16(int a, int b) { return ((u32)(u16)a) | ((u32)(u16)b << 16); }

static int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

/* Model corner (i, j) of the grid, on a plane tilted about x. */
static void corner(int i, int j, short out[3])
{
    out[0] = (short)((2 * i - (GRID - 1)) * 80);
    out[1] = (short)((2 * j - (GRID - 1)) * 50);
    out[2] = (short)((2 * j - (GRID - 1)) * 25);
}

/* A smooth colour field over the model. */
static u32 colour(const short m[3])
{
    const int r = clamp255(128 + m[0] / 5), g = clamp255(128 + m[1] * 3 / 10);
    const int b = clamp255(200 - (m[0] + m[1]) / 10);
    return (u32)r | (u32)g << 8 | (u32)b << 16;
}

static void camera(int frame)
{
    const int c = turn[frame & 15][0], s = turn[frame & 15][1];
    /* Rotation about y: rows (c 0 s) (0 1 0) (-s 0 c). */
    CTC2(xy16(c, 0), 0);
    CTC2(xy16(s, 0), 1);
    CTC2(xy16(4096, 0), 2);
    CTC2(xy16(-s, 0), 3);
    CTC2((u32)c, 4);
    CTC2(0, 5);
    CTC2(0, 6);
    CTC2(DEPTH, 7);
    CTC2(160 << 16, 24);
    CTC2(120 << 16, 25);
    CTC2(PLANE, 26);
}

static void load(const short m[3], int k)
{
    if (k == 0) {
        MTC2(xy16(m[0], m[1]), 0);
        MTC2((u32)(s32)m[2], 1);
    } else if (k == 1) {
        MTC2(xy16(m[0], m[1]), 2);
        MTC2((u32)(s32)m[2], 3);
    } else {
        MTC2(xy16(m[0], m[1]), 4);
        MTC2((u32)(s32)m[2], 5);
    }
}

int main(int frame)
{
    const u32 by = (frame & 1) ? 256u : 0u;
    if (frame == 0) {
        GP1 = 0x03000000u;                        /* display on */
        GP1 = 0x06000000u | 0x260u | 0xC60u << 12; /* standard horizontal range */
        GP1 = 0x07000000u | 16u | 256u << 10;     /* 240 lines */
        GP1 = 0x08000001u;                        /* 320 wide, 15-bit */
    }
    GP0 = 0xE3000000u | by << 10;
    GP0 = 0xE4000000u | (by + 239u) << 10 | 319u;
    GP0 = 0xE5000000u | by << 11;
    GP0 = 0x02000000u;
    GP0 = by << 16;
    GP0 = xy16(320, 240);
    GP0 = 0x60404040u;
    GP0 = 0;
    GP0 = xy16(320, 240);
    camera(frame);
    for (int i = 0; i + 1 < GRID; i++)
        for (int j = 0; j + 1 < GRID; j++)
            for (int t = 0; t < 2; t++) {
                short m[3][3];
                if (t == 0) {
                    corner(i, j, m[0]);
                    corner(i + 1, j, m[1]);
                    corner(i, j + 1, m[2]);
                } else {
                    corner(i + 1, j, m[0]);
                    corner(i + 1, j + 1, m[1]);
                    corner(i, j + 1, m[2]);
                }
                for (int k = 0; k < 3; k++) load(m[k], k);
                COP2(0x0080030); /* RTPT, sf = 1 */
                const u32 a = MFC2(12), b = MFC2(13), c = MFC2(14);
                GP0 = 0x30000000u | colour(m[0]);
                GP0 = a;
                GP0 = colour(m[1]);
                GP0 = b;
                GP0 = colour(m[2]);
                GP0 = c;
            }
    GP1 = 0x05000000u | by << 10; /* show the buffer */
    return 0;
}
