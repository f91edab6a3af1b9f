#include "core/time/clock.h"

#include <cstdlib>

#include "core/cpu/cpu_state.h"
#include "core/cpu/poll_skip.h"
#include "core/hooks/mod_hooks.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/dma/dma.h"
#include "core/exc/exceptions.h"
#include "core/cpu/interp/interpreter.h"
#include "core/time/irq.h"
#include "core/mem/track/journal.h"
#include "core/neighbours.h"
#include "core/time/timers.h"
#include "core/time/vblank.h"
#include "core/time/idle_skip.h"
#include "core/mem/write_buffer.h"

uint64_t sched_cycle_counter = 0;
bool sched_timing_saved = false;

GuestClock guest_clock = [] {
    GuestClock c{};
    c.ratio = kRatioOne;
    c.configured_divisor = 1;
    c.effective_divisor = 1;
    return c;
}();

int32_t* const guest_clock_pending_hold = &guest_clock.pending_hold;

// Set by sched_sync_for_event_register after a full sync; cleared by every
// other sync and every resync, so it spans only stretches in which the
// guest's time passed and nothing else reached the devices. Over such a
// stretch the deadline computed at its start still lies at or before the
// next device event. A run of the event runner leaves it as it is: one
// that the guest's time brought due steps the devices to the present and
// takes a new deadline, as the full sync did, so the stretch goes on (the
// first read after a block end that ran the events need not step the
// devices again over the few cycles since); one reached from a device
// access comes after that access's sync, which cleared it.
bool sched_events_settled = false;

namespace {
bool keep_cpu_timing_once = false;

// The sampler looks only at the CPU (sched_set_cpu_sampler), and the clock's
// deadline as the devices alone would set it, at the last time it was taken
// (sched_compute_deadline): within a settled stretch a sample falling due
// before it needs no device stepped.
bool sampler_cpu_only = false;
uint64_t device_deadline = 0;

inline bool replaying() { return journal_mode == JOURNAL_REPLAYING; }

// The clock set back (or anywhere at all): a drive found quiet because its
// last response had arrived by then must be looked at again.
inline void clock_set_back() { guest_clock.quiet &= uint8_t(~kQuietDrive); }

void recompute_divisor() {
    GuestClock& c = guest_clock;
    uint32_t d;
    if (c.gated && !c.gate_open)
        d = 1;
    else if (c.condition_count > 0 && !c.conditions_met)
        d = 1;
    else
        d = c.configured_divisor > 64 ? 64 : c.configured_divisor;
    if (d == 0) d = 1;
    if (d != c.effective_divisor) {
        c.effective_divisor = d;
        c.ratio = d >= 2 ? (kRatioOne + d / 2) / d : kRatioOne;
        c.fraction = 0;
    }
}

// The devices with nothing under way (guest_clock.quiet) are not asked.
uint32_t nearest_device_event() {
    const uint8_t quiet = guest_clock.quiet;
    uint32_t d = vblank_cycles_until_next();
    uint32_t t = timer_next_event(0xFFFFFFFFu);
    if (t < d) d = t;
    t = (quiet & kQuietDrive) ? 0x7FFFFFFFu : cdrom_cycles_to_event(0xFFFFFFFFu);
    if (t < d) d = t;
    t = (quiet & kQuietDma) != kQuietDma ? dma_next_event() : kNoEvent;
    if (t < d) d = t;
    t = sio_next_event(0xFFFFFFFFu);
    if (t < d) d = t;
    t = spu_sample_next_event();
    if (t < d) d = t;
    return d < 1 ? 1 : d;
}

void advance_devices(uint32_t s) {
    sched_cycle_counter += s;
    // A serial port with no transfer, acknowledge or interrupt under way
    // has nothing to step.
    if (sio_in_flight) sio_event(s);
    if (!(guest_clock.quiet & kQuietDrive)) cdrom_event(s);
    if ((guest_clock.quiet & kQuietDma) != kQuietDma) dma_advance(s);
    timer_advance(s);
    const uint64_t vblanks = video_timing.cycle_paced_raise;
    vblank_add_cycles(s);
    // vblank_add_cycles has processed the VBlank. It is processed again only
    // when something ran since that may have changed what it looks at: a
    // VBlank's own work (after its serial-port check) or the audio hook.
    // The audio tick runs only at a step that ends on a sample's boundary.
    const bool tick = sched_current_cycle() % kSpuSampleCycles == 0 && spu_sample_tick();
    if (tick || video_timing.cycle_paced_raise != vblanks) vblank_process();
}

void budget_check() {
    GuestClock& c = guest_clock;
    if (c.budget == 0 || sched_cycle_counter - c.budget_start <= c.budget) return;
    if (c.stop_mode) {
        c.budget_active = false;
        c.budget = 0;
        c.budget_exhausted = 1;
        c.deadline = 0;
    } else if (c.abort_callback) {
        BudgetAbortCallback cb = c.abort_callback;
        c.abort_callback = nullptr;
        cb();
    }
}

// Step 4 of the common charge: move the counter and run due events.
inline void commit_counter(uint32_t n) {
    GuestClock& c = guest_clock;
    sched_cycle_counter += n;
    if (!c.in_run && (c.deadline == 0 || sched_cycle_counter >= c.deadline)) sched_run_due_events();
}
}  // namespace

