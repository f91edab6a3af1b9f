// A lean stand-in for the core around translated code, so the benchmark
// measures translated code and the dispatcher: flat 2 MiB RAM behind the
// core's own inline fast path, the ROM, cycle counting, empty interrupt
// polls and hooks.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "core/run/dispatch/call_hook.h"
#include "modules/neighbours.h"

namespace bench {
// All of the guest's memory. run_translated clears it before each run and then puts the mode and
// round count at offset 0xFF000, so nothing carries over between runs.
uint8_t ram[0x200000];
// Null until run_translated sets it; while it is null the ROM range reads as 0.
const std::vector<uint8_t>* rom = nullptr;
uint32_t tty_chars = 0;
}  // namespace bench

using namespace bench;

namespace {
// The mask drops the top three address bits, so 0x80012345 and 0xA0012345 both reach ram[0x12345].
// The first 8 MiB repeat the 2 MiB array four times: 0x00200010 reads ram[0x10]. An address in
// neither RAM nor ROM reads as 0.
inline uint8_t byte_at(uint32_t a) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p < 0x800000u) return ram[p & 0x1FFFFF];
    // The index is not compared with the vector's size, so the image must hold all 0x80000 bytes;
    // BM_Translated checks that before its first run.
    if (rom && p >= 0x1FC00000u && p < 0x1FC80000u) return (*rom)[p - 0x1FC00000u];
    return 0;
}
uint32_t rd32(uint32_t a) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p < 0x800000u) {
        uint32_t v;
        // The index mask clears the low two bits, so 0x1003 reads the word at 0x1000, and the
        // highest offset, 0x1FFFFC, still leaves four bytes to copy. The copy uses the host's byte
        // order, which must be little-endian to agree with byte_at.
        std::memcpy(&v, &ram[p & 0x1FFFFC], 4);
        return v;
    }
    return byte_at(a) | (byte_at(a + 1) << 8) | (byte_at(a + 2) << 16) | (uint32_t(byte_at(a + 3)) << 24);
}
uint16_t rd16(uint32_t a) { return static_cast<uint16_t>(byte_at(a) | (byte_at(a + 1) << 8)); }
uint8_t rd8(uint32_t a) { return byte_at(a); }
// Stores land only in RAM. Writes to the ROM or to hardware registers are dropped, so a device the
// program sets up does nothing here.
void wr32(uint32_t a, uint32_t v) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p < 0x800000u) std::memcpy(&ram[p & 0x1FFFFC], &v, 4);
}
void wr16(uint32_t a, uint32_t v) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p < 0x800000u) std::memcpy(&ram[p & 0x1FFFFE], &v, 2);
}
void wr8(uint32_t a, uint32_t v) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p < 0x800000u) ram[p & 0x1FFFFF] = static_cast<uint8_t>(v);
}
}  // namespace

namespace bench {
// Must follow the assignment of a fresh CpuState, which would wipe these pointers. rt_read_slow
// and rt_write_slow go through them too, so both need an attached cpu.
void attach(CpuState* cpu) {
    cpu->read32 = rd32;
    cpu->read16 = rd16;
    cpu->read8 = rd8;
    cpu->write32 = wr32;
    cpu->write16 = wr16;
    cpu->write8 = wr8;
}
}  // namespace bench

// The core's words its inline helpers read: the RAM fast path is on (the
// helpers read bench::ram directly), the clock runs 1:1 and never reaches a
// deadline.
GuestClock guest_clock = [] {
    GuestClock c{};
    c.ratio = kRatioOne;
    c.deadline = ~0ull;
    return c;
}();
int32_t* const guest_clock_pending_hold = &guest_clock.pending_hold;
uint64_t sched_cycle_counter = 0;
uint8_t journal_mode = JOURNAL_OFF;
// This pointer and the mask below must describe the same array that byte_at and the wr functions
// use, or the inline path and the callbacks would see different memory. 0x1FFFFF is 2 MiB less
// one.
uint8_t* guest_ram_ptr = ram;
uint32_t ram_mask = 0x1FFFFF;
bool read_watch_armed = false;
uint32_t dma_active_depth = 0;
bool datashard_capture_active = false;
BusWatch bus_watch{0, 0};
uint8_t bus_store_page_hooks[kRamPages];
BusPageTables bus_pages;
namespace {
// The comma expression runs bus_pages_fill for its side effect while statics are initialised,
// before main; the bool only gives the call a place to happen. It has to stay below bus_pages,
// which it fills.
[[maybe_unused]] const bool pages_filled = (bus_pages_fill(bus_pages, ram, ram_mask, bus_store_page_hooks), true);
}  // namespace
uint64_t bus_store_count = 0;
uint64_t bus_ram_fast_stores = 0;
BusCounters bus_counters{};
// Moves the pending cycles into the counter and clears them, so they are not added twice: 40
// pending and n = 2 advance it by 42. The sum is made in 64 bits.
void sched_commit(uint32_t n) {
    sched_cycle_counter += uint64_t(guest_clock.pending) + n;
    guest_clock.pending = 0;
    guest_clock.pending_limit = 0;
}
void sched_add_cycles(uint32_t n) { sched_commit(n); }
void sched_run_due_events() {}
uint64_t host_frame_counter() { return 0; }
// Width is in bytes, and anything other than 4 or 2 is read as one byte. Narrow results are
// zero-extended, so a signed load has to extend the sign itself.
uint32_t rt_read_slow(CpuState* cpu, uint32_t a, uint32_t width, uint32_t, const void*) {
    if (width == 4) return cpu->read32(a);
    if (width == 2) return cpu->read16(a);
    return cpu->read8(a);
}

