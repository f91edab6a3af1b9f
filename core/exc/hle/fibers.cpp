/*
 * Gives guest threads host stacks of their own through the ucontext calls. Two pointers carry the
 * state: the fiber made from the calling thread and the one running now. A switch saves the
 * running context in the old record and loads the new one, converting the calling thread first if
 * nobody has done so.
 */
#include "core/exc/hle/fibers.h"

#include <cstdlib>
#include <cstring>

#include "core/neighbours.h"

namespace {
HostFiber* main_fiber = nullptr;
HostFiber* current_fiber = nullptr;

// makecontext passes int arguments: the record's address arrives in halves.
void fiber_trampoline(unsigned lo, unsigned hi) {
    auto* f = reinterpret_cast<HostFiber*>((static_cast<uintptr_t>(hi) << 32) | lo);
    f->entry(f->arg);
    std::abort();
}
// The context capture returns once here (the fiber never resumes into it).
__attribute__((noinline)) int capture(HostFiber* f) { return getcontext(&f->context); }
}  // namespace

HostFiber* psx_fiber_convert_thread() {
    if (main_fiber) return main_fiber;
    main_fiber = static_cast<HostFiber*>(std::calloc(1, sizeof(HostFiber)));
    if (!main_fiber) return nullptr;
    current_fiber = main_fiber;
    return main_fiber;
}

HostFiber* psx_fiber_current() { return current_fiber; }

HostFiber* psx_fiber_create(size_t stack_bytes, void (*entry)(void*), void* arg) {
    if (stack_bytes < 8192) stack_bytes = 8192;
    auto* f = static_cast<HostFiber*>(std::calloc(1, sizeof(HostFiber)));
    if (!f) return nullptr;
    f->stack = static_cast<uint8_t*>(std::malloc(stack_bytes));
    if (!f->stack || capture(f) != 0) {
        // Both failures end here: free accepts the null stack left by a failed malloc.
        std::free(f->stack);
        std::free(f);
        return nullptr;
    }
    f->entry = entry;
    f->arg = arg;
    f->context.uc_stack.ss_sp = f->stack;
    f->context.uc_stack.ss_size = stack_bytes;
    f->context.uc_link = nullptr;
    const uintptr_t p = reinterpret_cast<uintptr_t>(f);
    makecontext(&f->context, reinterpret_cast<void (*)()>(fiber_trampoline), 2,
                static_cast<unsigned>(p & 0xFFFFFFFFu), static_cast<unsigned>(p >> 32));
    return f;
}

void psx_fiber_switch(HostFiber* f) {
    if (!f || f == current_fiber) return;
    if (!current_fiber && !psx_fiber_convert_thread()) return;
    HostFiber* old = current_fiber;
    // Set before the swap, because the lines after swapcontext run only when some fiber switches
    // back to the old one.
    current_fiber = f;
    // Each host stack carries its own dispatchers: their record comes back
    // with it.
    const DispatchNest nest = dispatch_nest;
    swapcontext(&old->context, &f->context);
    dispatch_nest = nest;
}

void psx_fiber_delete(HostFiber* f) {
    if (!f) return;
    // The stack goes too, so f must not be the running fiber.
    std::free(f->stack);
    std::free(f);
}