uint32_t sched_get_cycle_divisor() { return guest_clock.configured_divisor; }
uint32_t sched_get_effective_divisor() { return guest_clock.effective_divisor; }

uint32_t sched_scale_cycles(uint32_t n) {
    GuestClock& c = guest_clock;
    if (c.ratio == kRatioOne) return n;
    uint64_t t = static_cast<uint64_t>(n) * c.ratio + c.fraction;
    c.fraction = static_cast<uint32_t>(t & 0xFFFF);
    return static_cast<uint32_t>(t >> 16);
}

void sched_commit(uint32_t n) {
    GuestClock& c = guest_clock;
    if (c.pending != 0) {
        uint32_t p = c.pending;
        c.pending = 0;
        c.pending_limit = 0;
        if (n > 0xFFFFFFFFu - p)
            commit_counter(p);  // keep n: nothing is lost on a 32-bit overflow
        else
            n += p;
    }
    if (n == 0) return;
    if (c.conservative || replaying()) {
        sched_add_cycles(n);
        return;
    }
    commit_counter(n);
}

void sched_charge_scaled(uint32_t n) {
    if (guest_clock.ratio != kRatioOne) {
        n = sched_scale_cycles(n);
        if (n == 0) return;
    }
    sched_commit(n);
}

void sched_charge_unscaled(uint32_t n) { sched_commit(n); }

void sched_add_cycles(uint32_t n) {
    GuestClock& c = guest_clock;
    if (replaying()) {
        if (c.override_active) sched_cycle_counter += n;
        return;
    }
    if (n == 0) return;
    if (c.budget_active) {
        sched_cycle_counter += n;
        if (sched_cycle_counter >= c.deadline) {
            c.deadline = sched_cycle_counter + kMaxDeadlineAhead;
            budget_check();
        }
        return;
    }
    if (c.conservative) {
        vblank_process();
        while (n-- > 0) advance_devices(1);
        c.sync_point = sched_cycle_counter;
        c.deadline = 0;
        return;
    }
    commit_counter(n);
}

void sched_flush_pending_cycles() { sched_commit(0); }

void sched_sync() {
    GuestClock& c = guest_clock;
    sched_events_settled = false;
    sched_flush_pending_cycles();
    if (c.budget_active) {
        c.deadline = sched_cycle_counter + kMaxDeadlineAhead;
        budget_check();
        return;
    }
    if (c.sync_point == sched_cycle_counter)
        sched_compute_deadline();
    else
        sched_run_due_events();
}

void sched_sync_for_event_register() {
    GuestClock& c = guest_clock;
    // sched_flush_pending_cycles, its common case inline.
    if (c.pending != 0) {
        if (c.conservative || replaying()) {
            sched_flush_pending_cycles();
        } else {
            const uint32_t p = c.pending;
            c.pending = 0;
            c.pending_limit = 0;
            commit_counter(p);
        }
    }
    // A pending serial-port interrupt counts down on reads of I_STAT, not on
    // the clock: its event moves without the clock moving.
    if (sched_events_settled && sched_cycle_counter < c.deadline && !c.in_run && !c.budget_active && !c.conservative &&
        journal_mode == JOURNAL_OFF && sio_next_event(0xFFFFFFFFu) == kNoEvent)
        return;
    sched_sync();
    sched_events_settled = true;
}

void sched_devices_changed() { sched_events_settled = false; }

