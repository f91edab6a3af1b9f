#include "core/time/timers.h"

#include <algorithm>
#include <cstring>

#include "core/hooks/debug_hooks.h"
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

// Blanking, counted in beam units from the VBlank interrupt (see vblank.h):
// every line ends in its horizontal blank (the part of the line's 3413 NTSC
// or 3406 PAL video cycles after the 2560 of the display area), and the
// first lines of the frame, those before the 240 (NTSC) or 288 (PAL)
// displayed ones, are the vertical blank. Counter 0 synchronises with
// HBlank, counter 1 with VBlank.
uint64_t line_units() { return video_line_units(); }
uint64_t frame_units() { return video_frame_units(); }
constexpr uint64_t kHblankStart = uint64_t{kLineDisplayVideoCycles} * kUnitsPerVideoCycle;
uint64_t vblank_end() { return uint64_t{video_blank_lines()} * line_units(); }
bool in_hblank(uint64_t u) { return u % line_units() >= kHblankStart; }
bool in_blank(uint32_t n, uint64_t u) { return n == 0 ? in_hblank(u) : u < vblank_end(); }
// The first HBlank start after position u; the lines of the next frame
// continue the same grid, as a frame is whole lines.
uint64_t next_hblank_start(uint64_t u) {
    const uint64_t l = line_units();
    uint64_t hs = u / l * l + kHblankStart;
    return hs > u ? hs : hs + l;
}
// Whole cycles from position u until the beam has reached position b > u.
uint64_t cycles_until(uint64_t u, uint64_t b) {
    const uint32_t per_cycle = video_units_per_cycle();
    return (b - u + per_cycle - 1) / per_cycle;
}
// The next position after u where a blank boundary changes how counter n runs.
uint64_t next_boundary(uint32_t n, uint64_t u) {
    uint64_t b = frame_units();   // the VBlank start
    if (n == 0 || (root_counters[1].mode & MODE_SOURCE)) {
        const uint64_t line_end = (u / line_units() + 1) * line_units();
        b = std::min({b, line_end, next_hblank_start(u)});
    }
    if (n == 1 && u < vblank_end()) b = std::min(b, vblank_end());
    return b;
}

bool synced(uint32_t n) {
    const RootCounter& t = root_counters[n];
    return n < 2 && (t.mode & MODE_SYNC_ENABLE) && !t.sync_released;
}
// Counters 0 and 1 that follow the video timing: synchronised with their
// blank, or counter 1 counting HBlanks.
bool line_bound(uint32_t n) { return synced(n) || (n == 1 && (root_counters[1].mode & MODE_SOURCE)); }

// Sync modes of counters 0 and 1: 0 pauses during the blank, 1 resets at
// each blank start, 2 resets there and counts only during the blank, 3
// waits for one blank start and then runs free.
bool counting(uint32_t n, bool blank) {
    if (!synced(n)) return true;
    switch ((root_counters[n].mode >> 1) & 3) {
        case 0: return !blank;
        case 1: return true;
        case 2: return blank;
        default: return false;
    }
}

// The dot clock runs off the GPU's video clock divided by the dots of the
// current horizontal resolution: 10 video cycles a dot at 256 pixels, 8 at
// 320, 7 at 368, 5 at 512 and 4 at 640. Counter 0's prescaler on that
// source counts in beam units (vblank.h), a video cycle's worth of which is
// the same on both standards.
inline constexpr uint32_t kDotPeriodLimit = 10 * kUnitsPerVideoCycle;

bool dot_clock_source(uint32_t n, uint32_t mode) { return n == 0 && (mode & MODE_SOURCE); }

uint32_t dot_period() {
    int hres1 = 0, hres2 = 0;
    gpu_display_ranges(nullptr, nullptr, nullptr, nullptr, &hres1, &hres2);
    static constexpr uint32_t kVideoCyclesPerDot[4] = {10, 8, 5, 4};
    return (hres2 & 1 ? 7 : kVideoCyclesPerDot[hres1 & 3]) * kUnitsPerVideoCycle;
}

