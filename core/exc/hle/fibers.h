// Host fibers: execution contexts with their own stacks, all run on the main
// thread one at a time. The LLE scheduler gives every guest thread one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ucontext.h>

struct HostFiber {
    ucontext_t context;
    uint8_t* stack;            // null for the converted main thread
    void (*entry)(void*);
    void* arg;
};

// The calling thread as a fiber (created on the first call).
HostFiber* psx_fiber_convert_thread();
HostFiber* psx_fiber_current();
// A new fiber that runs entry(arg) on a stack of at least 8192 bytes; null
// when allocation fails. entry must never return.
HostFiber* psx_fiber_create(size_t stack_bytes, void (*entry)(void*), void* arg);
void psx_fiber_switch(HostFiber* f);
void psx_fiber_delete(HostFiber* f);
