// Out-of-line addresses of the runtime helpers. Translated code compiled with
// the core calls them inline through core/runtime.h; code that reaches them
// by address (modules loaded at run time, through the services table) or
// through a plain declaration uses the definitions this table makes the
// compiler emit.
#include "core/cpu/runtime.h"

#include "core/cpu/poll_skip.h"
#include "core/cpu/timing/load_overlap.h"
#include "core/mem/access_time.h"
#include "core/mem/io.h"
#include "core/mem/write_buffer.h"
#include "core/run/code_backend.h"

namespace {
// The loads of the table: every caller comes through the one place, which
// tells no load from another, so the slow path gets no site.
template <unsigned W>
uint32_t shared_read(CpuState* cpu, uint32_t a, uint32_t rest) {
    if (__builtin_expect(rt_ram_fast_ok(a, W - 1), 1)) return rt_ram_load<W>(a);
    return rt_read_slow(cpu, a, W, rest);
}
}  // namespace

const RuntimeHelpers rt_helpers = {
    &rt_charge_cycles, &rt_charge_instruction, &shared_read<4>, &shared_read<2>, &shared_read<1>,
    &rt_flush_pending_cycles,
};

// The guest function the dispatcher entered last (its address as called).
uint32_t current_guest_function = 0;
// The guest PC of the store in progress (translated code and the interpreter
// publish it before a store that may reach a device) and the key of the
// function last entered through a dispatch table.
uint32_t last_store_pc = 0;
uint32_t current_func = 0;
// The dispatcher's nesting record and how often the outermost dispatcher
// resumed on a pending return (the modules' dispatcher keeps both).
DispatchNest dispatch_nest = {0, 0};
uint64_t dispatch_return_pending_resumed = 0;

uint32_t rt_read_slow(CpuState* cpu, uint32_t a, uint32_t width, uint32_t rest, const void* site) {
    GuestClock& c = guest_clock;
    const uint32_t held = rt_hold(rest);
    const uint32_t phys = a & 0x1FFFFFFF;
    uint32_t owed = 0;
    // A word read of I_STAT, I_MASK or a DMA controller word through the
    // plain bus callback, with no mode that sees device reads on, goes
    // straight to its controller: the same value, clock and counters. Wait
    // loops poll these, one read per device event.
    const bool irq_port = (phys | 4u) == 0x1F801074u;
    const bool event_port = irq_port || (phys - 0x1F801080u < 0x80u && (phys & 3u) == 0);
    const bool event_direct = event_port && width == 4 && a < 0xC0000000u &&
                              (bus_watch.owners & kBusWatchDeviceReads) == 0 && cpu->read32 == bus_read32;
    if (phys < 0x800000) {
        // The block's cost holds this load's RAM read; it follows the wait.
        const uint64_t now = sched_cycle_counter + c.pending;
        if (!write_buffer_empty()) owed = write_buffer_load_wait(now >= kRamReadWait ? now - kRamReadWait : 0);
    } else {
        // Not RAM: the block's RAM read goes back; when the block's cycles
        // were committed already, it is taken off this region's wait.
        uint32_t refund = kRamReadWait;
        if (c.pending_hold > 0 && c.pending >= refund) {
            c.pending -= refund;
            refund = 0;
        }
        if ((phys & 0x1FFFFC00) != 0x1F800000) {   // the scratchpad sits beside the CPU
            // Wait loops poll I/O ports here: with no store queued and no
            // device waits, nothing is owed.
            if (!write_buffer_empty()) owed = write_buffer_load_wait(sched_cycle_counter + c.pending);
            // The interrupt controller's and the DMA controller's ports
            // (bus_device_wait's first case, asked here).
            if (mmio_wait_enabled())
                owed += irq_port || phys - 0x1F801080u < 0x80u ? kIoPortWait : bus_device_wait(phys, width);
        }
        owed = owed > refund ? owed - refund : 0;
    }
    if (owed) {
        // rt_charge_cycles's work with the block's pending cycles folded in,
        // inline for plain cycles: a wait loop's every poll comes here.
        if (c.ratio == kRatioOne && !c.conservative && journal_mode != JOURNAL_REPLAYING) {
            const uint32_t p = c.pending;
            c.pending = 0;
            c.pending_limit = 0;
            sched_cycle_counter += uint64_t(p) + owed;
            if (!c.in_run && (c.deadline == 0 || sched_cycle_counter >= c.deadline)) sched_run_due_events();
        } else {
            rt_charge_cycles(owed);
        }
    }
    uint32_t v = event_direct ? io_read_event_register(phys)
                 : width == 4 ? cpu->read32(a)
                 : width == 2 ? cpu->read16(a)
                              : cpu->read8(a);
    // A wait loop polling the interrupt or DMA controller.
    if (site && phys - 0x1F801070u < 0x90u && a < 0xC0000000u) poll_skip_after_read(cpu, site, phys, width, held, v);
    rt_release(held);
    return v;
}

void rt_write_slow(CpuState* cpu, uint32_t a, uint32_t v, uint32_t width, uint32_t rest) {
    const uint32_t held = rt_hold(rest);
    // The block's cost holds a RAM write for every store; a store that
    // reaches another region gives it back (the write buffer times those).
    if ((a & 0x1FFFFFFFu) >= 0x800000u || a >= 0xC0000000u) {
        GuestClock& c = guest_clock;
        if (c.pending_hold > 0 && c.pending >= kRamWriteWait) c.pending -= kRamWriteWait;
    }
    if (width == 4)
        cpu->write32(a, v);
    else if (width == 2)
        cpu->write16(a, v);
    else
        cpu->write8(a, v);
    rt_release(held);
}
