/* Reads a data file from the disc through the BIOS file calls (open, read
 * in ragged chunks, lseek, close), lists a folder with firstfile/nextfile,
 * and makes one call the kernel lacks, twice. */
#include "kx_guest.h"

/* Runs a fixed series of BIOS file calls and prints each result under a label. b0 puts the
   function number in $t1 and the arguments in $a0 to $a2, calls address 0xB0 and takes the result
   from $v0. The kernel may change the caller-saved registers, so they are outputs or clobbers;
   "memory" is needed because it fills buffers whose addresses were passed as ints. */
static int b0(int fn, int a0, int a1, int a2)
{
    register int r_a0 __asm__("$a0") = a0;
    register int r_a1 __asm__("$a1") = a1;
    register int r_a2 __asm__("$a2") = a2;
    register int r_v0 __asm__("$v0");
    register int r_t1 __asm__("$t1") = fn;
    __asm__ volatile("li    $t2, 0xB0\n\t"
                     "jalr  $t2\n\t"
                     "nop\n\t"
                     : "=r"(r_v0), "+r"(r_a0), "+r"(r_a1), "+r"(r_a2), "+r"(r_t1)
                     :
                     : "$t2", "$v1", "$a3", "$t0", "$t3", "$t4", "$t5", "$t6", "$t7", "$t8", "$t9", "$ra",
                       "memory");
    return r_v0;
}

/* The kernel writes this layout through a pointer, so field order and sizes are fixed: 40 bytes in
   all. */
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
    int fd = b0(0x32, (int)"cdrom:\\DATA\\FILE.BIN;1", 1, 0);
    line("open ", fd);
    int got = 0, n;
    /* Each read continues at the file position, so chunks land back to back; a result of 0 or
       below ends the loop without being added. */
    while ((n = b0(0x34, fd, (int)(buf + got), 1000)) > 0)
        got += n;
    line("read ", got);
    /* Depends on byte order: 1, 2 gives 33, but 2, 1 gives 63. */
    u32 sum = 0;
    for (int i = 0; i < got; ++i)
        sum = sum * 31u + buf[i];
    kx_puts("checksum ");
    kx_put_hex(sum);
    kx_putchar('\n');
    /* Mode 0 counts from the file's start, so the next read doesn't depend on where the loop
       stopped. */
    line("lseek ", b0(0x33, fd, 4096, 0));
    u8 tail[8];
    line("tail read ", b0(0x34, fd, (int)tail, 8));
    line("tail byte ", tail[0]);
    line("close ", b0(0x36, fd, 0, 0));
    line("closed again ", b0(0x36, fd, 0, 0));
    line("missing ", b0(0x32, (int)"cdrom:\\NOPE.BIN;1", 1, 0));
    struct dirent d;
    /* The same d goes to both calls because it carries the search from one entry to the next; a
       null result ends the listing. */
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
