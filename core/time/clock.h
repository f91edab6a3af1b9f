// The guest clock: the one time base of the emulated console. Code charges
// guest CPU cycles into one 64-bit counter; when it reaches the deadline the
// event runner steps every device up to the present without crossing any
// device's next event.
#pragma once

#include <cstdint>

struct CpuState;

inline constexpr uint32_t kNoEvent = 0xFFFFFFFFu;
inline constexpr uint32_t kMaxDeadlineAhead = 0x4000;  // 16384 cycles
inline constexpr uint32_t kRatioOne = 0x10000;         // 16.16: one guest cycle per charged cycle
inline constexpr int kMaxScaleConditions = 8;

// Devices found with nothing to do, one bit each in GuestClock::quiet: the
// event runner neither asks nor steps them. A device sets its bit when its
// step or query finds nothing under way and clears it whenever something
// gives it work, so a clear bit (a cleared record) only ever costs a call.
// The drive: no interrupt or response owed, no command, sector, audio or
// deferred work, no shell or motor change. The DMA controller: no stream
// (channels 0, 1, 3), no linked-list walk, no completion timer.
inline constexpr uint8_t kQuietDrive = 1;
inline constexpr uint8_t kQuietDmaStreams = 2, kQuietDmaWalk = 4, kQuietDmaTimers = 8;
inline constexpr uint8_t kQuietDma = kQuietDmaStreams | kQuietDmaWalk | kQuietDmaTimers;

struct ScaleCondition {
    uint32_t address;   // physical
    uint32_t size;      // 1, 2 or 4
    uint32_t mask;      // cut to the size
    uint32_t expected;  // mask & value
};

using ScaleReadCallback = uint32_t (*)(uint32_t phys, uint32_t size);
using SampleCallback = void (*)(uint64_t now, uint32_t intervals, uint32_t tag);
using BudgetAbortCallback = void (*)();

// The committed guest CPU cycles since sched_reset (33.8688 MHz), without
// the pending cycles; the clock's `counter`. Kept as a word of its own since
// the GPU and the MDEC read it by this name.
extern uint64_t sched_cycle_counter;
// Set while a budgeted run re-simulates a frame (between sched_save_timing
// and sched_load_timing): the clock's `pass_active`.
extern bool sched_timing_saved;

// The hold and the pending cycles make one aligned 8-byte word (the hold in
// the lower half), which a call between bodies tests with one compare (the
// plain path of a call writes neither);
// pending and its limit make another 8 bytes, unaligned but never across a
// cache line, which a quiet body's decision tests with one load. What the
// event runner reads on every run comes first, within two cache lines; the
// scale conditions, read once a frame, come last.
struct alignas(16) GuestClock {
    int32_t pending_hold;
    uint32_t pending;
    uint32_t pending_limit;
    uint64_t sync_point;
    uint64_t deadline;
    bool in_run;
    // Cycle scale.
    uint32_t ratio;
    uint32_t configured_divisor;
    uint32_t effective_divisor;
    uint32_t fraction;
    bool gated;
    bool gate_open;
    uint8_t quiet;  // kQuiet* bits
    bool conditions_met;
    ScaleReadCallback read_callback;
    bool batch_profile;
    bool conservative;
    bool probe_counting;
    uint64_t probe_runs;
    // Periodic sampler.
    uint32_t sample_interval;
    SampleCallback sample_callback;
    uint64_t next_sample;
    uint64_t next_mark_64k;
    uint64_t next_mark_1m;
    // Budgeted run.
    bool budget_active;
    uint64_t budget_start;
    uint64_t budget;
    BudgetAbortCallback abort_callback;
    uint8_t stop_mode;
    uint8_t budget_exhausted;
    // Cycle override during journal replay.
    uint64_t override_saved;
    uint8_t override_active;
    ScaleCondition conditions[kMaxScaleConditions];
    uint32_t condition_count;
};

extern GuestClock guest_clock;
// Address of guest_clock.pending_hold, which translated bodies raise and lower.
extern int32_t* const guest_clock_pending_hold;

