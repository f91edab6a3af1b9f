// The pass checkpoint, the guest isolation of a pass and the restore check.
#include "framegen/passes/checkpoint.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdrom/drive/drive.h"
#include "core/cpu/cpu_state.h"
#include "core/hooks/render_pass_hooks.h"
#include "core/cpu/interp/interpreter.h"
#include "core/cpu/timing/icache.h"
#include "core/dma/dma.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/mem/io.h"
#include "core/mem/regions.h"
#include "core/mem/track/code_track.h"
#include "core/neighbours.h"
#include "core/run/dispatch/call_gate.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "core/time/timers.h"
#include "core/time/vblank.h"
#include "framegen/passes/pass_internal.h"
#include "gpu/mdec/mdec.h"
#include "gpu/record/gpu_state.h"
#include "gte/pgxp/pgxp.h"
#include "gte/transform.h"
#include "input/sio_state.h"
#include "modhost/hooks/mod_context.h"
#include "modules/overlay/overlay.h"
#include "sound/spu/spu.h"

namespace {

// Copies the guest machine and the host's nesting state into one static checkpoint, then puts them
// back after a render pass. A full checkpoint must complete before a restore has any effect; later
// passes may reuse its CPU, RAM and timing copies and save only the GPU and PGXP parts again.
// While the pass runs, the store filter diverts or drops guest writes, and both the device-read
// check and the watchdog leave through pass_abort_jump. The nesting checks compare live state with
// the checkpoint, and the hash condenses guest and device state into one number for comparison.
constexpr uint64_t kFnvBasis = 0x14650fb0739d0383ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint32_t kPage = 4096;

// Host-side execution state that a pass can leave unbalanced when it is cut short by an abort
// jump. nesting_now reads it and render_pass_restore writes it back, so a new field has to be
// added to both, and to the comparison functions if a change in it should be noticed.
struct Nesting {
    int32_t call_unit;
    uint32_t return_pending;
    int shard_depth;
    uint32_t shard_pc;
    uint32_t dma_depth, host_store_depth, interp_flag, exec_phase;
    // Guest exception handlers nested on the host stack.
    int32_t handler_nesting;
    InterpLoadDelay load_delay;
    ModContextSnapshot mod;
    GteViewOverride view;
    int32_t eye[3];
    // Host calls into guest code in progress (the adapters that enter
    // translated code from host services).
    uint32_t host_adapter;
    // The precise guest span the interpreter keeps to.
    uint32_t span_lo, span_hi;
};

// `complete` is the validity mark for the whole struct: it is cleared before a full checkpoint
// starts and set only as its last step. `ram` never shrinks, so `ram_bytes` and not the vector's
// size tells how much of it is valid.
struct PassCheckpoint {
    bool complete = false;
    CpuState cpu{};
    std::vector<uint8_t> ram;
    uint32_t ram_bytes = 0;
    uint8_t scratchpad[1024]{};
    uint32_t icache[kIcacheSlots]{};
    uint32_t i_stat = 0, i_mask = 0;
    int32_t vblank_phase = 0;
    TimersSnapshot timers{};
    ScaleRecord scale{};
    std::vector<uint8_t> dma;
    uint64_t store_count = 0, io_count = 0;
    uint32_t last_store = 0;
    Nesting nesting{};
};
// There is one checkpoint for the whole program, so passes cannot be nested: a second full
// checkpoint overwrites the first.
PassCheckpoint cp;
const char* cp_error = nullptr;

Nesting nesting_now() {
    Nesting n{};
    n.call_unit = dispatch_depth;
    n.return_pending = dispatch_return_pending;
    overlay_active_entry_stats(&n.shard_depth, &n.shard_pc);
    n.dma_depth = dma_active_depth;
    n.host_store_depth = host_write_depth;
    n.interp_flag = interp_active;
    n.exec_phase = exec_phase;
    n.handler_nesting = exc_handler_nesting();
    n.load_delay = interp_load_delay;
    save_mod_context(&n.mod);
    gte_view_override_get(&n.view);
    gte_eye_offset_get(n.eye);
    n.host_adapter = exc_host_call_depth();
    interp_slice_range(&n.span_lo, &n.span_hi);
    return n;
}

// Running xor-and-multiply hash, wrapping modulo 2^64. The result depends on the order and the
// grouping of the items, so two hashes compare only when both were fed by the same sequence of
// calls.
struct Hasher {
    uint64_t h = kFnvBasis;
    void item(uint64_t v) { h = (h ^ v) * kFnvPrime; }
    void bytes(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        size_t i = 0;
        // Whole 8-byte words are mixed in one step each for speed, and the remaining bytes one at
        // a time. For n = 10 that gives one word step and two byte steps. memcpy keeps the word
        // read valid at any alignment.
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, b + i, 8);
            item(w);
        }
        for (; i < n; ++i) item(b[i]);
    }
    template <class SizeFn, class SaveFn>
    void blob(SizeFn size, SaveFn save) {
        const size_t n = size();
        // A device that reports no state adds nothing, so the hash stays as it was.
        if (n == 0) return;
        std::vector<uint8_t> tmp(n);
        save(tmp.data());
        bytes(tmp.data(), n);
    }
};

