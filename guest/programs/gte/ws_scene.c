/* A 3D scene with a 2D HUD drawn through a three-slot ordering table:
 * slot 0 a full-screen backdrop, slot 1 a floor strip wider than the screen
 * and two squares projected by the GTE (RTPT; one in the middle, one whose
 * centre lies just left of the screen), slot 2 two HUD boxes near the left
 * and right edges. The off-screen square
 * is culled on its centre by ws_cull, whose BLTZ at ws_cull_site tests the
 * screen x held in the upper half of a register. The list goes to the GPU
 * by linked-list DMA. Runs without a BIOS: entered at _start, it returns.
 * Built with WS_FRAMES > 1 it draws the scene that many times, a few frames
 * apart (root counter 1 counts the lines), as a game redraws every frame;
 * booted from a disc by the BIOS it then returns to the BIOS. Built with
 * WS_OVERSIZE it also draws, over the backdrop, a textured triangle wider
 * than the GPU can draw (with WS_OVERSIZE_FLAT an untextured one). */
typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;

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
#define T1_VALUE (*(volatile u32 *)0x1F801110u)
#define T1_MODE (*(volatile u32 *)0x1F801114u)

#ifndef WS_FRAMES
#define WS_FRAMES 1
#endif

int main(void);

/* Entry and the cull routine: a0 = packed screen position (y << 16 | x);
 * returns 1 when the object is kept. */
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
        ".globl ws_cull\n"
        "ws_cull:\n"
        "  sll $t0, $a0, 16\n"
        ".globl ws_cull_site\n"
        "ws_cull_site:\n"
        "  bltz $t0, 1f\n"
        "  nop\n"
        "  jr $ra\n"
        "  addiu $v0, $zero, 1\n"
        "1:\n"
        "  jr $ra\n"
        "  addiu $v0, $zero, 0\n"
        ".set reorder\n"
        ".text\n");

int ws_cull(u32 sxy);

/* Ordering-table slots (empty nodes) and the packets hung behind them. */
static u32 ot[3];
static u32 backdrop[4];
static u32 square[2][2][5];   /* two squares of two flat triangles */
static u32 floor_strip[2][5];
static u32 hud[2][4];

static u32 xy16(int a, int b) { return ((u32)(u16)a) | ((u32)(u16)b << 16); }
static u32 addr24(const void *p) { return (u32)p & 0xFFFFFFu; }

static void camera(void)
{
    CTC2(0x1000, 0);  /* identity rotation */
    CTC2(0, 1);
    CTC2(0x1000, 2);
    CTC2(0, 3);
    CTC2(0x1000, 4);
    CTC2(0, 5);
    CTC2(0, 6);
    CTC2(0x400, 7);   /* 1024 units in front of the eye */
    CTC2(160 << 16, 24);
    CTC2(120 << 16, 25);
    CTC2(0x100, 26);  /* H = 256: a unit is a quarter pixel at z = 1024 */
}

/* A rectangle of half sizes rx, ry centred on (cx, cy) in world units as
 * two triangles whose corners go through RTPT. Returns the first node. */
static u32 *build_rect(u32 (*tri)[5], int cx, int cy, int rx, int ry, u32 colour, u32 next)
{
    int xs[4] = {cx - rx, cx + rx, cx - rx, cx + rx};
    int ys[4] = {cy - ry, cy - ry, cy + ry, cy + ry};
    static const int idx[2][3] = {{0, 1, 2}, {1, 3, 2}};
    for (int t = 0; t < 2; t++) {
        MTC2(xy16(xs[idx[t][0]], ys[idx[t][0]]), 0);
        MTC2(0, 1);
        MTC2(xy16(xs[idx[t][1]], ys[idx[t][1]]), 2);
        MTC2(0, 3);
        MTC2(xy16(xs[idx[t][2]], ys[idx[t][2]]), 4);
        MTC2(0, 5);
        COP2(0x0280030);  /* RTPT */
        tri[t][1] = 0x20000000u | colour;
        tri[t][2] = MFC2(12);
        tri[t][3] = MFC2(13);
        tri[t][4] = MFC2(14);
    }
    tri[1][0] = (4u << 24) | next;
    tri[0][0] = (4u << 24) | addr24(&tri[1][0]);
    return &tri[0][0];
}

/* A square of half size r: its centre through RTPS decides the cull.
 * Returns the list node to link in, or 0 when culled. */
static u32 *build_square(u32 (*tri)[5], int cx, int cy, int r, u32 colour, u32 next)
{
    MTC2(xy16(cx, cy), 0);
    MTC2(0, 1);
    COP2(0x0180001);  /* RTPS */
    if (!ws_cull(MFC2(14)))
        return 0;
    return build_rect(tri, cx, cy, r, r, colour, next);
}