struct TimingRecord {
    uint64_t counter;
    uint64_t deadline;
    uint32_t pending;
    uint32_t pending_limit;
    uint32_t in_run;
    uint32_t pending_hold;
    uint32_t fraction;
    uint32_t gate_open;
    uint32_t conditions_met;
};

struct ScaleRecord {
    uint32_t fraction;
    uint32_t gate_open;
    uint32_t conditions_met;
};
static_assert(sizeof(ScaleRecord) == 12);

// Reading time.
inline uint64_t sched_current_cycle() { return sched_cycle_counter + guest_clock.pending; }
uint32_t sched_get_cycle_divisor();
uint32_t sched_get_effective_divisor();

// Charging.
void sched_commit(uint32_t n);          // fold pending in, commit n (the common charge)
void sched_charge_scaled(uint32_t n);   // scale by the ratio, then commit
void sched_charge_unscaled(uint32_t n);
void sched_add_cycles(uint32_t n);
void sched_flush_pending_cycles();
void sched_sync();
// The sync before a read of a register that changes only when a device event
// runs (the interrupt controller's, the DMA controller's): while no event can
// have fallen due since the last such read and nothing else reached the
// devices in between, the devices need not be stepped for it and it costs a
// compare; otherwise it is sched_sync.
void sched_sync_for_event_register();
// True from a full sync made for such a read until the next other sync or
// resync (event runs the guest's time brings due keep it): the stretch in
// which that compare suffices.
extern bool sched_events_settled;
// Something outside an I/O access changed a device (the host frame run at a
// guest safe point): the next read of an event register steps the devices.
void sched_devices_changed();
void sched_run_due_events();
void sched_compute_deadline();
uint32_t sched_next_irq_event();
uint32_t sched_cycles_to_irq_event();
uint32_t sched_scale_cycles(uint32_t n);  // n x ratio with the fraction carry

// Configuration.
void sched_read_conservative_env();
void sched_set_conservative(bool on);
void sched_reset();
void sched_after_reset_hook_stub();
void sched_set_scale_gated(bool gated);
void sched_set_batch_profile(bool on);
void sched_clear_scale_conditions();
void sched_set_scale_read_callback(ScaleReadCallback cb);
int sched_add_scale_condition(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
void sched_set_cycle_divisor(uint32_t divisor);
void sched_set_scale_gate_open(bool open);
void sched_mod_set_scale_gate(bool open);
void sched_eval_scale_conditions();
void sched_scale_snapshot(ScaleRecord* out);
void sched_scale_restore(const ScaleRecord* in);
// The periodic sampler, called from the event runner once every `interval`
// cycles have passed (with the number that did), the devices stepped to the
// present.
void sched_set_sampler(uint32_t interval, SampleCallback cb);
// The same for a sampler that looks only at the CPU (where it is, what it
// runs), never at a device: a sample that falls due while the devices have
// no event before the clock's next deadline may be taken with them behind
// the present, which spares the event runner a device step.
void sched_set_cpu_sampler(uint32_t interval, SampleCallback cb);
void sched_set_probe_counting(bool on);

// Lifecycle.
void sched_resync(CpuState* cpu);
void sched_keep_cpu_timing_once();
int sched_save_timing(TimingRecord* rec, uint64_t budget, BudgetAbortCallback cb);
void sched_load_timing(const TimingRecord* rec);
int sched_begin_budget_stop(TimingRecord* rec, uint64_t budget);
uint64_t sched_budget_used();
int sched_end_budget_stop(const TimingRecord* rec);
int sched_begin_cycle_override(uint64_t cycle);
uint64_t sched_end_cycle_override();

// Hooks the event runner calls; all empty.
void frame_hook_stub();   // the per-frame hook of the host frame and the debug code
void sched_host_hook_64k();
void sched_host_hook_1m();
uint32_t starv_ring_count_stub();
uint32_t starv_ring_copy_stub(void* out, uint32_t capacity);
