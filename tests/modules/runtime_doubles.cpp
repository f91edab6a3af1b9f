#include "tests/modules/runtime_doubles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mem/track/code_track.h"
#include "core/run/dispatch/call_hook.h"
#include "modules/neighbours.h"
#include "modules/dispatch.h"

namespace doubles {

uint8_t ram[kRamSize];
State st;

namespace {

uint32_t off(uint32_t a) { return (a & 0x1FFFFFFFu) & (kRamSize - 1); }
bool is_ram(uint32_t a) { return (a & 0x1FFFFFFFu) < 0x800000u; }
bool is_rom(uint32_t a) {
    const uint32_t p = a & 0x1FFFFFFFu;
    return st.rom != nullptr && p >= 0x1FC00000u && p < 0x1FC00000u + st.rom->size();
}
uint8_t byte_at(uint32_t a) {
    if (is_ram(a)) return ram[off(a)];
    if (is_rom(a)) return (*st.rom)[(a & 0x1FFFFFFFu) - 0x1FC00000u];
    return 0;
}
void note(const char* what, uint32_t a, uint32_t v) {
    st.writes += 1;
    st.last_store_pc_seen = last_store_pc;
    if (st.log_calls) st.calls.push_back({what, a, v, last_store_pc});
}

uint32_t rd32(uint32_t a) {
    return byte_at(a) | (byte_at(a + 1) << 8) | (byte_at(a + 2) << 16) | (uint32_t(byte_at(a + 3)) << 24);
}
uint16_t rd16(uint32_t a) { return static_cast<uint16_t>(byte_at(a) | (byte_at(a + 1) << 8)); }
uint8_t rd8(uint32_t a) { return byte_at(a); }
void wr32(uint32_t a, uint32_t v) {
    note("write32", a, v);
    if (is_ram(a)) set_ram_word(a, v);
    if ((a & 0x1FFFFFFFu) == kBiosExitPort) st.exit_code = static_cast<int32_t>(v);
}
void wr16(uint32_t a, uint32_t v) {
    note("write16", a, v & 0xFFFF);
    if (!is_ram(a)) return;
    ram[off(a)] = static_cast<uint8_t>(v);
    ram[off(a + 1)] = static_cast<uint8_t>(v >> 8);
}
void wr8(uint32_t a, uint32_t v) {
    note("write8", a, v & 0xFF);
    if (is_ram(a)) ram[off(a)] = static_cast<uint8_t>(v);
    if ((a & 0x1FFFFFFFu) == kBiosNotePort) st.notes.push_back(static_cast<char>(v));
}

}  // namespace

void reset(CpuState* cpu) {
    std::memset(ram, 0, sizeof ram);
    st = State{};
    *cpu = CpuState{};
    cpu->read32 = rd32;
    cpu->read16 = rd16;
    cpu->read8 = rd8;
    cpu->write32 = wr32;
    cpu->write16 = wr16;
    cpu->write8 = wr8;
    cpu->pending_load_reg = kNoLoadReg;
    call_path_armed = kCallArmDispatchTap | kCallArmHookPath | kCallArmStepPath;
    sched_cycle_counter = 0;
    guest_clock.pending = 0;
    guest_clock.pending_limit = 0;
    guest_clock.pending_hold = 0;
}

uint32_t ram_word(uint32_t a) {
    uint32_t v;
    std::memcpy(&v, &ram[off(a) & ~3u], 4);
    return v;
}

void set_ram_word(uint32_t a, uint32_t v) { std::memcpy(&ram[off(a) & ~3u], &v, 4); }

int count(const std::string& what) {
    int n = 0;
    for (const Call& c : st.calls) n += c.what == what;
    return n;
}

const Call* last(const std::string& what) {
    for (auto it = st.calls.rbegin(); it != st.calls.rend(); ++it)
        if (it->what == what) return &*it;
    return nullptr;
}

}  // namespace doubles

using doubles::st;