static void hud_box(u32 *p, int x, int y, int w, int h, u32 colour, u32 next)
{
    p[0] = (3u << 24) | next;
    p[1] = 0x60000000u | colour;
    p[2] = xy16(x, y);
    p[3] = xy16(w, h);
}

#ifdef WS_OVERSIZE
/* A textured triangle far wider than the GPU draws (its two upper corners
 * project beyond the screen on both sides and saturate), sampling a 15-bit
 * texture filled at (512, 256). Its corners go through RTPT. */
static u32 big[8];

static u32 *build_big(u32 next)
{
    MTC2(xy16(-6000, -300), 0);
    MTC2(0, 1);
    MTC2(xy16(6000, -300), 2);
    MTC2(0, 3);
    MTC2(xy16(-2400, 600), 4);
    MTC2(0, 5);
    COP2(0x0280030);  /* RTPT */
#ifdef WS_OVERSIZE_FLAT
    big[0] = (4u << 24) | next;
    big[1] = 0x2000E0E0u;                       /* flat, opaque, yellow */
    big[2] = MFC2(12);
    big[3] = MFC2(13);
    big[4] = MFC2(14);
#else
    big[0] = (7u << 24) | next;
    big[1] = 0x25808080u;                       /* raw, opaque */
    big[2] = MFC2(12);
    big[3] = 0u << 16 | 0u << 8 | 0u;           /* CLUT unused (15-bit) */
    big[4] = MFC2(13);
    big[5] = 0x118u << 16 | 0u << 8 | 63u;      /* page (512, 256), 15-bit */
    big[6] = MFC2(14);
    big[7] = 63u << 8 | 0u;
#endif
    return big;
}
#endif

static void draw_scene(void)
{
    /* Slot 2 (drawn last, in front): the HUD. */
    hud_box(hud[1], 300, 8, 16, 16, 0x0000FF, 0xFFFFFFu);
    hud_box(hud[0], 4, 8, 16, 16, 0x00FF00, addr24(hud[1]));
    ot[2] = addr24(hud[0]);
    /* Slot 1: the floor (never culled: it always crosses the screen) and
     * the 3D squares (the second is left of the screen). */
    u32 link = addr24(build_rect(floor_strip, 0, 380, 1000, 20, 0x208040, addr24(&ot[2])));
    u32 *node = build_square(square[1], -960, 0, 160, 0xFF8000, link);
    if (node) link = addr24(node);
    node = build_square(square[0], 0, 0, 160, 0x00FFFF, link);
    if (node) link = addr24(node);
    ot[1] = link;
    /* Slot 0: the backdrop. */
#ifdef WS_OVERSIZE
    backdrop[0] = (3u << 24) | addr24(build_big(addr24(&ot[1])));
#else
    backdrop[0] = (3u << 24) | addr24(&ot[1]);
#endif
    backdrop[1] = 0x60000000u | 0x402010u;
    backdrop[2] = 0;
    backdrop[3] = xy16(320, 240);
    ot[0] = addr24(backdrop);

    DPCR |= 0x800;
    GP1 = 0x04000002u;
    D2_MADR = addr24(ot);
    D2_BCR = 0;
    D2_CHCR = 0x01000401u;
    while (D2_CHCR & 0x01000000u)
        ;
}

/* Waits until root counter 1, counting lines, has moved on by n. */
static void wait_lines(u32 n)
{
    u32 start = T1_VALUE & 0xFFFFu;
    while (((T1_VALUE - start) & 0xFFFFu) < n)
        ;
}

int main(void)
{
    GP1 = 0;
    GP1 = 0x08000001u;           /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06C60260u;           /* horizontal range 0x260..0xC60 */
    GP1 = 0x07040010u;           /* vertical range 16..256 */
    GP1 = 0x03000000u;           /* display on */
    GP0 = 0xE3000000u;
    GP0 = 0xE4000000u | (239u << 10) | 319u;
    GP0 = 0xE5000000u;
#ifdef WS_OVERSIZE
    GP0 = 0x02FF00FFu;           /* the texture: magenta at (512, 256) */
    GP0 = xy16(512, 256);
    GP0 = xy16(64, 64);
#endif
    camera();
    if (WS_FRAMES > 1)
        T1_MODE = 0x100u;        /* count lines (HBlank), free-running */
    for (int frame = 0; frame < WS_FRAMES; frame++) {
        if (frame > 0)
            wait_lines(600);
        draw_scene();
    }
    return 0;
}
