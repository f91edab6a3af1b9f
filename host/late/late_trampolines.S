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

/* The first call: %r11 holds its slot. Every argument register is kept
 * across the loader (rax carries the vector register count of a variadic
 * call), which runs on a 16-byte aligned stack and returns the function's
 * address; the call then goes on there with the caller's own frame. */
        .type kx_late_load, @function
kx_late_load:
        .cfi_startproc
        pushq   %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        subq    $192, %rsp
        andq    $-16, %rsp
        movq    %rdi, 0(%rsp)
        movq    %rsi, 8(%rsp)
        movq    %rdx, 16(%rsp)
        movq    %rcx, 24(%rsp)
        movq    %r8, 32(%rsp)
        movq    %r9, 40(%rsp)
        movq    %rax, 48(%rsp)
        movq    %r10, 56(%rsp)
        movaps  %xmm0, 64(%rsp)
        movaps  %xmm1, 80(%rsp)
        movaps  %xmm2, 96(%rsp)
        movaps  %xmm3, 112(%rsp)
        movaps  %xmm4, 128(%rsp)
        movaps  %xmm5, 144(%rsp)
        movaps  %xmm6, 160(%rsp)
        movaps  %xmm7, 176(%rsp)
        movq    %r11, %rdi
        call    kx_late_resolve@PLT
        movq    %rax, %r11
        movq    0(%rsp), %rdi
        movq    8(%rsp), %rsi
        movq    16(%rsp), %rdx
        movq    24(%rsp), %rcx
        movq    32(%rsp), %r8
        movq    40(%rsp), %r9
        movq    48(%rsp), %rax
        movq    56(%rsp), %r10
        movaps  64(%rsp), %xmm0
        movaps  80(%rsp), %xmm1
        movaps  96(%rsp), %xmm2
        movaps  112(%rsp), %xmm3
        movaps  128(%rsp), %xmm4
        movaps  144(%rsp), %xmm5
        movaps  160(%rsp), %xmm6
        movaps  176(%rsp), %xmm7
        movq    %rbp, %rsp
        popq    %rbp
        .cfi_def_cfa %rsp, 8
        jmp     *%r11
        .cfi_endproc
        .size kx_late_load, . - kx_late_load

        .section .note.GNU-stack, "", @progbits