// --- the doubles themselves ----------------------------------------------
// Words of the core that its inline runtime helpers read. The clock runs at
// one guest cycle per charged cycle and never reaches a deadline; the RAM
// fast path is off (no RAM pointer), so every load takes the CPU record's
// read callback into the test machine above.
GuestClock guest_clock = [] {
    GuestClock c{};
    c.ratio = kRatioOne;
    c.deadline = ~0ull;
    return c;
}();
int32_t* const guest_clock_pending_hold = &guest_clock.pending_hold;
uint64_t sched_cycle_counter = 0;
uint8_t journal_mode = JOURNAL_OFF;
uint8_t* guest_ram_ptr = nullptr;
uint32_t ram_mask = 0x1FFFFF;
bool read_watch_armed = false;
uint32_t dma_active_depth = 0;
bool datashard_capture_active = false;
// No RAM behind the fast paths: loads and stores take the record's callbacks.
BusWatch bus_watch{0, kBusWatchNoRam};
uint8_t bus_store_page_hooks[kRamPages];
BusPageTables bus_pages;   // all 0: every access takes the callbacks
uint64_t bus_store_count = 0;
uint64_t bus_ram_fast_stores = 0;
BusCounters bus_counters{};

void sched_commit(uint32_t n) {
    sched_cycle_counter += uint64_t(guest_clock.pending) + n;
    guest_clock.pending = 0;
    guest_clock.pending_limit = 0;
}
void sched_add_cycles(uint32_t n) { sched_commit(n); }
void sched_run_due_events() {}
// The test machine has no memory controller: no region waits.
uint32_t rt_read_slow(CpuState* cpu, uint32_t a, uint32_t width, uint32_t, const void*) {
    if (width == 4) return cpu->read32(a);
    if (width == 2) return cpu->read16(a);
    return cpu->read8(a);
}
uint64_t host_frame_counter() { return 0; }
// Translated code's own wait-loop stepping: on, as in the core; its rounds
// are counted nowhere here.
bool poll_skip_enabled = true;
void poll_skip_count(uint64_t, uint64_t) {}

// A handler is always "running" here, so the inline block-end test never
// settles a poll itself and every poll reaches exc_poll_at below.
ExcPollWords exc_poll_words{1, false, false, false, 0, 1, 0, 0, 0};
ExcIrqStats exc_poll_stats_words{};
uint32_t exc_code_pc = 0;
InterruptController irq_ctl{};
int idle_skip_setting = 1;

