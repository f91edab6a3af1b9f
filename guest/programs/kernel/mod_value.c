/* Prints a word of its own data that a mod package may patch in RAM before
 * the program's entry runs. The word follows a marker so that a test finds
 * its address in the executable. */
#include "kx_guest.h"

volatile u32 mod_value[2] = {0x4B584D56u, 0x11223344u};

int main(void)
{
    kx_puts("mod value ");
    kx_put_hex(mod_value[1]);
    kx_puts("\n");
    return 0;
}
