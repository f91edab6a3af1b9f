/* The SDL2 entry points the program links, each a jump through a slot. A
 * slot starts at a stub that loads libSDL2 on the first call through any of
 * them (sdl_loader.cpp) and then holds the function's address in the
 * library; a slot of a call answered without the library (an idle function
 * of sdl_loader.cpp) starts there instead. x86-64 System V, GNU as or
 * clang's assembler through the C preprocessor. */

/* The slots, in the list's order (sdl_loader.cpp indexes them by it). */
        .data
        .balign 8
        .globl  kx_sdl_slots
        .hidden kx_sdl_slots
kx_sdl_slots:
#define KX_SDL_FUNCTION(name) kx_sdl_slot_##name: .quad kx_sdl_stub_##name;
#define KX_SDL_FUNCTION_IDLE(name) kx_sdl_slot_##name: .quad kx_sdl_idle_##name;
#include "host/sdl/sdl_functions.h"
#undef KX_SDL_FUNCTION
#undef KX_SDL_FUNCTION_IDLE

        .text
/* The entry points: one indirect jump each, so the caller's arguments,
 * stack and return address reach the function untouched. */
#define KX_SDL_ENTRY(name)                                                     \
        .globl name; .type name, @function; .balign 16;                        \
name:   jmp *kx_sdl_slot_##name(%rip);                                         \
        .size name, . - name;
#define KX_SDL_FUNCTION(name) KX_SDL_ENTRY(name)                               \
kx_sdl_stub_##name: leaq kx_sdl_slot_##name(%rip), %r11; jmp kx_sdl_load;
#define KX_SDL_FUNCTION_IDLE(name) KX_SDL_ENTRY(name)
#include "host/sdl/sdl_functions.h"

/* The first call: %r11 holds its slot (load_on_first_call.inc). */
#include "host/late/load_on_first_call.inc"
        kx_load_on_first_call kx_sdl_load, kx_sdl_resolve

        .section .note.GNU-stack, "", @progbits
