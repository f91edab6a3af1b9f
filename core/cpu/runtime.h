// Runtime helpers compiled into every translated unit: the per-block cycle
// charge, the per-instruction charge, the guest loads with their inline RAM
// fast path and the flush of collected cycles. They sit on the hottest path
// of the system, so everything here is inline and calls out only at a
// deadline or on the slow path.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/mem/bus.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/inline.h"
#include "core/dma/dma.h"
#include "core/mem/track/journal.h"
#include "core/time/irq.h"
#include "core/neighbours.h"

// The common commit of the clock: fold pending in, then move the counter.
KX_RT_INLINE void rt_commit(uint32_t n) {
    GuestClock& c = guest_clock;
    if (__builtin_expect(c.pending != 0 || c.conservative || journal_mode == JOURNAL_REPLAYING, 0)) {
        sched_commit(n);
        return;
    }
    if (n == 0) return;
    sched_cycle_counter += n;
    if (!c.in_run && (c.deadline == 0 || sched_cycle_counter >= c.deadline)) sched_run_due_events();
}

KX_RT_INLINE void rt_charge_cycles(uint32_t n) {
    GuestClock& c = guest_clock;
    if (__builtin_expect(c.ratio != kRatioOne, 0)) {
        uint64_t t = static_cast<uint64_t>(c.ratio) * n + c.fraction;
        c.fraction = static_cast<uint32_t>(t & 0xFFFF);
        n = static_cast<uint32_t>(t >> 16);
        if (n == 0) return;
    }
    rt_commit(n);
}

// Starts a pending batch: commit at the deadline, at most 64 cycles ahead.
KX_RT_INLINE void rt_pending_limit_start() {
    GuestClock& c = guest_clock;
    if (sched_cycle_counter >= c.deadline)
        c.pending_limit = 1;
    else {
        uint64_t left = c.deadline - sched_cycle_counter;
        c.pending_limit = left < 64 ? static_cast<uint32_t>(left) : 64;
    }
}

inline void rt_charge_instruction() {
    GuestClock& c = guest_clock;
    if (c.ratio == kRatioOne) {
        if (c.conservative || journal_mode == JOURNAL_REPLAYING) {
            sched_add_cycles(1);
            return;
        }
        if (c.in_run) {
            sched_cycle_counter += 1;
            return;
        }
        uint32_t s = c.pending + 1;
        if (c.pending_hold > 0) {
            c.pending = s;
            return;
        }
        if (c.pending == 0) rt_pending_limit_start();
        if (s >= c.pending_limit)
            sched_commit(1);
        else
            c.pending = s;
        return;
    }
    if (!c.batch_profile) {
        rt_charge_cycles(1);
        return;
    }
    uint64_t t = static_cast<uint64_t>(c.ratio) + c.fraction;
    c.fraction = static_cast<uint32_t>(t & 0xFFFF);
    uint32_t n = static_cast<uint32_t>(t >> 16);
    if (n == 0) return;
    if (c.conservative || journal_mode == JOURNAL_REPLAYING || c.in_run) {
        sched_commit(n);
        return;
    }
    uint32_t s = c.pending + n;
    if (c.pending == 0) rt_pending_limit_start();
    if (s < c.pending_limit)
        c.pending = s;
    else
        sched_commit(n);
}

// The clock takes cycles the plain way: no conservative accounting and no
// journal replay, whose commits go through sched_commit.
KX_RT_INLINE bool rt_clock_plain() {
    return !guest_clock.conservative && journal_mode != JOURNAL_REPLAYING;
}

// Commits the collected cycles; inline, since every translated block ends here.
KX_RT_INLINE void rt_flush_pending_cycles() {
    GuestClock& c = guest_clock;
    const uint32_t p = c.pending;
    if (p == 0) return;
    if (__builtin_expect(!rt_clock_plain(), 0)) {
        sched_commit(0);
        return;
    }
    c.pending = 0;
    c.pending_limit = 0;
    sched_cycle_counter += p;
    if (!c.in_run && (c.deadline == 0 || sched_cycle_counter >= c.deadline)) sched_run_due_events();
}

