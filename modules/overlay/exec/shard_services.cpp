// The ShardServices table: 55 machine words through which code loaded at run
// time (overlay shards, run-time BIOS modules) reaches the runtime. The slot
// order is an ABI shared with the code generator; nothing may move. Also the
// four services that exist only for such code, the fallback request and the
// gate on interrupt polls requested by native code.
#include <cstdlib>

#include "config/sites/patch_site_lists.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/timing/icache.h"
#include "core/cpu/interp_neighbours.h"
#include "core/cpu/timing/latency.h"
#include "core/cpu/timing/load_overlap.h"
#include "core/cpu/runtime.h"
#include "core/exc/exceptions.h"
#include "core/run/dispatch/call_hook.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/run/precise_slice.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "gte/gte.h"
#include "gte/pgxp/pgxp.h"
#include "modules/bios_backend.h"
#include "modules/dispatch.h"
#include "modules/neighbours.h"
#include "modules/overlay/overlay_internal.h"

uint32_t fallback_flag = 0;

namespace {

uintptr_t table[55];
bool table_built = false;

struct IrqGate {
    bool suppress = false;
    uint32_t rate = 0, calls = 0;
    uint32_t budget = 0;
    uint64_t last_check = ~0ull;
    bool no_cdrom = false, defer_cdrom = false;
    uint64_t suppressed = 0;
    int unit_defer = -1;
    uint64_t deferred = 0, gated = 0, not_pending = 0, masked = 0, not_taken = 0, delivered = 0;
} gate;

uint32_t fb_value = 0, fb_reason = 0;
uint64_t fb_count = 0;

bool unit_defer_switch() {
    if (gate.unit_defer < 0) {
        const char* v = std::getenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
        gate.unit_defer = (v && (v[0] == '1' || v[0] == 'y' || v[0] == 'Y')) ? 1 : 0;
    }
    return gate.unit_defer == 1;
}

// ---- the services that exist only for run-time code ----------------------------

// How deep native overlay code may nest calls made in place; beyond it the
// call is handed back (pc = target) and the body leaves to the dispatcher.
constexpr int32_t kMaxNativeNesting = 48;

void shard_dispatch_until(CpuState* cpu, uint32_t target, uint32_t stop) {
    if (exec_phase == EXEC_NATIVE_OVERLAY && dispatch_depth >= kMaxNativeNesting) {
        cpu->pc = target;
        return;
    }
    dispatch_xprobe_cross(cpu, target, stop, 0);
    const uint32_t saved = exec_phase;
    exec_phase = EXEC_TRANSLATED;
    bios_backend_dispatch_until(cpu, target, stop);
    exec_phase = saved;
    dispatch_xprobe_cross(cpu, target, stop, 1);
}

// Steps 1 and 2 of both polls; true when the poll stops here.
bool poll_held() {
    if (native_unit_depth > 0 && unit_defer_switch()) {
        ++gate.deferred;
        return true;
    }
    if (overlay_irq_check_suppressed()) {
        ++gate.gated;
        return true;
    }
    return false;
}

template <typename Take>
void take_with_cdrom_deferred(Take take) {
    const bool hide = gate.defer_cdrom && (irq_ctl.i_stat & 4u);
    if (hide) {
        irq_ctl.i_stat &= ~4u;
        irq_refresh_live();
    }
    take();
    if (hide) {
        irq_ctl.i_stat |= 4u;
        irq_refresh_live();
    }
}

void shard_irq_poll(CpuState* cpu) {
    if (poll_held()) return;
    if ((irq_ctl.i_stat & irq_ctl.i_mask) == 0) {
        ++gate.not_pending;
        return;
    }
    if ((cpu->cop0[COP0_SR] & 0x401u) != 0x401u) {
        ++gate.masked;
        return;
    }
    if (!exc_poll_classify(cpu)) {
        ++gate.not_taken;
        return;
    }
    ++gate.delivered;
    take_with_cdrom_deferred([&] { exc_poll_interrupts(cpu); });
}

// The block boundary of native code: the core's own poll decides what is due
// (interrupts, a pending thread switch, a safe point), as at the end of every
// translated block. Nonzero when a handler taken there went on somewhere
// other than next_pc: the body leaves with cpu->pc where it went.
int shard_block_boundary(CpuState* cpu, uint32_t next_pc) {
    // Every block of native code ends here: with the gate open and no
    // shadow run, go straight to the core's quiet test.
    const bool gate_open = !gate.suppress && !gate.no_cdrom && gate.budget == 0 && native_unit_depth == 0;
    if (!gate_open || overlay_in_shadow()) {
        if (poll_held()) return 0;
    }
    if (exc_poll_quiet(cpu)) {
        ++gate.not_pending;
        return 0;
    }
    ++gate.delivered;
    // (Shard code cannot step over a GTE command it resumes at.)
    bool left = false;
    take_with_cdrom_deferred([&] { left = exc_poll_at_gte_after_handler(cpu, next_pc); });
    return left ? 1 : 0;
}

void shard_add_cycles(uint32_t n) { rt_charge_cycles(n); }

void overlay_request_fallback(CpuState*, uint32_t value, uint32_t reason) {
    fallback_flag = 1;
    fb_value = value;
    fb_reason = reason;
    ++fb_count;
}

// Loads of run-time code take the translated-code load path.
uint32_t shard_read32(CpuState* cpu, uint32_t a, uint32_t rest, uint32_t) { return rt_read32(cpu, a, rest); }
uint32_t shard_read16(CpuState* cpu, uint32_t a, uint32_t rest, uint32_t) { return rt_read16(cpu, a, rest); }
uint32_t shard_read8(CpuState* cpu, uint32_t a, uint32_t rest, uint32_t) { return rt_read8(cpu, a, rest); }

void ws_packet_site_none(const void*, uint32_t, uint32_t) {}
int32_t nclip_sign(int32_t v, uint32_t) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
uint32_t entry_condition(uint32_t) { return 0; }

template <typename F>
uintptr_t fn(F f) {
    return reinterpret_cast<uintptr_t>(f);
}

}  // namespace