bool in_window(uint32_t a, uint32_t mask, uint32_t value) { return (a & mask) == value; }

}  // namespace

int render_pass_checkpoint(CpuState* cpu, int reuse_baseline) {
    cp_error = nullptr;
    const uint32_t ram_bytes = bus_ram_size();
    // Reuse needs an earlier complete checkpoint with the same RAM and DMA sizes; otherwise a full
    // one is taken. On this path CPU, RAM, timers and nesting stay as saved before, so the caller
    // must know that the guest has not moved on since then.
    if (reuse_baseline && cp.complete && cp.ram_bytes == ram_bytes && cp.dma.size() == dma_state_size()) {
        if (!gpu_checkpoint_save()) {
            cp_error = "checkpoint_gpu";
            return 0;
        }
        pgxp_checkpoint_begin();
        return 1;
    }
    // From here until the last step a failure leaves the checkpoint invalid, and
    // render_pass_restore then does nothing instead of restoring a mixture of old and new state.
    cp.complete = false;
    try {
        // Grows only, so repeated checkpoints do not allocate again. An allocation failure is
        // caught and becomes an error string with a return of 0, so that no exception reaches the
        // caller.
        if (cp.ram.size() < ram_bytes) cp.ram.resize(ram_bytes);
    } catch (...) {
        cp_error = "checkpoint_ram";
        return 0;
    }
    try {
        if (cp.dma.size() != dma_state_size()) cp.dma.assign(dma_state_size(), 0);
    } catch (...) {
        cp_error = "checkpoint_dma";
        return 0;
    }
    if (!gpu_checkpoint_save()) {
        cp_error = "checkpoint_gpu";
        return 0;
    }
    cp.cpu = *cpu;
    cp.ram_bytes = ram_bytes;
    std::memcpy(cp.ram.data(), bus_ram_base(), ram_bytes);
    std::memcpy(cp.scratchpad, bus_scratchpad_base(), sizeof cp.scratchpad);
    for (uint32_t i = 0; i < kIcacheSlots; ++i) cp.icache[i] = icache_slot(i);
    cp.i_stat = irq_ctl.i_stat;
    cp.i_mask = irq_ctl.i_mask;
    cp.vblank_phase = vblank_get_phase();
    timers_state_save(&cp.timers);
    sched_scale_snapshot(&cp.scale);
    if (!cp.dma.empty()) dma_state_save(cp.dma.data());
    cp.store_count = bus_store_count;
    cp.io_count = io_access_count;
    cp.last_store = bus_last_store_addr;
    // The nesting is read before `complete` is set, because the balance and repair functions
    // compare against exactly this copy.
    cp.nesting = nesting_now();
    pgxp_checkpoint_begin();
    cp.complete = true;
    return 1;
}

const char* render_pass_checkpoint_error() { return cp_error; }
uint32_t render_pass_checkpoint_ram_bytes() { return cp.ram_bytes; }