void exc_poll_at(CpuState* cpu, uint32_t next_pc) {
    if (st.log_calls) {
        st.polls.push_back(next_pc);
        doubles::st.calls.push_back({"poll", next_pc});
    }
    if (st.poll_limit != 0 && --st.poll_limit == 0) {
        std::fprintf(stderr, "runtime doubles: poll limit reached at 0x%08X\n", next_pc);
        std::abort();
    }
    if (st.on_poll) st.on_poll(cpu, next_pc);
}
// The handlers the test machine runs at a poll go back to the point they
// interrupted.
bool exc_poll_leaves(CpuState* cpu, uint32_t next_pc) {
    exc_poll_at(cpu, next_pc);
    return false;
}
void exc_poll_interrupts(CpuState*) { doubles::st.calls.push_back({"poll_interrupts"}); }
void exc_return_from_handler(CpuState*) {}
bool rfe_seen = false;
void exc_address_error_load(CpuState*, uint32_t a, uint32_t pc) { doubles::st.calls.push_back({"address_error", a, pc}); }
void exc_break(CpuState*, uint32_t code, uint32_t pc) { doubles::st.calls.push_back({"break", code, pc}); }
void exc_overflow(CpuState* cpu) { doubles::st.calls.push_back({"overflow", cpu->pc}); }
bool exc_undefined(CpuState*, uint32_t word, uint32_t pc) {
    doubles::st.calls.push_back({"undefined", word, pc});
    return true;
}
void exc_note_rfe() { doubles::st.calls.push_back({"rfe"}); }
void exc_handler_unwind() { doubles::st.calls.push_back({"unwind"}); }
int hle_syscall(CpuState* cpu) {
    if (st.log_calls) doubles::st.calls.push_back({"syscall", cpu->pc, cpu->gpr[2]});
    if (st.syscall_exception) {
        // The console's own exception entry: EPC, cause 8, the mode stack, the vector.
        const uint32_t sr = cpu->cop0[COP0_SR];
        cpu->cop0[COP0_EPC] = cpu->pc;
        cpu->cop0[COP0_CAUSE] = 8u << 2;
        cpu->cop0[COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Fu);
        cpu->pc = (sr & 0x00400000u) ? 0xBFC00180u : 0x80000080u;
        return 1;
    }
    return st.syscall_result;
}
void cpu_muldiv_issue(CpuState*, uint32_t latency) { doubles::st.calls.push_back({"muldiv", latency}); }
void cpu_hilo_interlock(CpuState*) { doubles::st.calls.push_back({"interlock"}); }
void icache_fetch(CpuState*, uint32_t pc) {
    if (st.log_calls) doubles::st.calls.push_back({"fetch", pc});
}
// Translated code's own fetch checks stay quiet: the cache model is off.
bool icache_on = false;
uint32_t icache_tags[kIcacheSlots];
uint64_t icache_epoch = 1;
void cpu_gte_interlock(CpuState*) {}
void rt_write_slow(CpuState* cpu, uint32_t a, uint32_t v, uint32_t width, uint32_t) {
    if (width == 4)
        cpu->write32(a, v);
    else if (width == 2)
        cpu->write16(a, v);
    else
        cpu->write8(a, v);
}
void fail_fast_unknown_dispatch(CpuState* cpu, uint32_t address, uint32_t key) {
    doubles::st.calls.push_back({"fail_fast", address, key});
    cpu->pc = 0;
}
bool dispatch_miss(CpuState* cpu, uint32_t pc, uint32_t stop_pc) {
    doubles::st.calls.push_back({"miss", pc, stop_pc});
    if (st.on_miss) return st.on_miss(cpu, pc, stop_pc);
    return st.miss_result;
}
void dispatch_call_hook(CpuState*, uint32_t target) {
    if (st.log_calls) doubles::st.calls.push_back({"call_hook", target});
}
uint32_t bios_tty_putchar(uint32_t c) {
    st.tty.push_back(static_cast<char>(c));
    return c;
}
void dispatch_trace_segment_miss(uint32_t pc, uint32_t home, uint32_t, uint32_t, uint64_t, uint32_t) {
    doubles::st.calls.push_back({"trace", pc, home});
}
bool hle_bios_call_hook(CpuState* cpu, uint32_t t) { return st.hle_hook ? st.hle_hook(cpu, t) : false; }
void hle_bios_hooks_configure(uint32_t a, uint32_t b) { doubles::st.calls.push_back({"hle_configure", a, b}); }
int override_dispatch(CpuState* cpu, uint32_t a) { return st.override_hook ? st.override_hook(cpu, a) : 0; }
int horizon_try(CpuState*, uint32_t) { return 0; }
// The doubles above decide for themselves: the dispatcher always asks them.
bool hle_bios_hooks_armed = true;
uint32_t override_table_size = 1;
uint32_t horizon_routine_phys = 0;
CallGate call_gate = {kCallArmDispatchTap | kCallArmHookPath | kCallArmStepPath, 0, 0};
CallTrace call_trace{};   // the hook above is always asked, so its inline copy never records
void call_hook_rare(uint32_t, uint32_t, uint32_t, uint64_t) {}
int mod_override_at_entry(CpuState* cpu, uint32_t a) { return st.mod_hook ? st.mod_hook(cpu, a) : 0; }
int dispatch_call_target(CpuState* cpu, uint32_t a) {
    doubles::st.calls.push_back({"call_target", a});
    return st.call_target ? st.call_target(cpu, a) : 0;
}
const uint32_t* mod_call_target_count() {
    static const uint32_t one = 1;
    return &one;
}
bool bus_kernel_bless_lookup(uint32_t phys) {
    doubles::st.calls.push_back({"bless", phys});
    return phys != st.bless_refuse;
}
bool bus_text_range_native_ok(uint32_t phys, uint32_t) { return phys != st.text_refuse; }
bool bus_text_all_native = false;   // every range is asked
uint32_t current_guest_function = 0;
uint32_t last_store_pc = 0;
uint32_t current_func = 0;
DispatchNest dispatch_nest = {0, 0};
uint64_t dispatch_return_pending_resumed = 0;
void dbg_dispatch_tap(uint32_t) {}

const PgxpCpuHooks* pgxp_tc_hooks = nullptr;  // tracking never runs here
void gte_command(CpuState*, uint32_t word) { doubles::st.calls.push_back({"gte_command", word}); }
uint32_t gte_mfc2(CpuState*, uint32_t r) { return st.gte_data[r & 31]; }
uint32_t gte_cfc2(CpuState*, uint32_t r) { return st.gte_data[32 + (r & 31)]; }
void gte_mtc2(CpuState*, uint32_t r, uint32_t v) { st.gte_data[r & 31] = v; }
void gte_ctc2(CpuState*, uint32_t r, uint32_t v) { st.gte_data[32 + (r & 31)] = v; }