namespace {
// The periodic sampler at `now`: armed when it was not, called once the
// time it waits for has come, with the intervals passed since.
void take_sample(uint64_t now) {
    GuestClock& c = guest_clock;
    if (c.next_sample - 1 >= now + c.sample_interval) {
        c.next_sample = now + c.sample_interval;
    } else if (now >= c.next_sample) {
        uint64_t k = (now - c.next_sample) / c.sample_interval + 1;
        c.next_sample += c.sample_interval * k;
        c.sample_callback(now, k > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(k), 0xFFFFFFFFu);
    }
}

// A sample of a sampler that looks only at the CPU, fallen due in a settled
// stretch before any device event: the devices' deadline still stands (a
// device access or a change outside one would have ended the stretch), so
// the sample is taken and the clock goes on to the nearer of that deadline
// and the next sample, with the devices left where they were. They are
// stepped over the whole way at the next run, as they would have been over
// its two parts. True when it did.
bool sample_alone() {
    GuestClock& c = guest_clock;
    const uint64_t now = sched_cycle_counter;
    if (!sampler_cpu_only || !sched_events_settled || c.deadline == 0 || now >= device_deadline ||
        c.next_sample == 0 || now < c.next_sample || c.conservative || journal_mode != JOURNAL_OFF)
        return false;
    take_sample(now);
    c.deadline = c.next_sample < device_deadline ? c.next_sample : device_deadline;
    return true;
}
}  // namespace

void sched_run_due_events() {
    GuestClock& c = guest_clock;
    if (c.budget_active) {
        c.deadline = sched_cycle_counter + kMaxDeadlineAhead;
        budget_check();
        return;
    }
    if (c.in_run) return;
    if (sample_alone()) return;
    if (c.probe_counting) ++c.probe_runs;
    c.in_run = true;
    // The CPU waits while a channel holds the bus: bursts moved by the
    // device steps push its time on, and the devices run through it.
    uint64_t now = sched_cycle_counter + dma_take_cpu_hold();
    if (c.sync_point < now) {
        sched_cycle_counter = c.sync_point;
        vblank_process();
        while (sched_cycle_counter < now) {
            uint32_t d = nearest_device_event();
            uint64_t left = now - sched_cycle_counter;
            uint32_t step = left < d ? static_cast<uint32_t>(left) : d;
            if (step < 1) step = 1;
            if (step == d && d >= 2) {
                advance_devices(d - 1);
                advance_devices(1);
            } else {
                advance_devices(step);
            }
            now += dma_take_cpu_hold();
        }
        // Charges made by device handlers may have moved the counter past
        // now; the devices catch up with them at the next run.
        c.sync_point = now;
    }
    if (c.sample_interval && c.sample_callback) take_sample(now);
    sched_compute_deadline();
    c.in_run = false;
    if (now >= c.next_mark_64k) {
        c.next_mark_64k = now + 65536;
        sched_host_hook_64k();
    }
    if (now >= c.next_mark_1m) {
        c.next_mark_1m = now + 1048576;
        sched_host_hook_1m();
    }
}

void sched_compute_deadline() {
    GuestClock& c = guest_clock;
    uint64_t d = nearest_device_event();
    if (d > kMaxDeadlineAhead) d = kMaxDeadlineAhead;
    d = dma_cpu_cycles_within(d);
    device_deadline = sched_cycle_counter + d;
    if (c.sample_interval && sched_cycle_counter < c.next_sample && c.next_sample - sched_cycle_counter < d)
        d = c.next_sample - sched_cycle_counter;
    c.deadline = sched_cycle_counter + d;
}

uint32_t sched_next_irq_event() {
    uint32_t mask = irq_ctl.i_mask;
    uint32_t d = vblank_cycles_until_next();
    uint32_t t = timer_next_event(mask);
    if (t < d) d = t;
    t = cdrom_cycles_to_event(mask);
    if (t < d) d = t;
    t = dma_next_irq_event(mask);
    if (t < d) d = t;
    t = sio_next_event(mask);
    if (t < d) d = t;
    if (mask & (1u << IRQ_SPU)) {
        t = spu_sample_next_event();
        if (t < d) d = t;
    }
    d = static_cast<uint32_t>(dma_cpu_cycles_within(d));
    return d < 1 ? 1 : d;
}

uint32_t sched_cycles_to_irq_event() { return sched_next_irq_event(); }

void sched_read_conservative_env() {
    const char* v = std::getenv("PSX_EVENT_STEP_CONSERVATIVE");
    sched_set_conservative(v && v[0] == '1');
}
void sched_set_conservative(bool on) {
    guest_clock.conservative = on;
    exc_poll_set_clock_way(kClockWayConservative, on);
}

