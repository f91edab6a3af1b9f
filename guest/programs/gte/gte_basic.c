/* GTE sequences through the COP2 instructions: transfers, the perspective
 * transforms, NCLIP, lighting, MVMVA's far-colour quirk and the FLAG rules.
 * Prints one line per check; gte_basic.expected holds the console's output. */
#include "kx_guest.h"

/* Register numbers are part of the instruction, so they are spelled out.
 * Two instructions separate a transfer from a command that reads it. */
#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" : : "r"((u32)(v)))
#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" : : "r"((u32)(v)))
#define MFC2(r) ({ u32 v_; __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v_)); v_; })
#define CFC2(r) ({ u32 v_; __asm__ volatile("cfc2 %0, $" #r "\n\tnop" : "=r"(v_)); v_; })
#define COP2(imm) __asm__ volatile("nop\n\tnop\n\tcop2 " #imm "\n\tnop\n\tnop" : : : "memory")

static void show(const char *name, u32 v)
{
    kx_puts(" ");
    kx_puts(name);
    kx_puts("=");
    kx_put_hex(v);
}

static void begin(const char *what) { kx_puts(what); }
static void end(void) { kx_puts("\n"); }

static void enable_cop2(void)
{
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000u; /* CU2 */
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr));
}

static void identity_rotation(void)
{
    CTC2(0x00001000, 0); /* RT11 RT12 */
    CTC2(0x00000000, 1); /* RT13 RT21 */
    CTC2(0x00001000, 2); /* RT22 RT23 */
    CTC2(0x00000000, 3); /* RT31 RT32 */
    CTC2(0x00001000, 4); /* RT33 */
}

static void camera(u32 tz, u32 h, u32 ofx, u32 ofy)
{
    identity_rotation();
    CTC2(0, 5);
    CTC2(0, 6);
    CTC2(tz, 7);
    CTC2(h, 26);
    CTC2(ofx, 24);
    CTC2(ofy, 25);
}

