// "freeze_check": where a hung guest stands and which of the usual suspects
// holds it (an exception that never returns, a pending SIO interrupt, a
// masked interrupt, interpreted dirty RAM, a precise slice, a jump to 0, the
// nested-exception gate), read in one reply without changing anything.
#include <cstdio>

#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/exc/fault_report.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/run/precise_slice.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "debug/commands/traces/memory/frame_access.h"
#include "debug/neighbours.h"
#include "debug/server/server.h"
#include "input/sio.h"
#include "input/sio_diag.h"

// Collects the state of the exception, SIO, interrupt, slice and dirty-RAM parts first, then
// formats it in one call. Several members are constants in the format string and measure nothing:
// fn_entry_total, paused, step_count, run_to, client_connected, the recent_ members and hist.
void cmd_freeze_check(int id, const char* request) {
    long window = dbg_json_int(request, "window", 256);
    // Limited to 1 to 65536, then only echoed in the reply; it selects no data here.
    window = window < 1 ? 1 : window > 65536 ? 65536 : window;
    using ull = unsigned long long;
    // Read once, so that post_exception_cooldown and psx_cycle_count refer to the same moment.
    const uint64_t now = sched_current_cycle();
    // An absolute cycle, turned into a remaining time below: with defer 1500 and now 1200 the
    // cooldown is 300. Once now has reached it the reply says 0, since the unsigned difference
    // would wrap to a huge number.
    const uint64_t defer = exc_irq_defer_until();
    const ExcIrqStats& exc = exc_irq_stats();
    uint32_t sio_pending = 0;
    int32_t sio_ticks = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    int card_busy = 0;
    sio_status_snapshot(&sio_pending, &sio_ticks, &sio_stat, &sio_ctrl, &card_busy);
    const SioCounters& sio = sio_counters();
    // Only the return values of these two calls are wanted, so both output pointers are null.
    const uint32_t sio_irq_total = sio_irq_log(nullptr, nullptr);
    const uint32_t sio_byte_seq = sio_trace_info(nullptr, nullptr);
    const PreciseSliceStats& slice = precise_slice_stats();
    const CpuState* cpu = dbg_cpu();
    // Without a CPU state the status register counts as 0, so nestgate_iec then reads 0 and does
    // not prove that interrupts are off.
    const uint32_t sr = cpu ? cpu->cop0[COP0_SR] : 0;
    char text[8192];
    // Arguments must stay in the order of the format, so a new member needs a change in both
    // places. The ull casts are required because a variadic call does not widen values to fit
    // %llu. Some keys differ from their sources: dispatch_count prints takes_since_vblank,
    // exception_reentry_blocks prints refused_polls and dirty_ram_aborts prints midblock. The SIO
    // countdown is shown as 0 unless an interrupt is pending, and a negative nesting depth is
    // shown as 0.
    std::snprintf(
        text, sizeof text,
        "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
        "\"dispatch_count\":%llu,\"in_exception\":%d,\"post_exception_cooldown\":%llu,\"exception_entries\":%llu,"
        "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%u,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
        "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
        "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
        "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
        "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
        "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
        "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":0,"
        "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%u,\"mc_aborts\":%u,\"mc_read_done\":%u,"
        "\"tx_writes\":%u,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,\"run_to\":0,"
        "\"client_connected\":0,\"window\":%ld,\"recent_func_min\":\"0x00000000\",\"recent_func_max\":\"0x00000000\","
        "\"recent_total\":0,\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\","
        "\"pczero_in_exc\":%u,\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\","
        "\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,"
        "\"hist\":[]}",
        id, current_func, last_store_pc, ull(exc_poll_count()), ull(exc.takes_since_vblank), exc_in_handler() ? 1 : 0,
        ull(defer > now ? defer - now : 0), ull(exc_handler_entries()), ull(exc.refused_polls), sio_pending,
        sio_pending ? sio_ticks : 0, sio_stat, sio_ctrl, card_busy, irq_ctl.i_stat, irq_ctl.i_mask,
        async_rfe_resume_pc, dirty_safe_resume_pc, ull(async_rfe_resume_count()), ull(dirty_counters.async_rfe_fire),
        ull(dirty_counters.reach_dirty), ull(dirty_counters.reach_traps), static_cast<uint32_t>(dirty_counters.reach_async),
        ull(dirty_counters.blocks_run), ull(slice.dirty_insns), ull(dirty_counters.midblock),
        ull(dirty_counters.guard_yields), ull(slice.slice_fired), ull(slice.slice_irq_taken), slice.slice_block,
        slice.slice_first_pc, slice.slice_first_insn, slice.slice_committed, slice.slice_istat, slice.slice_imask,
        slice.slice_sr, slice.slice_entry_deliverable, sio_irq_total, sio_byte_seq, sio.mc_max_state, sio.mc_aborts,
        sio.mc_read_done, sio.tx_writes, ull(now), ull(host_frame_counter()), window, ull(dirty_counters.pczero_count),
        dirty_pczero.pczero_addr, dirty_pczero.pczero_ra, dirty_pczero.pczero_in_exc, dirty_pczero.pczero_async_rfe,
        dirty_pczero.pczero_dirty_safe,
        // The gate kept by the exception entry: nesting depth, an RFE seen
        // and not yet resumed, the gate's last state, and IEc of COP0 SR.
        ull(exc_handler_nesting() > 0 ? exc_handler_nesting() : 0), ull(rfe_seen ? 1 : 0), ull(exc_gate_state()),
        ull(sr & 1u));
    dbg_reply_line(text);
}