const uintptr_t* build_shard_services_table() {
    if (table_built) return table;
    table[0] = fn(shard_dispatch_until);
    table[1] = fn(shard_irq_poll);
    table[2] = fn(shard_block_boundary);
    table[3] = fn(shard_add_cycles);
    table[4] = fn(static_cast<void (*)(CpuState*, uint32_t)>(gte_command));
    table[5] = fn(hle_syscall);
    table[6] = fn(fail_fast_unknown_dispatch);
    table[7] = 0;
    table[8] = fn(exc_handler_unwind);
    table[9] = reinterpret_cast<uintptr_t>(&dispatch_return_pending);
    table[10] = reinterpret_cast<uintptr_t>(&dispatch_return_pending_raised);
    table[11] = reinterpret_cast<uintptr_t>(&dispatch_return_pending_completed);
    table[12] = fn(ws_remap_screen_x);
    table[13] = fn(ws_x_margin);
    table[14] = fn(ws_packet_site_none);
    table[15] = fn(ws_extend_clip_bound);
    table[16] = fn(overlay_request_fallback);
    table[17] = fn(shard_read32);
    table[18] = fn(shard_read16);
    table[19] = fn(shard_read8);
    table[20] = fn(bus_read32_no_target);
    table[21] = fn(icache_fetch_svc);
    table[22] = fn(cpu_muldiv_issue);
    table[23] = fn(cpu_hilo_interlock);
    table[24] = fn(cpu_mult_latency);
    table[25] = fn(cpu_multu_latency);
    table[26] = fn(cpu_gte_interlock);
    table[27] = fn(cpu_gte_interlock_interp);
    table[28] = fn(interp_precise_slice);
    table[29] = fn(gte_mfc2);
    table[30] = fn(gte_cfc2);
    table[31] = fn(gte_mtc2);
    table[32] = fn(gte_ctc2);
    table[33] = fn(exc_note_rfe);
    table[34] = fn(ws_scale_x_by_extra_width);
    table[35] = fn(pgxp_note_sxy_write);
    table[36] = fn(ws_aspect_scale);
    table[37] = fn(ws_aspect_scale_site);
    table[38] = fn(ws_lift_x_limit);
    table[39] = fn(ws_keep_result);
    table[40] = fn(ws_aspect_cone_test);
    table[41] = fn(ws_angle_widen);
    table[42] = fn(entry_condition);
    // The PGXP hooks: the address of the table pointer, which is set only
    // while tracking is live.
    table[43] = reinterpret_cast<uintptr_t>(&pgxp_tc_hooks);
    table[44] = fn(ws_push_out_x);
    table[45] = fn(dispatch_mod_function_entry_hook);
    table[46] = reinterpret_cast<uintptr_t>(&last_store_pc);
    table[47] = fn(ws_masked_reject_value);
    table[48] = fn(ws_masked_reject);
    table[49] = fn(ws_scale_operand);
    table[50] = fn(nclip_sign);
    table[51] = fn(dispatch_mod_site_hook);
    table[52] = fn(dispatch_mod_instruction_site);
    table[53] = fn(mod_immediate_value);
    table[54] = fn(dispatch_guest_address_hook);
    table_built = true;
    return table;
}