int main(void)
{
    enable_cop2();

    /* Transfers and their read forms. */
    begin("regs");
    MTC2(1, 30);
    show("lzcr", MFC2(31));
    MTC2(0x7FFF, 28);
    show("ir1", MFC2(9));
    show("orgb", MFC2(29));
    CTC2(0x0000F000, 26);
    show("h", CFC2(26));
    CTC2(0xFFFFFFFF, 31);
    show("flag", CFC2(31));
    MTC2(0x00018000, 1);
    show("vz0", MFC2(1));
    MTC2(0xFFFF8000, 16);
    show("sz0", MFC2(16));
    end();

    begin("fifo");
    MTC2(0x11111111, 15);
    MTC2(0x22222222, 15);
    MTC2(0x33333333, 15);
    show("sxy0", MFC2(12));
    show("sxy1", MFC2(13));
    show("sxyp", MFC2(15));
    end();

    /* RTPS of the origin with a depth cue. */
    camera(0x1000, 0x100, 0, 0);
    MTC2(0, 0);
    MTC2(0, 1);
    CTC2(0x100, 27); /* DQA */
    CTC2(0, 28);     /* DQB */
    COP2(0x0080001);
    begin("rtps0");
    show("sz3", MFC2(19));
    show("sxy2", MFC2(14));
    show("mac0", MFC2(24));
    show("ir0", MFC2(8));
    show("flag", CFC2(31));
    end();

    /* RTPS onto a 320x240 screen. */
    camera(0x400, 0x200, 160 << 16, 120 << 16);
    MTC2(0x00800100, 0);
    MTC2(0, 1);
    CTC2(0, 27);
    CTC2(0x01000000, 28);
    COP2(0x0080001);
    begin("rtps1");
    show("sxy2", MFC2(14));
    show("mac1", MFC2(25));
    show("ir0", MFC2(8));
    show("flag", CFC2(31));
    end();

    /* RTPT: three vertices, depth cue from the last one. */
    camera(0, 0x100, 0, 0);
    MTC2(0x00000100, 0);
    MTC2(0x0100, 1);
    MTC2(0x01000000, 2);
    MTC2(0x0200, 3);
    MTC2(0x0000FF00, 4);
    MTC2(0x0400, 5);
    CTC2(0x1000, 27);
    CTC2(0, 28);
    COP2(0x0080030);
    begin("rtpt");
    show("sxy0", MFC2(12));
    show("sxy1", MFC2(13));
    show("sxy2", MFC2(14));
    show("sz1", MFC2(17));
    show("sz3", MFC2(19));
    show("mac0", MFC2(24));
    show("flag", CFC2(31));
    end();

    /* Behind the eye: SZ3 saturates and the division overflows. */
    camera(0xFFFFFFF0, 0x200, 0, 0);
    MTC2(0, 0);
    MTC2(0, 1);
    COP2(0x0080001);
    begin("rtps2");
    show("ir3", MFC2(11));
    show("sz3", MFC2(19));
    show("flag", CFC2(31));
    end();

    /* NCLIP winding. */
    MTC2(0x00000000, 12);
    MTC2(0x0000000A, 13);
    MTC2(0x000A0000, 14);
    COP2(0x0000006);
    begin("nclip");
    show("mac0", MFC2(24));
    end();

    /* SQR saturating IR1. */
    MTC2(0x4000, 9);
    MTC2(0, 10);
    MTC2(0, 11);
    COP2(0x0080028);
    begin("sqr");
    show("mac1", MFC2(25));
    show("ir1", MFC2(9));
    show("flag", CFC2(31));
    end();

    /* AVSZ3 with a negative factor: OTZ clamps to 0. */
    CTC2(0xFFFF, 29);
    MTC2(1, 17);
    MTC2(1, 18);
    MTC2(1, 19);
    COP2(0x000002D);
    begin("avsz3");
    show("mac0", MFC2(24));
    show("otz", MFC2(7));
    show("flag", CFC2(31));
    end();

    /* NCDS: light, background colour and depth cue towards FC. */
    CTC2(0x00001000, 8);
    CTC2(0x00000000, 9);
    CTC2(0x00001000, 10);
    CTC2(0x00000000, 11);
    CTC2(0x00001000, 12);
    CTC2(0x00001000, 16);
    CTC2(0x00000000, 17);
    CTC2(0x00001000, 18);
    CTC2(0x00000000, 19);
    CTC2(0x00001000, 20);
    CTC2(0x10, 13);
    CTC2(0x20, 14);
    CTC2(0x30, 15);
    CTC2(0x1000, 21);
    CTC2(0x1000, 22);
    CTC2(0x1000, 23);
    MTC2(0x20204080, 6);
    MTC2(0x04000800, 0);
    MTC2(0xFFFFFE00, 1);
    MTC2(0x800, 8);
    COP2(0x0080013);
    begin("ncds");
    show("mac1", MFC2(25));
    show("mac2", MFC2(26));
    show("mac3", MFC2(27));
    show("rgb2", MFC2(22));
    show("flag", CFC2(31));
    end();

    /* MVMVA with the far colour: the first column is flagged, then dropped. */
    CTC2(0x10007FFF, 0);
    CTC2(0x00000000, 1);
    CTC2(0x00001000, 2);
    CTC2(0x00000000, 3);
    CTC2(0x00001000, 4);
    MTC2(0x00107FFF, 0);
    MTC2(0, 1);
    CTC2(0x7FFFFFFF, 21);
    CTC2(0, 22);
    CTC2(0, 23);
    COP2(0x0084012);
    begin("mvmva");
    show("mac1", MFC2(25));
    show("mac2", MFC2(26));
    show("ir1", MFC2(9));
    show("flag", CFC2(31));
    end();

    /* OP with lm: only IR3 clamps, so no summary bit. */
    identity_rotation();
    MTC2(0x300, 9);
    MTC2(0x100, 10);
    MTC2(0x200, 11);
    COP2(0x008040C);
    begin("op");
    show("mac3", MFC2(27));
    show("ir3", MFC2(11));
    show("flag", CFC2(31));
    end();

    /* DPCS with sf = 0 and lm: the far-colour difference is limited as the
     * 32-bit MAC holds it, so a large FC wraps negative and clamps to
     * -8000h; lm clamps only the result. */
    MTC2(0x000023C6, 6);
    MTC2(0x1000, 8);
    CTC2(0x625896E9, 21);
    CTC2(0x7FFFFFFF, 22);
    CTC2(0x000046F2, 23);
    COP2(0x000C410);
    begin("dpcs");
    show("mac1", MFC2(25));
    show("mac2", MFC2(26));
    show("mac3", MFC2(27));
    show("ir1", MFC2(9));
    show("ir2", MFC2(10));
    show("ir3", MFC2(11));
    show("rgb2", MFC2(22));
    show("orgb", MFC2(29));
    show("flag", CFC2(31));
    end();

    return 0;
}
