/* Returns 3 from main: the BIOS's exit code, and so the status of the
 * process that ran it. */
#include "kx_guest.h"

int main(void)
{
    kx_puts("leaving with 3\n");
    return 3;
}
