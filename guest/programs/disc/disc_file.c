/* Reads a data file from the disc through the BIOS file calls (open, read
 * in ragged chunks, lseek, close), lists a folder with firstfile/nextfile,
 * and makes one call the kernel lacks, twice. Before that it shows what the
 * boot left: the kernel's thread and event counts and stack top (GetConf,
 * from SYSTEM.CNF), and the tty on descriptors 0 and 1. */
#include "kx_bios.h"
#include "kx_bios_b0.h"
#include "kx_guest.h"

struct dirent {
    char name[20];
    u32 attr, size;
    struct dirent *next;
    u32 head;
    char system[4];
};

static u8 buf[6000];

static void line(const char *label, s32 v)
{
    kx_puts(label);
    kx_put_dec(v);
    kx_putchar('\n');
}

int main(void)
{
    u32 events = 0, threads = 0, stack = 0;
    kx_bios_call(0xA0, 0x9D, (u32)&events, (u32)&threads, (u32)&stack, 0);
    kx_puts("conf ");
    kx_put_dec((s32)events);
    kx_putchar(' ');
    kx_put_dec((s32)threads);
    kx_putchar(' ');
    kx_put_hex(stack);
    kx_putchar('\n');
    line("tty write ", b0(0x35, 1, (int)"to the tty\n", 11));
    line("tty read ", b0(0x34, 0, (int)buf, 4));
    int fd = b0(0x32, (int)"cdrom:\\DATA\\FILE.BIN;1", 1, 0);
    line("open ", fd);
    int got = 0, n;
    while ((n = b0(0x34, fd, (int)(buf + got), 1000)) > 0)
        got += n;
    line("read ", got);
    u32 sum = 0;
    for (int i = 0; i < got; ++i)
        sum = sum * 31u + buf[i];
    kx_puts("checksum ");
    kx_put_hex(sum);
    kx_putchar('\n');
    line("lseek ", b0(0x33, fd, 4096, 0));
    u8 tail[8];
    line("tail read ", b0(0x34, fd, (int)tail, 8));
    line("tail byte ", tail[0]);
    line("close ", b0(0x36, fd, 0, 0));
    line("closed again ", b0(0x36, fd, 0, 0));
    line("missing ", b0(0x32, (int)"cdrom:\\NOPE.BIN;1", 1, 0));
    struct dirent d;
    for (struct dirent *e = (struct dirent *)b0(0x42, (int)"cdrom:\\DATA\\*", (int)&d, 0); e;
         e = (struct dirent *)b0(0x43, (int)&d, 0, 0)) {
        kx_puts("file ");
        kx_puts(e->name);
        line(" ", (s32)e->size);
    }
    line("unimplemented ", b0(0xFE, 0, 0, 0));
    line("unimplemented ", b0(0xFE, 0, 0, 0));
    line("erase ", b0(0x45, (int)"cdrom:\\DATA\\FILE.BIN;1", 0, 0));
    return 0;
}
