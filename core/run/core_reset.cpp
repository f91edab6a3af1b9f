/*
 * Resets the core one subsystem after another, then clears the CPU record and connects the bus and
 * interrupt code to it. It runs as one straight sequence without a failure path, and cpu must not
 * be null.
 */
#include "core/run/core_reset.h"

#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/mem/io.h"
#include "core/mem/track/journal.h"
#include "core/mem/regions.h"
#include "core/neighbours.h"
#include "core/run/game_entry.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "core/time/timers.h"
#include "core/time/vblank.h"

void core_reset(CpuState* cpu) {
    journal_abort();
    // The request is withdrawn before the RAM size is applied, so that step no longer finds it.
    bus_clear_ram_8mb_request();
    bus_apply_ram_size();
    bus_reset_memory();
    bus_code_tracking_reset();
    bus_kernel_window_reset();
    bus_set_text_region(0, 0);   // no game loaded: RAM code outside the kernel is interpreted
    io_reset_register_file();
    bus_extra_reset(true);
    bus_set_resim_mode(false);
    bus_set_guarded_bios_crc(0);
    bus_set_active_bios_crc(0);
    bus_set_store_observer(nullptr);
    dispatch_set_game_entry(0);
    guest_clock = GuestClock{};
    sched_timing_saved = false;
    // The cleared clock has to be given its one-to-one ratio and divisors before the scheduler
    // reset that follows.
    guest_clock.ratio = kRatioOne;
    guest_clock.configured_divisor = 1;
    guest_clock.effective_divisor = 1;
    sched_reset();
    timers_reset();
    dma_reset();
    irq_reset();
    vblank_reset();
    video_set_standard(false);
    video_timing.cycle_paced_raise = 0;
    audio_set_tick_hook(nullptr);
    sched_set_sampler(0, nullptr);
    sched_clear_scale_conditions();
    cpu_clear_exit_request();
    cpu_clear_restore_pending();
    exc_reset();
    exc_set_in_handler(false);
    exc_set_irq_entry_active(false);
    last_store_pc = 0;
    current_func = 0;
    host_write_depth = 0;
    *cpu = CpuState{};
    // These fields are set after the record is cleared, which would wipe them.
    cpu->pending_load_reg = kNoLoadReg;
    bus_install_callbacks(cpu);
    cpu->pc = kResetPc;
    cpu->cop0[COP0_SR] = kResetSr;
    // Both calls hand out addresses inside *cpu, so the record has to stay in place afterwards.
    irq_set_sr_pointer(&cpu->cop0[COP0_SR]);
    irq_set_cause_pointer(&cpu->cop0[COP0_CAUSE]);
}
