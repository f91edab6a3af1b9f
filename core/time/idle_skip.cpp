#include "core/time/idle_skip.h"

#include <cstdlib>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/hooks/session_flags.h"
#include "core/mem/bus.h"
#include "core/mem/io.h"
#include "core/mem/track/journal.h"
#include "core/neighbours.h"
#include "core/time/clock.h"

int idle_skip_setting = -1;

namespace {

constexpr int kMaxSites = 16;
constexpr uint32_t kMaxQuantum = 0x8000;
constexpr uint64_t kMaxSkip = 1200000;

int& enabled = idle_skip_setting;
int store_setting = -1;
bool sites_only = false;
int suppress_depth = 0;
uint32_t sites[kMaxSites];
int site_count = 0;
IdleStoreCallback store_callback = nullptr;
uint32_t dummy_word = 0, dummy_addr = 0, dummy_value = 0;
uint32_t* shared_word = &dummy_word;
uint32_t* last_store_addr = &dummy_addr;
uint32_t* last_store_value = &dummy_value;
bool pointers_installed = false;
IdleSkipStats stats{};

struct Shape {
    uint32_t c;
    int32_t d;
    uint32_t delta;
    bool store_mode;
    uint32_t inner;
    bool operator==(const Shape&) const = default;
};

struct Detector {
    uint32_t candidate;
    bool snap_valid;
    uint32_t inner_polls;
    uint32_t confirmations;
    Shape shape;
    uint32_t regs[32];
    uint32_t hi, lo;
    uint64_t io_count;
    uint64_t store_count;
    uint64_t last_cycle;
    int64_t prev_store_addr;   // -1 none
    uint32_t prev_store_value;
};
Detector det{};

bool env_first_is_1(const char* name, bool* value) {
    const char* v = std::getenv(name);
    if (v == nullptr) return false;
    *value = v[0] == '1';
    return true;
}

bool audited(uint32_t pc) {
    for (int i = 0; i < site_count; ++i)
        if (sites[i] == pc) return true;
    return false;
}

void clear_detector() {
    det.candidate = 0;
    det.snap_valid = false;
    det.inner_polls = 0;
    det.confirmations = 0;
    det.shape = Shape{};
    det.prev_store_addr = -1;
    det.prev_store_value = 0;
}

void clear_shared_if_sites_only() {
    if (sites_only) *shared_word = 0;
}

void take_snapshot(const CpuState* cpu) {
    std::memcpy(det.regs, cpu->gpr, sizeof det.regs);
    det.hi = cpu->hi;
    det.lo = cpu->lo;
}

void note_position(uint64_t now) {
    det.last_cycle = now;
    det.store_count = bus_stores();
    det.io_count = io_access_count;
}

}  // namespace

void idle_skip_note_setting() { exc_poll_words.idle_skip_live = idle_skip_setting != 0; }

int idle_skip_enabled() {
    if (session_netplay_active() || session_selfcheck_active()) return 0;
    if (enabled < 0) {
        bool v = false;
        enabled = env_first_is_1("PSX_IDLE_SKIP", &v) && v ? 1 : 0;
        idle_skip_note_setting();
    }
    return enabled;
}

void idle_skip_set_enabled(int on) {
    enabled = on ? 1 : 0;
    idle_skip_note_setting();
}

void idle_skip_set_store_counters(bool on) { store_setting = on ? 1 : 0; }

void idle_skip_set_callback(IdleStoreCallback cb) { store_callback = cb; }

void idle_skip_set_pointers(uint32_t* shared, uint32_t* addr, uint32_t* value) {
    shared_word = shared != nullptr ? shared : &dummy_word;
    last_store_addr = addr != nullptr ? addr : &dummy_addr;
    last_store_value = value != nullptr ? value : &dummy_value;
    pointers_installed = shared != nullptr && addr != nullptr && value != nullptr;
}

void idle_skip_set_sites(const uint32_t* list, int count) {
    site_count = 0;
    if (list == nullptr || count < 0) return;
    for (int i = 0; i < count && site_count < kMaxSites; ++i) sites[site_count++] = list[i];
}

void idle_skip_reset(bool only_sites) {
    clear_detector();
    sites_only = only_sites;
    if (sites_only) *shared_word = 0;
}

void idle_skip_clear_detector() { clear_detector(); }

void idle_skip_suppress(int delta) { suppress_depth += delta; }

const IdleSkipStats& idle_skip_stats() { return stats; }