// The charge at the start of a translated block: inside a body the cycles
// are collected and committed at the block's end, so a device reached in
// the middle of the block sees the time of the instruction that reaches it
// (the slow path of the loads hands back the cycles after that one).
// rt_charge_held is its common case alone: the cycles join the body's held
// batch (false: they must be charged the long way, rt_charge_cycles).
KX_RT_INLINE bool rt_charge_held(uint32_t n) {
    GuestClock& c = guest_clock;
    // The sum's carry is the test that the batch does not wrap: one add
    // both tests and forms the new count.
    uint32_t s;
    if (__builtin_expect(c.pending_hold > 0 && c.ratio == kRatioOne && !__builtin_add_overflow(c.pending, n, &s), 1)) {
        c.pending = s;
        return true;
    }
    return false;
}
KX_RT_INLINE void rt_charge_block(uint32_t n) {
    if (__builtin_expect(!rt_charge_held(n), 0)) rt_charge_cycles(n);
}

// The block's cycles for the instructions after the current one (`rest`)
// are held back around a call that reads the clock (a device access off the
// RAM fast path, an interlock, an exception entry), so it sees the
// instruction's own time; rt_release gives them back. Nothing is held when
// no body holds the clock or fewer cycles are pending.
KX_RT_INLINE uint32_t rt_hold(uint32_t rest) {
    GuestClock& c = guest_clock;
    const uint32_t held = c.pending_hold > 0 && rest <= c.pending ? rest : 0;
    c.pending -= held;
    return held;
}
KX_RT_INLINE void rt_release(uint32_t held) { guest_clock.pending += held; }

KX_RT_INLINE void exc_flush_cycles() { rt_flush_pending_cycles(); }

// The host byte of guest address `a`, from its page's entry in bus_pages
// (an entry that is not 0).
KX_RT_INLINE uint8_t* rt_page_host(uintptr_t entry, uint32_t a) {
    return reinterpret_cast<uint8_t*>(entry - 1 + a);
}

// The RAM fast path of loads is taken only when the page is RAM (one lookup
// in bus_pages: rt_ram_addr_ok) and nothing needs to see the access (a DMA
// transfer in progress raises kBusWatchDma with its depth). An access
// aligned to its width never leaves its page; an unaligned one that would
// takes the full path (the next page may be another mirror or not RAM).
KX_RT_INLINE bool rt_ram_addr_ok(uint32_t a, uint32_t bound) {
    return bus_pages.load[a >> 12] != 0 && ((a & bound) == 0 || (a & 0xFFFu) <= 0xFFFu - bound);
}
KX_RT_INLINE bool rt_ram_fast_ok(uint32_t a, uint32_t bound) {
    return (bus_watch.owners & kBusWatchLoads) == 0 && rt_ram_addr_ok(a, bound);
}

