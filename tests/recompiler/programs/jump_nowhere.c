/* Jumps to the end of the BIOS ROM, where there is no code to run (no
 * translation, and the interpreter does not run the ROM unasked). */
#include "kx_guest.h"

int main(void)
{
    kx_puts("before the jump\n");
    ((void (*)(void))0xBFC7FF00u)();
    kx_puts("after the jump\n");
    return 0;
}
