/* The entry points of the libraries late_functions.h lists, each a jump
 * through a slot. A slot starts at a stub that loads its library on the
 * first call through any of the library's functions (late_loader.cpp) and
 * then holds the function's address in the library. x86-64 System V, GNU
 * as or clang's assembler through the C preprocessor; the same scheme as
 * host/sdl/sdl_trampolines.S. */

/* The slots, one array in the list's order (late_loader.cpp indexes it). */
        .data
        .balign 8
        .globl  kx_late_slots
        .hidden kx_late_slots
kx_late_slots:
#define KX_LATE_LIBRARY(id, soname)
#define KX_LATE_FUNCTION(id, name) kx_late_slot_##name: .quad kx_late_stub_##name;
#include "host/late/late_functions.h"
#undef KX_LATE_FUNCTION

        .text
/* The entry points: one indirect jump each, so the caller's arguments,
 * stack and return address reach the function untouched. */
#define KX_LATE_FUNCTION(id, name)                                             \
        .globl name; .type name, @function; .balign 16;                        \
name:   jmp *kx_late_slot_##name(%rip);                                        \
        .size name, . - name;                                                  \
kx_late_stub_##name: leaq kx_late_slot_##name(%rip), %r11; jmp kx_late_load;
#include "host/late/late_functions.h"
#undef KX_LATE_FUNCTION
#undef KX_LATE_LIBRARY

/* The first call: %r11 holds its slot (load_on_first_call.inc). */
#include "host/late/load_on_first_call.inc"
        kx_load_on_first_call kx_late_load, kx_late_resolve

        .section .note.GNU-stack, "", @progbits
