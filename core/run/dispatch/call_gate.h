// The words a call between translated bodies tests on its plain path, laid
// side by side so that one load answers for several of them. Each keeps
// its name for the code that reads and writes it (a reference to its field,
// which compiles to the field's own address), and the pointers handed to
// separately built modules point at the fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/inline.h"

// The armed word and the pending-return flag make one aligned 8-byte word
// (the flag in the upper half): a test of a mask of armed bits and of the
// flag is one 64-bit test (call_gate_clear). Neither is written on the
// plain path of a call, so the wide load seldom comes close enough behind
// a narrower store to the same bytes to wait for it.
struct alignas(16) CallGate {
    uint32_t armed;            // call_path_armed
    uint32_t return_pending;   // dispatch_return_pending
    int32_t depth;             // dispatch_depth
};
static_assert(offsetof(CallGate, armed) == 0 && offsetof(CallGate, return_pending) == 4);
extern CallGate call_gate;

// The features and states on the path of every guest call that stay off
// unless someone arms them (the kCallArm bits, core/run/dispatch/call_hook.h).
inline constexpr uint32_t& call_path_armed = call_gate.armed;
// A nested dispatcher must unwind to the outermost one.
inline constexpr uint32_t& dispatch_return_pending = call_gate.return_pending;
// Nesting of dispatcher calls; 0 after a jump into the run loop.
inline constexpr int32_t& dispatch_depth = call_gate.depth;

// Nothing in `mask` armed and no return pending. The mask goes in as a
// sign-extended 32-bit immediate, which also covers the armed word's bit
// 31; no feature takes that bit (call_hook.h asserts it).
KX_RT_INLINE bool call_gate_clear(uint32_t mask) {
    uint64_t w;
    __builtin_memcpy(&w, &call_gate, sizeof w);
    return (w & (0xFFFFFFFF80000000ull | mask)) == 0;
}