void sched_reset() {
    GuestClock& c = guest_clock;
    sched_cycle_counter = 0;
    c.pending = 0;
    c.pending_limit = 0;
    c.pending_hold = 0;
    c.sync_point = 0;
    c.deadline = 0;
    c.in_run = false;
    sched_events_settled = false;
    c.next_mark_64k = 0;
    c.next_mark_1m = 0;
    c.next_sample = 0;
    clock_set_back();
}

void sched_after_reset_hook_stub() {}

void sched_set_scale_gated(bool gated) {
    guest_clock.gated = gated;
    recompute_divisor();
}
void sched_set_batch_profile(bool on) { guest_clock.batch_profile = on; }

void sched_clear_scale_conditions() {
    guest_clock.condition_count = 0;
    guest_clock.conditions_met = false;
    recompute_divisor();
}

void sched_set_scale_read_callback(ScaleReadCallback cb) { guest_clock.read_callback = cb; }

int sched_add_scale_condition(uint32_t address, uint32_t size, uint32_t mask, uint32_t value) {
    GuestClock& c = guest_clock;
    if (c.condition_count >= kMaxScaleConditions) return 0;
    if (size != 1 && size != 2 && size != 4) return 0;
    uint32_t phys = address & 0x1FFFFFFF;
    if (phys & ((size - 1) | 0x1F800000u)) return 0;
    uint32_t size_mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    uint32_t m = mask & size_mask;
    c.conditions[c.condition_count++] = {phys, size, m, m & value};
    c.conditions_met = false;
    recompute_divisor();
    return 1;
}

void sched_set_cycle_divisor(uint32_t divisor) {
    if (divisor == 0) divisor = 1;
    if (divisor > 64) divisor = 64;
    guest_clock.configured_divisor = divisor;
    recompute_divisor();
}

void sched_set_scale_gate_open(bool open) {
    guest_clock.gate_open = open;
    recompute_divisor();
}

void sched_mod_set_scale_gate(bool open) {
    if (guest_mod_read_hooks_active()) return;
    sched_set_scale_gate_open(open);
}

void sched_eval_scale_conditions() {
    GuestClock& c = guest_clock;
    if (c.condition_count == 0 || !c.read_callback) return;
    bool met = true;
    for (uint32_t i = 0; i < c.condition_count; ++i) {
        const ScaleCondition& s = c.conditions[i];
        if ((c.read_callback(s.address, s.size) & s.mask) != s.expected) {
            met = false;
            break;
        }
    }
    if (met != c.conditions_met) {
        c.conditions_met = met;
        recompute_divisor();
    }
}

void sched_scale_snapshot(ScaleRecord* out) {
    if (!out) return;
    out->fraction = guest_clock.fraction;
    out->gate_open = guest_clock.gate_open;
    out->conditions_met = guest_clock.conditions_met;
}

void sched_scale_restore(const ScaleRecord* in) {
    if (!in) return;
    GuestClock& c = guest_clock;
    c.gate_open = in->gate_open != 0;
    c.conditions_met = in->conditions_met != 0;
    recompute_divisor();
    c.fraction = c.ratio != kRatioOne ? (in->fraction & 0xFFFF) : 0;
}

void sched_set_sampler(uint32_t interval, SampleCallback cb) {
    guest_clock.sample_interval = interval;
    guest_clock.sample_callback = cb;
    sampler_cpu_only = false;
}

void sched_set_cpu_sampler(uint32_t interval, SampleCallback cb) {
    sched_set_sampler(interval, cb);
    sampler_cpu_only = cb != nullptr;
}

void sched_set_probe_counting(bool on) { guest_clock.probe_counting = on; }

void sched_keep_cpu_timing_once() { keep_cpu_timing_once = true; }

void sched_resync(CpuState* cpu) {
    GuestClock& c = guest_clock;
    c.pending = 0;
    c.pending_limit = 0;
    c.pending_hold = 0;
    c.deadline = 0;
    c.in_run = false;
    c.sync_point = sched_cycle_counter;
    sched_events_settled = false;
    clock_set_back();
    idle_skip_clear_detector();
    poll_skip_forget();
    bool keep = keep_cpu_timing_once;
    keep_cpu_timing_once = false;
    // The write buffer's stores belong to the time before the jump, unless
    // a loaded state brought its own queue along with the CPU timing.
    if (!keep) write_buffer_reset();
    if (cpu && !keep) {
        cpu->hilo_ready_cycle = sched_cycle_counter;
        cpu->gte_ready_cycle = sched_cycle_counter;
        for (uint8_t& b : cpu->load_countdown) b = 0;
        cpu->overlap_reg = 0;
        cpu->last_load_reg = kNoLoadReg;
        cpu->pending_load_reg = kNoLoadReg;
        cpu->pending_load_latency = 0;
    }
    interp_load_delay_clear();
    interp_poll_counter_reset();
}

