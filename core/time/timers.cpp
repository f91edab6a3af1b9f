#include "core/time/timers.h"

#include <cstring>

#include "core/time/irq.h"
#include "core/neighbours.h"
#include "core/time/vblank.h"

RootCounter root_counters[3];

namespace {
enum : uint32_t {
    MODE_SYNC_ENABLE = 1u << 0,
    MODE_RESET_AT_TARGET = 1u << 3,
    MODE_IRQ_AT_TARGET = 1u << 4,
    MODE_IRQ_AT_WRAP = 1u << 5,
    MODE_REPEAT = 1u << 6,
    MODE_TOGGLE = 1u << 7,
    MODE_SOURCE = 1u << 8,
    MODE_SOURCE_DIV8 = 1u << 9,
    MODE_NO_REQUEST = 1u << 10,
    MODE_TARGET_REACHED = 1u << 11,
    MODE_WRAP_REACHED = 1u << 12,
};

bool stopped_by_sync(uint32_t n) {
    const RootCounter& t = root_counters[n];
    if (n != 2 || !(t.mode & MODE_SYNC_ENABLE)) return false;
    uint32_t sync = (t.mode >> 1) & 3;
    return sync == 0 || sync == 3;
}

uint32_t line_cycles() { return video_timing.line_cycles ? video_timing.line_cycles : 1; }

// The dot clock runs off the GPU's video clock (11/7 of the CPU clock)
// divided by the dots of the current horizontal resolution: 10 video cycles
// a dot at 256 pixels, 8 at 320, 7 at 368, 5 at 512 and 4 at 640. Counter
// 0's prescaler on that source counts in elevenths of a CPU cycle.
inline constexpr uint32_t kDotRestScale = 11;
inline constexpr uint32_t kDotPeriodLimit = 10 * 7;

bool dot_clock_source(uint32_t n, uint32_t mode) { return n == 0 && (mode & MODE_SOURCE); }

uint32_t dot_period() {
    int hres1 = 0, hres2 = 0;
    gpu_display_ranges(nullptr, nullptr, nullptr, nullptr, &hres1, &hres2);
    static constexpr uint32_t kVideoCyclesPerDot[4] = {10, 8, 5, 4};
    return (hres2 & 1 ? 7 : kVideoCyclesPerDot[hres1 & 3]) * 7;
}

// Prescaler units per tick of a counter's clock source (CPU cycles, or
// elevenths of one on the dot clock) and prescaler units per CPU cycle.
uint32_t divider(uint32_t n) {
    const RootCounter& t = root_counters[n];
    if (dot_clock_source(n, t.mode)) return dot_period();
    if (n == 1 && (t.mode & MODE_SOURCE)) return line_cycles();
    if (n == 2 && (t.mode & MODE_SOURCE_DIV8)) return 8;
    return 1;
}
uint32_t rest_scale(uint32_t n) { return dot_clock_source(n, root_counters[n].mode) ? kDotRestScale : 1; }

// The largest prescaler rest a snapshot may carry for a counter in a mode.
uint32_t divider_limit_for_restore(int n, uint32_t mode) {
    if (dot_clock_source(n, mode)) return kDotPeriodLimit;
    if (n == 1 && (mode & MODE_SOURCE)) return kPalLineCycles;
    if (n == 2 && (mode & MODE_SOURCE_DIV8)) return 8;
    return 1;
}

void raise_counter_irq(uint32_t n) {
    RootCounter& t = root_counters[n];
    if (!(t.mode & MODE_REPEAT) && t.oneshot_latch) return;
    t.oneshot_latch = 1;
    ++t.irq_count;
    if (t.mode & MODE_TOGGLE) {
        t.toggle_state ^= 1;
        if (t.toggle_state) {
            t.mode &= ~MODE_NO_REQUEST;
            irq_raise(IRQ_TIMER0 + n, n);
        } else {
            t.mode |= MODE_NO_REQUEST;
        }
    } else {
        t.mode &= ~MODE_NO_REQUEST;
        irq_raise(IRQ_TIMER0 + n, n);
        t.mode |= MODE_NO_REQUEST;
    }
    event_ring_record(EV_DEQ, 24 + n, t.count);
}

void timer_count(uint32_t n, uint64_t ticks) {
    RootCounter& t = root_counters[n];
    while (ticks > 0) {
        if (t.hold > 0) {
            uint64_t h = ticks < t.hold ? ticks : t.hold;
            t.count = 0;
            t.hold = static_cast<uint8_t>(t.hold - h);
            ticks -= h;
            continue;
        }
        uint32_t dt = static_cast<uint16_t>(t.target - t.count);
        if (dt == 0) dt = 0x10000;
        uint32_t dw = 0x10000u - t.count;
        uint64_t d = ticks;
        if (dt < d) d = dt;
        if (dw < d) d = dw;
        uint32_t next = t.count + static_cast<uint32_t>(d);
        ticks -= d;
        t.count = static_cast<uint16_t>(next);
        if (d == dt) {
            t.mode |= MODE_TARGET_REACHED;
            if (t.mode & MODE_IRQ_AT_TARGET) raise_counter_irq(n);
            if (t.mode & MODE_RESET_AT_TARGET) {
                if (n == 2 && !(t.mode & MODE_SOURCE_DIV8) && t.target != 0)
                    t.hold = 2;  // holds the target for one tick, then reads 0 for two
                else
                    t.count = 0;
            }
        }
        if (next >= 0x10000) {
            t.mode |= MODE_WRAP_REACHED;
            if (t.mode & MODE_IRQ_AT_WRAP) raise_counter_irq(n);
        }
    }
}
}  // namespace

