/* A program larger than 512 KiB: 600 KiB of data in the executable itself,
 * so the whole image must come off the disc for the sum to come out. */
#include "kx_guest.h"

#define WORDS (600 * 1024 / 4)

static const u32 blob[WORDS] = {[0 ... WORDS - 2] = 0x9E3779B9u, [WORDS - 1] = 0x00C0FFEEu};

int main(void)
{
    u32 sum = 0;
    for (u32 i = 0; i < WORDS; ++i)
        sum = (sum << 1 | sum >> 31) ^ blob[i];
    kx_puts("big program sum ");
    kx_put_hex(sum);
    kx_putchar('\n');
    return 0;
}