int overlay_irq_check_suppressed() {
    if (overlay_in_shadow()) {
        ++gate.suppressed;
        return 1;
    }
    if (gate.suppress) {
        if (gate.rate == 0) {
            ++gate.suppressed;
            return 1;
        }
        if (++gate.calls % gate.rate != 0) {
            ++gate.suppressed;
            return 1;
        }
    }
    if (gate.no_cdrom && (irq_ctl.i_stat & irq_ctl.i_mask) == 4u) {
        ++gate.suppressed;
        return 1;
    }
    if (gate.budget != 0) {
        const uint64_t now = sched_current_cycle();
        if (gate.last_check != ~0ull && now - gate.last_check < gate.budget) {
            ++gate.suppressed;
            return 1;
        }
        gate.last_check = now;
    }
    return 0;
}

// The dispatch-return pump's budget test: true when the poll is honoured.
uint64_t overlay_irq_post_pump_gate() {
    if (gate.budget == 0) return 1;
    const uint64_t now = sched_current_cycle();
    if (gate.last_check != ~0ull && now - gate.last_check < gate.budget) {
        ++gate.suppressed;
        return 0;
    }
    gate.last_check = now;
    return 1;
}

void overlay_irq_configure_budget(uint32_t budget) {
    if (budget != 0xFFFFFFFFu) gate.budget = budget;
    gate.last_check = ~0ull;
}
void overlay_irq_configure_cdrom(bool no_cdrom, bool defer_cdrom) {
    gate.no_cdrom = no_cdrom;
    gate.defer_cdrom = defer_cdrom;
}

void overlay_set_irq_suppress(int flag, uint32_t rate) {
    gate.suppress = flag != 0;
    gate.rate = rate;
    gate.calls = 0;
    gate.suppressed = 0;
}

void overlay_irq_suppress_state(int* flag, uint32_t* rate, uint64_t* suppressed) {
    if (flag) *flag = gate.suppress ? 1 : 0;
    if (rate) *rate = gate.rate;
    if (suppressed) *suppressed = gate.suppressed;
}

void overlay_irq_stats(uint64_t* deferred, uint64_t* suppressed, uint64_t* not_pending, uint64_t* masked,
                       uint64_t* not_taken, uint64_t* delivered) {
    if (deferred) *deferred = gate.deferred;
    if (suppressed) *suppressed = gate.gated;
    if (not_pending) *not_pending = gate.not_pending;
    if (masked) *masked = gate.masked;
    if (not_taken) *not_taken = gate.not_taken;
    if (delivered) *delivered = gate.delivered;
}

void overlay_fallback_request_info(uint32_t* value, uint32_t* reason, uint64_t* count) {
    if (value) *value = fb_value;
    if (reason) *reason = fb_reason;
    if (count) *count = fb_count;
}

// The shadow run saves and restores the gate's counters around its halves.
void overlay_irq_gate_save(uint32_t* calls, uint64_t* suppressed, int* flag, uint32_t* rate) {
    *calls = gate.calls;
    *suppressed = gate.suppressed;
    *flag = gate.suppress;
    *rate = gate.rate;
}
void overlay_irq_gate_restore(uint32_t calls, uint64_t suppressed, int flag, uint32_t rate) {
    gate.calls = calls;
    gate.suppressed = suppressed;
    gate.suppress = flag != 0;
    gate.rate = rate;
}