uint32_t timer_read(uint32_t address) {
    if (address < 0x1F801100 || address > 0x1F80112F) return 0;
    uint32_t n = (address - 0x1F801100) >> 4;
    RootCounter& t = root_counters[n];
    switch (address & 0xF) {
        case 0x0:
            return t.count;
        case 0x4: {
            uint32_t v = t.mode;
            t.mode &= ~(MODE_TARGET_REACHED | MODE_WRAP_REACHED);
            return v;
        }
        case 0x8:
            return t.target;
        default:
            return 0;
    }
}

void timer_write(uint32_t address, uint32_t value) {
    if (address < 0x1F801100 || address > 0x1F80112F) return;
    uint32_t n = (address - 0x1F801100) >> 4;
    RootCounter& t = root_counters[n];
    switch (address & 0xF) {
        case 0x0:
            t.count = static_cast<uint16_t>(value);
            t.hold = 0;
            break;
        case 0x4:
            t.mode = (value & 0x3FF) | MODE_NO_REQUEST;
            t.count = 0;
            t.toggle_state = 0;
            t.oneshot_latch = 0;
            t.hold = 0;
            t.prescale_rest = 0;
            event_ring_record(EV_ENQ, 24 + n, t.target);
            break;
        case 0x8:
            t.target = static_cast<uint16_t>(value);
            break;
        default:
            break;
    }
}

void timer_advance(uint32_t c) {
    if (c == 0) return;
    for (uint32_t n = 0; n < 3; ++n) {
        if (stopped_by_sync(n)) continue;
        RootCounter& t = root_counters[n];
        uint32_t div = divider(n);
        uint64_t ticks;
        if (div == 1) {
            ticks = c;
        } else {
            uint64_t total = static_cast<uint64_t>(t.prescale_rest) + static_cast<uint64_t>(c) * rest_scale(n);
            ticks = total / div;
            t.prescale_rest = static_cast<uint32_t>(total % div);
        }
        if (ticks) timer_count(n, ticks);
    }
}

uint32_t timer_next_event(uint32_t irq_mask) {
    uint64_t best = 0xFFFFFFFFu;
    for (uint32_t n = 0; n < 3; ++n) {
        if (!(irq_mask & (1u << (IRQ_TIMER0 + n)))) continue;
        const RootCounter& t = root_counters[n];
        if (stopped_by_sync(n)) continue;
        if (!(t.mode & MODE_REPEAT) && t.oneshot_latch) continue;
        if (!(t.mode & (MODE_IRQ_AT_TARGET | MODE_IRQ_AT_WRAP))) continue;
        uint32_t dt = static_cast<uint16_t>(t.target - t.count);
        if (dt == 0) dt = 0x10000;
        uint32_t dw = 0x10000u - t.count;
        uint64_t g = 0xFFFFFFFFFFull;
        if (t.mode & MODE_IRQ_AT_TARGET) g = t.hold > 0 ? static_cast<uint64_t>(t.target) + t.hold : dt;
        if (t.mode & MODE_IRQ_AT_WRAP) {
            if (t.mode & MODE_RESET_AT_TARGET) {
                if (t.hold == 0 && dt >= dw && dw < g) g = dw;
            } else if (dw < g) {
                g = dw;
            }
        }
        uint64_t units = g * divider(n);
        units = units > t.prescale_rest ? units - t.prescale_rest : 0;
        uint32_t scale = rest_scale(n);
        uint64_t cycles = (units + scale - 1) / scale;
        if (cycles < best) best = cycles;
    }
    return best > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(best);
}

void timers_reset() { std::memset(root_counters, 0, sizeof root_counters); }

void timers_get(uint32_t index, uint32_t* count, uint32_t* target, uint32_t* mode, uint64_t* irq_count) {
    if (index > 2) return;
    const RootCounter& t = root_counters[index];
    if (count) *count = t.count;
    if (target) *target = t.target;
    if (mode) *mode = t.mode;
    if (irq_count) *irq_count = t.irq_count;
}

void timers_state_save(TimersSnapshot* out) {
    if (!out) return;
    for (int n = 0; n < 3; ++n) {
        const RootCounter& t = root_counters[n];
        out->counts[n] = t.count;
        out->modes[n] = (t.mode & 0x1FFF) | ((t.oneshot_latch ? 1u : 0u) << 16) |
                        (static_cast<uint32_t>(t.hold & 3) << 17);
        out->targets[n] = t.target;
        out->toggles[n] = t.toggle_state;
        out->rests[n] = t.prescale_rest;
    }
}

// A snapshot is checked whole before any counter changes.
bool timers_state_restore(const TimersSnapshot* in) {
    if (!in) return false;
    for (int n = 0; n < 3; ++n) {
        if (in->toggles[n] > 1 || ((in->modes[n] >> 17) & 3) > 2) return false;
        if (in->rests[n] >= divider_limit_for_restore(n, in->modes[n])) return false;
    }
    for (int n = 0; n < 3; ++n) {
        RootCounter& t = root_counters[n];
        t.count = in->counts[n];
        t.mode = in->modes[n] & 0x1FFF;
        t.oneshot_latch = (in->modes[n] >> 16) & 1;
        t.hold = static_cast<uint8_t>((in->modes[n] >> 17) & 3);
        t.target = in->targets[n];
        t.toggle_state = in->toggles[n];
        t.prescale_rest = in->rests[n];
    }
    return true;
}
