/* Host side of the guest programs' console helpers, for the native build
 * that the translated run is compared with. */
#include <stdio.h>
#include <stdlib.h>

void kx_putchar(int c) { putchar(c & 0xFF); }
void kx_puts(const char *s) { fputs(s, stdout); }
void kx_put_hex(unsigned int v) { printf("%08x", v); }
void kx_put_dec(int v) { printf("%d", v); }
void kx_exit(int code) { exit(code); }