// Prescaler units per tick of a counter's clock source (CPU cycles, or
// beam units on the dot clock) and prescaler units per CPU cycle.
uint32_t divider(uint32_t n) {
    const RootCounter& t = root_counters[n];
    if (dot_clock_source(n, t.mode)) return dot_period();
    if (n == 1 && (t.mode & MODE_SOURCE)) return line_cycles();
    if (n == 2 && (t.mode & MODE_SOURCE_DIV8)) return 8;
    return 1;
}
uint32_t rest_scale(uint32_t n) { return dot_clock_source(n, root_counters[n].mode) ? video_units_per_cycle() : 1; }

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
    machine_event_record(EV_DEQ, 24 + n, t.count);
}

// The common step: no hold, and neither the target nor the wrap reached.
// False, with nothing changed, when the step needs timer_count's loop.
inline bool quiet_for(const RootCounter& t, uint64_t ticks) {
    return t.hold == 0 && ticks < static_cast<uint32_t>(0x10000u - t.count) &&
           (static_cast<uint16_t>(t.target - t.count) == 0 || ticks < static_cast<uint16_t>(t.target - t.count));
}
inline bool count_quietly(RootCounter& t, uint64_t ticks) {
    if (quiet_for(t, ticks)) {
        t.count = static_cast<uint16_t>(t.count + ticks);
        return true;
    }
    return false;
}

void timer_count(uint32_t n, uint64_t ticks) {
    RootCounter& t = root_counters[n];
    if (count_quietly(t, ticks)) return;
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

uint32_t timer_peek(uint32_t address) {
    if (address < 0x1F801100 || address > 0x1F80112F) return 0;
    const RootCounter& t = root_counters[(address - 0x1F801100) >> 4];
    switch (address & 0xF) {
        case 0x0:
            return t.count;
        case 0x4:
            return t.mode;
        case 0x8:
            return t.target;
        default:
            return 0;
    }
}

uint32_t timer_read(uint32_t address) {
    const uint32_t v = timer_peek(address);
    // Reading the mode register clears the two reached flags.
    if (address >= 0x1F801100 && address <= 0x1F80112F && (address & 0xF) == 0x4)
        root_counters[(address - 0x1F801100) >> 4].mode &= ~(MODE_TARGET_REACHED | MODE_WRAP_REACHED);
    return v;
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
            t.sync_released = 0;
            t.prescale_rest = 0;
            machine_event_record(EV_ENQ, 24 + n, t.target);
            break;
        case 0x8:
            t.target = static_cast<uint16_t>(value);
            break;
        default:
            break;
    }
}

