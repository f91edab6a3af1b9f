/* Guest-side helpers for test and demo programs: console output and exit
 * through the BIOS's A0 calls, plus the memory and string helpers the
 * compiler may call on its own. */
#ifndef KX_GUEST_H
#define KX_GUEST_H

typedef unsigned int u32;
typedef signed int s32;
typedef unsigned short u16;
typedef signed short s16;
typedef unsigned char u8;
typedef signed char s8;
typedef unsigned int size_t;

void kx_putchar(int c);
void kx_puts(const char *s);          /* no newline added */
void kx_put_hex(u32 v);               /* eight lower-case hex digits */
void kx_put_dec(s32 v);
void kx_exit(int code) __attribute__((noreturn));

void *memcpy(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
void *memmove(void *dst, const void *src, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);

#endif
