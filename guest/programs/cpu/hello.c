/* The smallest guest program: prints a line through the BIOS and exits. */
#include "kx_guest.h"

static const char greeting[] = "hello from the guest\n";
static int counter; /* BSS: cleared by the start-up code */

int main(void)
{
    kx_puts(greeting);
    for (int i = 0; i < 10; ++i)
        counter += i;
    kx_puts("sum=");
    kx_put_dec(counter);
    kx_putchar('\n');
    return 0;
}