void idle_skip_check(CpuState* cpu, uint32_t p) {
    if (suppress_depth != 0 || journal_mode == JOURNAL_REPLAYING) return;
    if (!idle_skip_enabled()) {
        clear_shared_if_sites_only();
        return;
    }
    const uint64_t now = sched_cycle_counter;
    if (sites_only && !audited(p)) {
        clear_detector();
        *shared_word = 0;
        return;
    }
    if (p == 0 || exc_in_handler() || dispatch_return_pending || journal_mode != JOURNAL_OFF) {
        clear_detector();
        clear_shared_if_sites_only();
        return;
    }
    if (store_setting < 0) {
        bool v = false;
        store_setting = env_first_is_1("PSX_IDLE_SKIP_EXT", &v) && v ? 1 : 0;
    }
    const bool tracking = store_setting == 1 && store_callback != nullptr && pointers_installed;
    *shared_word = tracking ? 1 : 0;
    const bool io_same = io_access_count == det.io_count;
    if (tracking && audited(det.candidate != 0 ? det.candidate : p) && det.snap_valid && p != det.candidate &&
        io_same) {
        if (det.inner_polls < 8) ++det.inner_polls;
        return;
    }

    // This iteration's store, when there was one.
    int64_t st_addr = -1;
    uint32_t st_value = 0;
    bool restart = false;
    const uint64_t stores = bus_stores() - det.store_count;
    if (stores != 0) {
        const uint32_t a = *last_store_addr;
        const uint32_t phys = a & 0x1FFFFFFFu;
        const bool ram_or_pad = phys < 0x800000u || (phys >= 0x1F800000u && phys <= 0x1F8003FFu);
        if (tracking && audited(p) && stores == 1 && (a & 3) == 0 && ram_or_pad) {
            st_addr = a;
            st_value = *last_store_value;
        } else {
            restart = true;
        }
    }

    if (!restart && p == det.candidate && io_same && !det.snap_valid) {
        take_snapshot(cpu);
        det.snap_valid = true;
        det.prev_store_addr = st_addr;
        det.prev_store_value = st_value;
        det.confirmations = 0;
        det.inner_polls = 0;
        note_position(now);
        return;
    }
    if (restart || p != det.candidate || !io_same || !det.snap_valid) {
        clear_detector();
        det.candidate = p;
        note_position(now);
        return;
    }

    // Compare with the snapshot.
    int32_t d = -1;
    uint32_t delta = 0;
    for (int i = 1; i < 32; ++i) {
        if (cpu->gpr[i] == det.regs[i]) continue;
        if (d != -1) {
            d = -2;
            break;
        }
        delta = cpu->gpr[i] - det.regs[i];
        d = delta == 0xFFFFFFFFu ? i : -2;
    }
    if (cpu->hi != det.hi || cpu->lo != det.lo) d = -2;
    const bool store_mode = st_addr >= 0;
    bool qualifies;
    if (!store_mode) {
        qualifies = det.prev_store_addr < 0;
    } else {
        qualifies = st_addr == det.prev_store_addr && st_value >= 2 && det.prev_store_value == st_value + 1 &&
                    (d <= 0 || cpu->gpr[d] == st_value);
    }
    const uint64_t c64 = now - det.last_cycle;
    qualifies = qualifies && d != -2 && c64 >= 1 && c64 <= kMaxQuantum;
    const uint32_t c = static_cast<uint32_t>(c64);
    const Shape shape{c, d, delta, store_mode, det.inner_polls};
    bool allowed = false;
    if (qualifies) {
        if (shape == det.shape && det.confirmations > 0) {
            allowed = det.confirmations >= 3;
            if (det.confirmations < 1000000) ++det.confirmations;
        } else {
            det.shape = shape;
            det.confirmations = 1;
        }
    } else {
        det.confirmations = 0;
    }
    const uint32_t inner = det.inner_polls;
    take_snapshot(cpu);
    det.prev_store_addr = st_addr;
    det.prev_store_value = st_value;
    det.inner_polls = 0;
    note_position(now);
    if (!allowed || (!store_mode && inner != 0)) return;

    // The device events lie ahead of the clock's sync point; the guest is
    // already past it by the cycles not yet stepped.
    const uint64_t j = sched_next_irq_event();
    const uint64_t since_sync = now > guest_clock.sync_point ? now - guest_clock.sync_point : 0;
    if (since_sync >= j) return;
    const uint64_t left = j - since_sync;
    if (c >= left) return;
    uint64_t k = inner != 0 ? (left - 1) / c : (left + c - 1) / c;
    if (d > 0) {
        const uint64_t room = cpu->gpr[d] == 0 ? 0 : cpu->gpr[d] - 1ull;
        if (k > room) k = room;
    }
    if (store_mode) {
        const uint64_t room = st_value < 2 ? 0 : st_value - 1ull;
        if (k > room) k = room;
    }
    if (k == 0 || static_cast<uint64_t>(c) * k > kMaxSkip) return;

    if (d > 0) cpu->gpr[d] -= static_cast<uint32_t>(k);
    if (store_mode) store_callback(static_cast<uint32_t>(st_addr), st_value - static_cast<uint32_t>(k));
    ++stats.skips;
    stats.cycles_skipped += static_cast<uint64_t>(c) * k;
    stats.last_pc = p;
    stats.last_quantum = c;
    sched_charge_unscaled(static_cast<uint32_t>(static_cast<uint64_t>(c) * k));
    det.confirmations = 0;
    take_snapshot(cpu);
    det.last_cycle = sched_cycle_counter;
    det.store_count = bus_stores();
    det.io_count = io_access_count;
    if (store_mode)
        det.prev_store_value = st_value - static_cast<uint32_t>(k);
    else
        det.prev_store_addr = -1;
}