void render_pass_restore(CpuState* cpu) {
    // Without a complete checkpoint the live machine is left untouched.
    if (!cp.complete) return;
    gpu_checkpoint_restore();
    if (!cp.dma.empty()) dma_state_load(cp.dma.data(), cp.dma.size());
    timers_state_restore(&cp.timers);
    sched_scale_restore(&cp.scale);
    vblank_set_phase(cp.vblank_phase);
    irq_ctl.i_stat = cp.i_stat;
    irq_ctl.i_mask = cp.i_mask;
    // RAM page by page: code caches forget only the pages the pass changed.
    uint8_t* ram = bus_ram_base();
    // The last page may be short, hence the smaller of the remainder and 4096. With 2 MiB of RAM
    // the loop compares 512 pages, and a pass that changed three of them causes three copies and
    // three invalidations.
    for (uint32_t off = 0; off < cp.ram_bytes; off += kPage) {
        const uint32_t n = cp.ram_bytes - off < kPage ? cp.ram_bytes - off : kPage;
        if (std::memcmp(ram + off, cp.ram.data() + off, n) != 0) {
            std::memcpy(ram + off, cp.ram.data() + off, n);
            bus_invalidate_code_range(off, n);
        }
    }
    std::memcpy(bus_scratchpad_base(), cp.scratchpad, sizeof cp.scratchpad);
    for (uint32_t i = 0; i < kIcacheSlots; ++i) icache_set_slot(i, cp.icache[i]);
    // With a null `cpu` everything except the CPU registers is still restored.
    if (cpu) *cpu = cp.cpu;
    // Runs after i_stat, i_mask and the CPU state are back, so that it works from the restored
    // values and its effect is not overwritten by the CPU copy.
    irq_update_ip2();
    // The access counters are plain assignments near the end, so the accesses counted during the
    // pass disappear from them.
    bus_store_count = cp.store_count;
    io_access_count = cp.io_count;
    bus_last_store_addr = cp.last_store;
    const Nesting& n = cp.nesting;
    dispatch_depth = n.call_unit;
    dispatch_return_pending = n.return_pending;
    overlay_restore_active_entry_stats(n.shard_depth, n.shard_pc);
    dma_active_depth = n.dma_depth;
    host_write_depth = n.host_store_depth;
    interp_active = n.interp_flag;
    exec_phase = n.exec_phase;
    exc_set_handler_nesting(n.handler_nesting);
    interp_load_delay = n.load_delay;
    restore_mod_context(n.mod);
    gte_view_override_set(n.view);
    gte_eye_offset_set(n.eye[0], n.eye[1], n.eye[2]);
    exc_host_call_set_depth(n.host_adapter);
    interp_set_slice_range(n.span_lo, n.span_hi);
    bus_page_undo_rollback();
    pgxp_checkpoint_restore();
}

// Reads the live state, not the checkpoint: equal results before a pass and after its restore show
// that the covered state came back. `cpu` must not be null here, unlike in render_pass_restore.
uint64_t pass_state_hash(CpuState* cpu) {
    Hasher h;
    h.bytes(cpu->gpr, sizeof cpu->gpr);
    uint8_t hilo[8];
    std::memcpy(hilo, &cpu->hi, 4);
    std::memcpy(hilo + 4, &cpu->lo, 4);
    for (uint8_t b : hilo) h.item(b);
    // Three register banks of 32 words are packed side by side: cop0 at 0 to 31, GTE data at 32 to
    // 63 and GTE control at 64 to 95. The 384 bytes then take 48 word steps.
    uint32_t regs[96];
    std::memcpy(regs, cpu->cop0, 128);
    std::memcpy(regs + 32, cpu->gte_data, 128);
    std::memcpy(regs + 64, cpu->gte_ctrl, 128);
    h.bytes(regs, sizeof regs);
    h.bytes(bus_ram_base(), bus_ram_size());
    h.bytes(bus_scratchpad_base(), 1024);
    h.item(bus_extra_hash());
    for (uint32_t i = 0; i < kIcacheSlots; ++i) h.item(icache_slot(i));
    for (uint32_t v : {irq_ctl.i_stat, irq_ctl.i_mask})
        for (int b = 0; b < 4; ++b) h.item((v >> (8 * b)) & 0xFF);
    const uint32_t phase = static_cast<uint32_t>(vblank_get_phase());
    for (int b = 0; b < 4; ++b) h.item((phase >> (8 * b)) & 0xFF);
    h.item(sched_current_cycle());
    // Both snapshots start value-initialised, so a field that the save call leaves alone has the
    // same content in each hash.
    ScaleRecord scale{};
    sched_scale_snapshot(&scale);
    h.bytes(&scale, sizeof scale);
    TimersSnapshot timers{};
    timers_state_save(&timers);
    h.bytes(&timers, sizeof timers);
    h.blob([] { return size_t(dma_state_size()); }, [](uint8_t* p) { dma_state_save(p); });
    h.item(gpu_state_digest());
    h.blob([] { return cdrom_state_size(); }, [](uint8_t* p) { cdrom_state_save(p); });
    h.blob([] { return size_t(spu_state_size()); }, [](uint8_t* p) { spu_state_save(p); });
    h.blob([] { return sio_state_size(); }, [](uint8_t* p) { sio_state_save(p); });
    h.blob([] { return size_t(mdec_state_size()); }, [](uint8_t* p) { mdec_state_save(p); });
    return h.h;
}