// The W-byte load the fast path makes at host byte `p`.
template <unsigned W>
KX_RT_INLINE uint32_t rt_get_host(const uint8_t* p) {
    if constexpr (W == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else if constexpr (W == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        return *p;
    }
}
// The W-byte RAM read at `a`, whose address passed rt_ram_fast_ok.
template <unsigned W>
KX_RT_INLINE uint32_t rt_ram_load(uint32_t a) {
    return rt_get_host<W>(rt_page_host(bus_pages.load[a >> 12], a));
}

// A load off the RAM fast path: the wait for queued stores and the region's
// wait, then the bus callback. The block's cost already holds a RAM read
// for every load; a load that reaches another region gives it back.
// `rest` is the number of the block's cycles charged for the instructions
// after this load; they are held back while the access runs. `site` is the
// place in translated code the load returns to (one per load instruction),
// which lets a wait loop polling an event register be recognised
// (core/cpu/poll_skip.h); null where callers share one place.
uint32_t rt_read_slow(CpuState* cpu, uint32_t a, uint32_t width, uint32_t rest, const void* site = nullptr);
// The inline loads' way to it: marked cold, so the compiler lays the fast
// path out straight and moves the call out of the way. Never inlined, so
// its return address is its caller's load, and the loads are forced
// inline in every unit (KX_RT_ALWAYS_INLINE).
[[gnu::cold, gnu::noinline]] inline uint32_t rt_read_cold(CpuState* cpu, uint32_t a, uint32_t width, uint32_t rest) {
    return rt_read_slow(cpu, a, width, rest, __builtin_return_address(0));
}

KX_RT_ALWAYS_INLINE uint32_t rt_read32(CpuState* cpu, uint32_t a, uint32_t rest = 0) {
    if (__builtin_expect(rt_ram_fast_ok(a, 3), 1)) return rt_ram_load<4>(a);
    return rt_read_cold(cpu, a, 4, rest);
}

KX_RT_ALWAYS_INLINE uint32_t rt_read16(CpuState* cpu, uint32_t a, uint32_t rest = 0) {
    if (__builtin_expect(rt_ram_fast_ok(a, 1), 1)) return rt_ram_load<2>(a);
    return rt_read_cold(cpu, a, 2, rest);
}

KX_RT_ALWAYS_INLINE uint32_t rt_read8(CpuState* cpu, uint32_t a, uint32_t rest = 0) {
    if (__builtin_expect(rt_ram_fast_ok(a, 0), 1)) return rt_ram_load<1>(a);
    return rt_read_cold(cpu, a, 1, rest);
}

// The store the fast path makes at host byte `p`, uncounted.
template <unsigned W>
KX_RT_INLINE void rt_put_host(uint8_t* p, uint32_t v) {
    if constexpr (W == 4) std::memcpy(p, &v, 4);
    if constexpr (W == 2) {
        const uint16_t h = static_cast<uint16_t>(v);
        std::memcpy(p, &h, 2);
    }
    if constexpr (W == 1) *p = static_cast<uint8_t>(v);
}
// The same counted (once, for both the store count and the raw writes), as
// the bus counts its stores.
template <unsigned W>
KX_RT_INLINE void rt_put_ram(uint8_t* p, uint32_t v) {
    ++bus_ram_fast_stores;
    rt_put_host<W>(p, v);
}
// Nothing watches stores and the cache is not isolated (SR.IsC of the
// record the code runs on, the one the interrupt controller reads).
KX_RT_INLINE bool rt_store_unwatched(const CpuState* cpu) {
    return bus_watch_quiet() && (cpu->cop0[COP0_SR] & 0x10000u) == 0;
}
// A guest store of W bytes straight into RAM, when the store is unwatched
// and the page holds nothing whose stores are tracked; false when the store
// must go through the CPU record's callback. Stores are aligned to their
// width, so they stay in their page.
template <unsigned W>
KX_RT_INLINE bool rt_store_ram(const CpuState* cpu, uint32_t a, uint32_t v) {
    const uintptr_t e = bus_pages.store[a >> 12];
    if (__builtin_expect(e == 0 || !rt_store_unwatched(cpu), 0)) return false;
    rt_put_ram<W>(rt_page_host(e, a), v);
    return true;
}

// A store off the RAM fast path: the bus callback, with the cycles of the
// block's instructions after the store (`rest`) held back, so the device
// sees the store's own time.
void rt_write_slow(CpuState* cpu, uint32_t a, uint32_t v, uint32_t width, uint32_t rest);

KX_RT_INLINE void rt_write32(CpuState* cpu, uint32_t a, uint32_t v, uint32_t rest = 0) {
    if (__builtin_expect(!rt_store_ram<4>(cpu, a, v), 0)) rt_write_slow(cpu, a, v, 4, rest);
}
KX_RT_INLINE void rt_write16(CpuState* cpu, uint32_t a, uint32_t v, uint32_t rest = 0) {
    if (__builtin_expect(!rt_store_ram<2>(cpu, a, v), 0)) rt_write_slow(cpu, a, v, 2, rest);
}
KX_RT_INLINE void rt_write8(CpuState* cpu, uint32_t a, uint32_t v, uint32_t rest = 0) {
    if (__builtin_expect(!rt_store_ram<1>(cpu, a, v), 0)) rt_write_slow(cpu, a, v, 1, rest);
}

// The helpers' addresses, for callers that cannot inline them.
struct RuntimeHelpers {
    void (*charge_cycles)(uint32_t);
    void (*charge_instruction)();
    uint32_t (*read32)(CpuState*, uint32_t, uint32_t);
    uint32_t (*read16)(CpuState*, uint32_t, uint32_t);
    uint32_t (*read8)(CpuState*, uint32_t, uint32_t);
    void (*flush_pending_cycles)();
};
extern const RuntimeHelpers rt_helpers;
