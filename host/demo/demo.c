/* The demo that the open BIOS shipped with kestrelix-game boots when no game
 * is installed: it prints through the BIOS, works a little, lets a number of
 * video frames pass (each vertical blank is an interrupt request the program
 * acknowledges) and returns, which ends the run. */
#include "kx_guest.h"

#define I_STAT (*(volatile u32 *)0x1F801070)
#define DEMO_FRAMES 40

static int is_prime(int n)
{
    if (n < 2)
        return 0;
    for (int d = 2; d * d <= n; ++d)
        if (n % d == 0)
            return 0;
    return 1;
}

int main(void)
{
    kx_puts("kestrelix demo: hello from the guest\n");
    int primes = 0;
    for (int n = 0; n < 1000; ++n)
        primes += is_prime(n);
    kx_puts("kestrelix demo: ");
    kx_put_dec(primes);
    kx_puts(" primes below 1000\n");

    int frames = 0;
    I_STAT = ~1u;
    while (frames < DEMO_FRAMES) {
        if (I_STAT & 1u) {
            I_STAT = ~1u;
            ++frames;
        }
    }
    kx_puts("kestrelix demo: ");
    kx_put_dec(frames);
    kx_puts(" frames, goodbye\n");
    return 0;
}