// Returns 1 when the compared depths, flags and span equal those of the checkpoint. The pending
// load and the mod context's CPU are not part of this test; pass_nesting_repairs does report them.
int pass_nesting_balanced() {
    const Nesting now = nesting_now();
    const Nesting& s = cp.nesting;
    return now.call_unit == s.call_unit && now.shard_depth == s.shard_depth && now.shard_pc == s.shard_pc &&
           now.dma_depth == s.dma_depth &&
           now.mod.mod_callback_depth == s.mod.mod_callback_depth &&
           now.mod.guest_address_hook_depth == s.mod.guest_address_hook_depth &&
           now.mod.current_plugin == s.mod.current_plugin && now.mod.call_consumed == s.mod.call_consumed &&
           now.host_store_depth == s.host_store_depth && now.interp_flag == s.interp_flag &&
           now.exec_phase == s.exec_phase && now.host_adapter == s.host_adapter &&
           now.span_lo == s.span_lo && now.span_hi == s.span_hi;
}

// Has to run before render_pass_restore, which makes the live nesting equal to the checkpoint and
// so removes the differences listed here. Signed amounts are live minus saved: a call unit of 5
// against a saved 3 reads "call unit +2".
int pass_nesting_repairs(int32_t saved_deferral, char* text, unsigned size) {
    const Nesting now = nesting_now();
    const Nesting& s = cp.nesting;
    char line[192] = {};
    int count = 0;
    // Each difference is counted even when its text no longer fits, so the returned count can
    // exceed the number of items in the list. The 2 in `need` is the ", " separator, which the
    // first item does not have.
    auto add = [&](const char* item) {
        ++count;
        const size_t used = std::strlen(line);
        const size_t need = std::strlen(item) + (used ? 2 : 0);
        // Only whole items are added. With 185 characters used, "mod owner" needs 9 + 2 and would
        // reach 196, so it is left out, while a shorter item later may still fit.
        if (used + need > 191) return;
        std::snprintf(line + used, sizeof line - used, "%s%s", used ? ", " : "", item);
    };
    char tmp[64];
    // Cycles collected but not yet charged when the jump left: the timing
    // restore puts the saved amount back.
    const int32_t deferral = static_cast<int32_t>(guest_clock.pending) - saved_deferral;
    if (deferral != 0) {
        std::snprintf(tmp, sizeof tmp, "cycle deferral %+d", deferral);
        add(tmp);
    }
    if (now.call_unit != s.call_unit) {
        std::snprintf(tmp, sizeof tmp, "call unit %+d", now.call_unit - s.call_unit);
        add(tmp);
    }
    // A changed shard_pc at an equal depth also counts and appears as "shard stack +0".
    if (now.shard_depth != s.shard_depth || now.shard_pc != s.shard_pc) {
        std::snprintf(tmp, sizeof tmp, "shard stack %+d", now.shard_depth - s.shard_depth);
        add(tmp);
    }
    if (now.dma_depth != s.dma_depth) {
        std::snprintf(tmp, sizeof tmp, "DMA depth %+d", int(now.dma_depth - s.dma_depth));
        add(tmp);
    }
    if (now.host_store_depth != s.host_store_depth) {
        std::snprintf(tmp, sizeof tmp, "host store depth %+d", int(now.host_store_depth - s.host_store_depth));
        add(tmp);
    }
    if (now.interp_flag != s.interp_flag) add("interpreter flag");
    if (now.exec_phase != s.exec_phase) {
        std::snprintf(tmp, sizeof tmp, "exec phase %u->%u", now.exec_phase, s.exec_phase);
        add(tmp);
    }
    if (std::memcmp(&now.load_delay, &s.load_delay, sizeof now.load_delay) != 0) add("pending load");
    if (now.mod.mod_callback_depth != s.mod.mod_callback_depth) {
        std::snprintf(tmp, sizeof tmp, "mod entries %+d", now.mod.mod_callback_depth - s.mod.mod_callback_depth);
        add(tmp);
    }
    if (now.mod.current_plugin != s.mod.current_plugin) add("mod owner");
    if (now.mod.call_consumed != s.mod.call_consumed || now.mod.current_cpu != s.mod.current_cpu)
        add("mod completion context");
    if (now.host_adapter != s.host_adapter) {
        std::snprintf(tmp, sizeof tmp, "host adapter depth %u->%u", s.host_adapter, now.host_adapter);
        add(tmp);
    }
    if (now.span_lo != s.span_lo || now.span_hi != s.span_hi) add("guest span");
    // A null `text` or zero `size` asks for the count alone; a smaller buffer gets a shortened,
    // terminated list.
    if (text && size) std::snprintf(text, size, "%s", line);
    return count;
}