int sched_save_timing(TimingRecord* rec, uint64_t budget, BudgetAbortCallback cb) {
    GuestClock& c = guest_clock;
    if (!rec || c.budget_active) return 0;
    *rec = {sched_cycle_counter,       c.deadline,   c.pending,   c.pending_limit,
            c.in_run,        static_cast<uint32_t>(c.pending_hold), c.fraction,
            c.gate_open,     c.conditions_met};
    c.pending = 0;
    c.pending_limit = 0;
    c.in_run = false;
    c.budget_start = sched_cycle_counter;
    c.budget = budget;
    c.abort_callback = cb;
    c.stop_mode = 0;
    sched_timing_saved = true;
    c.budget_active = true;
    c.deadline = sched_cycle_counter + kMaxDeadlineAhead;
    return 1;
}

void sched_load_timing(const TimingRecord* rec) {
    GuestClock& c = guest_clock;
    sched_timing_saved = false;
    sched_events_settled = false;
    c.budget_active = false;
    c.abort_callback = nullptr;
    c.budget = 0;
    if (!rec) return;
    sched_cycle_counter = rec->counter;
    c.deadline = rec->deadline;
    c.pending = rec->pending;
    c.pending_limit = rec->pending_limit;
    c.in_run = rec->in_run != 0;
    c.pending_hold = static_cast<int32_t>(rec->pending_hold);
    clock_set_back();
    c.gate_open = rec->gate_open != 0;
    c.conditions_met = rec->conditions_met != 0;
    recompute_divisor();
    c.fraction = c.ratio != kRatioOne ? (rec->fraction & 0xFFFF) : 0;
}

int sched_begin_budget_stop(TimingRecord* rec, uint64_t budget) {
    GuestClock& c = guest_clock;
    if (!rec || c.budget_active) return 0;
    *rec = {sched_cycle_counter,       c.deadline,   c.pending,   c.pending_limit,
            c.in_run,        static_cast<uint32_t>(c.pending_hold), c.fraction,
            c.gate_open,     c.conditions_met};
    c.pending = 0;
    c.pending_limit = 0;
    c.in_run = false;
    c.budget_start = sched_cycle_counter;
    c.budget = budget;
    c.abort_callback = nullptr;
    c.stop_mode = 1;
    c.budget_exhausted = 0;
    c.budget_active = true;
    c.deadline = sched_cycle_counter + kMaxDeadlineAhead;
    return 1;
}

uint64_t sched_budget_used() {
    const GuestClock& c = guest_clock;
    if (!c.stop_mode) return 0;
    return sched_cycle_counter + c.pending - c.budget_start;
}

int sched_end_budget_stop(const TimingRecord* rec) {
    GuestClock& c = guest_clock;
    bool exhausted = c.budget_exhausted != 0;
    sched_events_settled = false;
    c.stop_mode = 0;
    c.budget_active = false;
    c.budget = 0;
    if (!rec) return 0;
    if (!exhausted) {
        sched_cycle_counter = rec->counter;
        c.deadline = rec->deadline;
        clock_set_back();
    }
    c.pending = rec->pending;
    c.pending_limit = rec->pending_limit;
    c.in_run = rec->in_run != 0;
    c.pending_hold = static_cast<int32_t>(rec->pending_hold);
    return exhausted ? 0 : 1;
}

int sched_begin_cycle_override(uint64_t cycle) {
    GuestClock& c = guest_clock;
    if (!replaying() || c.override_active) return 0;
    sched_events_settled = false;
    c.override_saved = sched_cycle_counter;
    sched_cycle_counter = cycle;
    clock_set_back();
    c.override_active = 1;
    return 1;
}

uint64_t sched_end_cycle_override() {
    GuestClock& c = guest_clock;
    uint64_t now = sched_cycle_counter;
    if (c.override_active) {
        sched_cycle_counter = c.override_saved;
        c.override_active = 0;
        clock_set_back();
    }
    return now;
}

void frame_hook_stub() {}
void sched_host_hook_64k() {}
void sched_host_hook_1m() {}
uint32_t starv_ring_count_stub() { return 0; }
uint32_t starv_ring_copy_stub(void*, uint32_t) { return 0; }