namespace {
// c cycles of counter n's clock (HBlanks of counter 1 are counted at their
// starts instead).
void run_clock(uint32_t n, uint32_t c) {
    RootCounter& t = root_counters[n];
    if (n == 1 && (t.mode & MODE_SOURCE)) return;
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

// A counter that follows the video timing, stepped from blank boundary to
// blank boundary.
void advance_line_bound(uint32_t n, uint32_t c) {
    uint64_t u = video_frame_position();
    while (c > 0) {
        const uint64_t b = next_boundary(n, u);
        const uint64_t d = cycles_until(u, b);
        const uint32_t s = d < c ? static_cast<uint32_t>(d) : c;
        if (counting(n, in_blank(n, u))) run_clock(n, s);
        c -= s;
        u += uint64_t{s} * video_units_per_cycle();
        if (s != d) break;
        // The beam has passed b.
        const bool frame_starts = b == frame_units();
        if (frame_starts) u -= frame_units();
        const bool hblank_starts = !frame_starts && b % line_units() == kHblankStart;
        RootCounter& t = root_counters[n];
        const bool blank_starts = n == 0 ? hblank_starts : frame_starts;
        if (n == 1 && hblank_starts && (t.mode & MODE_SOURCE) && counting(n, in_blank(n, b))) timer_count(n, 1);
        if (blank_starts && synced(n)) {
            uint32_t sync = (t.mode >> 1) & 3;
            if (sync == 1 || sync == 2) {
                t.count = 0;
            } else if (sync == 3) {
                t.sync_released = 1;
            }
        }
    }
}

// The mode bits of a counter that does not tick once a cycle on the system
// clock: synchronised, or on another source or the divided clock.
constexpr uint32_t kOwnPace = MODE_SYNC_ENABLE | MODE_SOURCE | MODE_SOURCE_DIV8;

// The general step of timer_advance, one counter after another.
[[gnu::noinline]] void advance_each(uint32_t c) {
    for (uint32_t n = 0; n < 3; ++n) {
        // Not synchronised and on the system clock undivided (the common
        // case): one tick a cycle, as run_clock works it out in general.
        RootCounter& t = root_counters[n];
        if (!(t.mode & kOwnPace)) {
            if (!count_quietly(t, c)) timer_count(n, c);
            continue;
        }
        if (stopped_by_sync(n)) continue;
        if (line_bound(n))
            advance_line_bound(n, c);
        else
            run_clock(n, c);
    }
}
}  // namespace

void timer_advance(uint32_t c) {
    if (c == 0) return;
    // All three on the system clock undivided and unsynchronised (the
    // common case): each ticks once a cycle, as advance_each steps them.
    if ((root_counters[0].mode | root_counters[1].mode | root_counters[2].mode) & kOwnPace) {
        advance_each(c);
        return;
    }
    // Each counter's step touches only that counter: when all three step
    // quietly, the order does not matter.
    RootCounter* t = root_counters;
    if (quiet_for(t[0], c) && quiet_for(t[1], c) && quiet_for(t[2], c)) {
        for (uint32_t n = 0; n < 3; ++n) t[n].count = static_cast<uint16_t>(t[n].count + c);
        return;
    }
    for (uint32_t n = 0; n < 3; ++n)
        if (!count_quietly(t[n], c)) timer_count(n, c);
}

uint32_t timer_next_irq_event(uint32_t irq_mask) {
    static_assert((MODE_IRQ_AT_TARGET | MODE_IRQ_AT_WRAP) == 0x30, "timer_next_event's inline test");
    uint64_t best = 0xFFFFFFFFu;
    for (uint32_t n = 0; n < 3; ++n) {
        if (!(irq_mask & (1u << (IRQ_TIMER0 + n)))) continue;
        const RootCounter& t = root_counters[n];
        // A counter that raises nothing first: the common case, and the cheapest test.
        if (!(t.mode & (MODE_IRQ_AT_TARGET | MODE_IRQ_AT_WRAP))) continue;
        if (stopped_by_sync(n)) continue;
        if (!(t.mode & MODE_REPEAT) && t.oneshot_latch) continue;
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
        uint64_t cycles;
        if (n == 1 && (t.mode & MODE_SOURCE)) {
            // HBlanks come one a line, on a grid that runs on across frames.
            const uint64_t u = video_frame_position();
            cycles = cycles_until(u, next_hblank_start(u) + (g - 1) * line_units());
        } else {
            uint64_t units = g * divider(n);
            units = units > t.prescale_rest ? units - t.prescale_rest : 0;
            uint32_t scale = rest_scale(n);
            cycles = (units + scale - 1) / scale;
        }
        // A pause only delays the event, a reset at a blank start may bring it nearer.
        if (synced(n)) {
            const uint64_t u = video_frame_position();
            const uint64_t start = cycles_until(u, n == 0 ? next_hblank_start(u) : frame_units());
            if (start < cycles) cycles = start;
        }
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
                        (static_cast<uint32_t>(t.hold & 3) << 17) | ((t.sync_released ? 1u : 0u) << 19);
        if (n < 2) out->modes[n] |= ((video_timing.frame_residue >> (12 * n)) & 0xFFF) << 20;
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
    const uint32_t residue = (in->modes[0] >> 20) | ((in->modes[1] >> 20) << 12);
    if (residue >= kNtscUnitsPerCycle || (in->modes[2] >> 20) != 0) return false;
    for (int n = 0; n < 3; ++n) {
        RootCounter& t = root_counters[n];
        t.count = in->counts[n];
        t.mode = in->modes[n] & 0x1FFF;
        t.oneshot_latch = (in->modes[n] >> 16) & 1;
        t.hold = static_cast<uint8_t>((in->modes[n] >> 17) & 3);
        t.sync_released = static_cast<uint8_t>((in->modes[n] >> 19) & 1);
        t.target = in->targets[n];
        t.toggle_state = in->toggles[n];
        t.prescale_rest = in->rests[n];
    }
    video_set_frame_residue(residue);
    return true;
}