// The environment is read once, at the first call, and the result is kept for the life of the
// process.
uint64_t pass_watchdog_limit() {
    static uint64_t limit = [] {
        const char* v = std::getenv("PSX_RENDER_PASS_WATCHDOG");
        if (v && *v) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(v, &end, 10);
            // The variable can only lower the limit: values from 1000 to 7999999 are taken,
            // anything else gives the default of 8000000. `end != v` rejects text without leading
            // digits.
            if (end != v && n >= 1000 && n <= 7999999) {
                std::printf("kestrelix: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                            n);
                return static_cast<uint64_t>(n);
            }
        }
        return uint64_t(8000000);
    }();
    return limit;
}

// The counter and `watchdog_fired` are set before the jump, since control may not come back here.
// Only the first five firings print a line, which keeps a repeating failure from flooding the
// output.
void pass_watchdog_fire() {
    PassRunnerState& r = pass_runner();
    ++r.stats.watchdog;
    r.watchdog_fired = true;
    if (r.stats.watchdog <= 5 && r.cpu) {
        std::printf("kestrelix: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                    r.cpu->pc, r.cpu->pc, r.cpu->gpr[31], bus_last_store_addr);
    }
    pass_abort_jump();
}

int pass_abort_on_device_read_at(uint32_t a, uint32_t width) {
    PassRunnerState& r = pass_runner();
    if (!r.running) return 1;
    // Four windows count as devices: 0x1F801040 to 0x1F80105F, 0x1F801800 to 0x1F801803,
    // 0x1F801820 to 0x1F801827 and 0x1F801C00 to 0x1F801FFF. The address is compared without
    // removing segment bits, so only the 0x1F80xxxx form matches.
    const bool device = in_window(a, ~0x1Fu, 0x1F801040) || in_window(a, ~0x3u, 0x1F801800) ||
                        in_window(a, ~0x7u, 0x1F801820) || in_window(a, ~0x3FFu, 0x1F801C00);
    if (!device) return 1;
    r.device_read = true;
    ++r.stats.device_reads;
    r.stats.last_device_read = a;
    r.stats.last_device_read_width = width;
    if (r.stats.device_reads <= 5) {
        const uint32_t pc = r.cpu ? r.cpu->pc : 0, ra = r.cpu ? r.cpu->gpr[31] : 0;
        std::printf("kestrelix: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                    a, pc, pc, ra, bus_last_store_addr);
    }
    // The failure record is finished before the jump for the same reason as in the watchdog. The 0
    // after it is seen by the caller only if the jump returns.
    r.current.reason = "device_read";
    r.stats.last_failure = r.current;
    r.stats.has_failure = true;
    pass_abort_jump();
    return 0;
}

// Classifies without storing anything: -1 means the write may go ahead, any other value is the
// category under which it is dropped.
int32_t pass_write_category(uint32_t a, uint32_t value, uint32_t width) {
    if (a >= 0xC0000000u) return kDropOther;
    // Removes the segment bits so that mirrors share one test: 0xBF801814 becomes 0x1F801814.
    const uint32_t phys = a & 0x1FFFFFFF;
    if (phys < 0x800000) return -1;
    if (phys >= 0x1F800000 && phys < 0x1F800400) return -1;
    if (phys < 0x1F801000 || phys > 0x1F803FFF) return kDropOther;
    if (phys == 0x1F801814) {
        // The top byte selects the command. A 4-byte write of 0x04000002 gives 0x04 and passes,
        // while 0x08000001 gives 0x08 and is dropped as kDropGpu; narrower writes are dropped
        // whatever their value.
        const uint32_t cmd = value >> 24;
        return width == 4 && (cmd == 0x04 || cmd == 0x10) ? -1 : int32_t(kDropGpu);
    }
    if (phys == 0x1F801810) return width == 4 ? -1 : int32_t(kDropGpu);
    // Setting bit 0x80 folds two 8-byte ranges into one test: 0x1F801070 to 0x1F801077 and
    // 0x1F8010F0 to 0x1F8010F7. This test and the next must precede the kDropDma test, whose range
    // 0x1F801080 to 0x1F8010FF would otherwise claim their upper addresses.
    if (((phys & 0x1F803FF8) | 0x80) == 0x1F8010F0) return -1;
    // Bit 0x40 does the same for two 16-byte ranges, 0x1F8010A0 to 0x1F8010AF and 0x1F8010E0 to
    // 0x1F8010EF.
    if (((phys & 0x1F803FF0) | 0x40) == 0x1F8010E0) return -1;
    if ((phys & 0x1F803F80) == 0x1F801080) return kDropDma;
    if ((phys & 0x1F803C00) == 0x1F801C00) return kDropSpu;
    if ((phys & 0x1F803FFC) == 0x1F801800) return kDropCd;
    if (phys >= 0x1F801100 && phys <= 0x1F80112F) return kDropTimer;
    return kDropOther;
}

int32_t pass_filter_write(const RenderPassSandbox* sb, uint32_t a, uint32_t value, uint32_t width) {
    if (!sb || a >= 0xC0000000u) return kDropOther;
    // An isolated sandbox accepts the store at once; its buffers and its io_write callback are not
    // used.
    if (sb->isolated) return -1;
    uint32_t phys = a & 0x1FFFFFFF;
    if (phys < 0x800000) {
        // 2 MiB of RAM answers four times over the first 8 MiB.
        if (!sb->ram || !sb->ram_size) return kDropOther;
        // The mask works only for a power-of-two ram_size. With 2 MiB, 0x00200010 becomes offset
        // 0x10.
        const uint32_t o = phys & (sb->ram_size - 1);
        // Bytes are stored lowest first, the guest's little-endian order. A store that reaches
        // past the buffer loses its upper bytes and does not wrap to the start.
        for (uint32_t i = 0; i < width && o + i < sb->ram_size; ++i)
            sb->ram[o + i] = static_cast<uint8_t>(value >> (8 * i));
        return -1;
    }
    if (phys >= 0x1F800000 && phys < 0x1F800000 + sb->scratchpad_size) {
        const uint32_t o = phys - 0x1F800000;
        for (uint32_t i = 0; i < width && o + i < sb->scratchpad_size; ++i)
            sb->scratchpad[o + i] = static_cast<uint8_t>(value >> (8 * i));
        return -1;
    }
    const int32_t cls = pass_write_category(a, value, width);
    if (cls >= 0) return cls;
    // The callback gets the address without segment bits. If there is none, the write has no
    // effect but still counts as done.
    if (sb->io_write) sb->io_write(phys, value, width);
    return -1;
}