// Polling off: the inline block-end test returns at once.
ExcPollWords exc_poll_words{0, false, true, false, 0, 0, 0, 0, 0};
uint32_t exc_code_pc = 0;
ExcIrqStats exc_poll_stats_words{};
InterruptController irq_ctl{};
int idle_skip_setting = 0;
void exc_poll_at(CpuState*, uint32_t) {}
bool exc_poll_leaves(CpuState*, uint32_t) { return false; }
void exc_poll_interrupts(CpuState*) {}
void exc_return_from_handler(CpuState*) {}
bool rfe_seen = false;
void exc_address_error_load(CpuState*, uint32_t, uint32_t) {}
void exc_break(CpuState*, uint32_t, uint32_t) {}
void exc_overflow(CpuState*) {}
bool exc_undefined(CpuState*, uint32_t, uint32_t) { return true; }
void exc_note_rfe() {}
void exc_handler_unwind() {}
int hle_syscall(CpuState*) { return 0; }
void cpu_muldiv_issue(CpuState*, uint32_t) {}
void cpu_hilo_interlock(CpuState*) {}
void icache_fetch(CpuState*, uint32_t) {}
bool icache_on = false;
uint32_t icache_tags[kIcacheSlots];
uint64_t icache_epoch = 1;
// Translated code's own wait-loop stepping: on, as in the core; its rounds
// are counted nowhere here.
bool poll_skip_enabled = true;
void poll_skip_count(uint64_t, uint64_t) {}
void cpu_gte_interlock(CpuState*) {}
void rt_write_slow(CpuState* cpu, uint32_t a, uint32_t v, uint32_t width, uint32_t) {
    if (width == 4)
        cpu->write32(a, v);
    else if (width == 2)
        cpu->write16(a, v);
    else
        cpu->write8(a, v);
}
// Nothing is printed and the process is not stopped; the cleared pc is the only trace of an
// unknown target.
void fail_fast_unknown_dispatch(CpuState* cpu, uint32_t, uint32_t) { cpu->pc = 0; }
bool dispatch_miss(CpuState*, uint32_t, uint32_t) { return false; }
void dispatch_call_hook(CpuState*, uint32_t) {}
void dispatch_trace_segment_miss(uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t) {}
bool hle_bios_call_hook(CpuState*, uint32_t) { return false; }
void hle_bios_hooks_configure(uint32_t, uint32_t) {}
int override_dispatch(CpuState*, uint32_t) { return 0; }
int horizon_try(CpuState*, uint32_t) { return 0; }
bool hle_bios_hooks_armed = false;
uint32_t override_table_size = 0;
uint32_t horizon_routine_phys = 0;
// The empty hook above is called as before: the stub runtime keeps no ring.
CallGate call_gate = {kCallArmHookPath, 0, 0};
CallTrace call_trace{};
void call_hook_rare(uint32_t, uint32_t, uint32_t, uint64_t) {}
int mod_override_at_entry(CpuState*, uint32_t) { return 0; }
int dispatch_call_target(CpuState*, uint32_t) { return 0; }
// The caller gets a pointer, so the zero is static and stays valid after the return.
const uint32_t* mod_call_target_count() {
    static const uint32_t none = 0;
    return &none;
}
// This and the range check below say yes to any address, whatever has been stored there, so a
// write to RAM never changes the answer.
bool bus_kernel_bless_lookup(uint32_t) { return true; }
bool bus_text_range_native_ok(uint32_t, uint32_t) { return true; }
bool bus_text_all_native = true;
uint32_t current_guest_function = 0;
uint32_t last_store_pc = 0;
uint32_t current_func = 0;
DispatchNest dispatch_nest = {0, 0};
uint64_t dispatch_return_pending_resumed = 0;
void dbg_dispatch_tap(uint32_t) {}
// Characters are counted and dropped, which keeps console output out of the timing. The count runs
// on across runs.
uint32_t bios_tty_putchar(uint32_t c) {
    ++tty_chars;
    return c;
}
const PgxpCpuHooks* pgxp_tc_hooks = nullptr;  // no tracking in the timed runtime
// The GTE stubs compute nothing: moves in are discarded and moves out give 0. A workload timed
// here must therefore not depend on GTE results; the loop and call workloads use none.
void gte_command(CpuState*, uint32_t) {}
uint32_t gte_mfc2(CpuState*, uint32_t) { return 0; }
uint32_t gte_cfc2(CpuState*, uint32_t) { return 0; }
void gte_mtc2(CpuState*, uint32_t, uint32_t) {}
void gte_ctc2(CpuState*, uint32_t, uint32_t) {}
