#include "core/cpu/timing/icache.h"

#include <cstdlib>
#include <cstring>

#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/mem/access_time.h"
#include "core/mem/track/journal.h"

uint32_t icache_tags[kIcacheSlots];
bool icache_on = false;
uint64_t icache_epoch = 1;

namespace {
uint32_t (&tags)[kIcacheSlots] = icache_tags;
uint32_t saved_tags[kIcacheSlots];
uint32_t aside_tags[kIcacheSlots];
int setting = -1;   // -1 not read
bool& active = icache_on;
int snapshot_state = 0;   // 0 idle, 1 saved, 2 swapped

bool replay_blocks() { return journal_mode == JOURNAL_REPLAYING && snapshot_state != 2; }

// Inside a translated body the block's cycles are collected ahead; a fill
// joins them, so later instructions of the block still see their own time.
void charge(uint32_t cost) {
    GuestClock& c = guest_clock;
    if (c.pending_hold > 0 && c.ratio == kRatioOne && c.pending <= 0xFFFFFFFFu - cost) {
        c.pending += cost;
        return;
    }
    uint32_t n = sched_scale_cycles(cost);
    if (n) sched_commit(n);
}

inline bool in_rom(uint32_t pc) { return ((pc & 0x1FFFFFFFu) >> 19) == (0x1FC00000u >> 19); }

// One uncached fetch: a word over the bus, from RAM or through the ROM's
// delay/size register.
uint32_t uncached_cost(uint32_t pc) {
    const uint32_t rom = in_rom(pc) ? bus_rom_fetch_cycles() : 0;
    return rom ? rom : 4;
}
}  // namespace

void icache_reset() {
    if (setting < 0) {
        const char* v = std::getenv("PSX_ICACHE");
        setting = (v && v[0] == '0') ? 0 : 1;
    }
    active = setting == 1;
    for (uint32_t& t : tags) t = 1;
    ++icache_epoch;
}

void icache_reread_env() { setting = -1; }
bool icache_active() { return active; }

void icache_fetch(CpuState* cpu, uint32_t pc) {
    if (!active || replay_blocks()) return;
    uint32_t slot = (pc & 0xFFC) >> 2;
    if (tags[slot] == pc) return;
    cpu->load_countdown[cpu->overlap_reg & 31] = 0;
    cpu->overlap_reg = 0;
    if (pc >= 0xA0000000u) {
        charge(uncached_cost(pc));
        return;
    }
    uint32_t base = pc & ~0xFu;
    uint32_t line = (pc & 0xFF0) >> 2;
    ++icache_epoch;
    for (uint32_t i = 0; i < 4; ++i) tags[line + i] = (base + 4 * i) | 2;
    uint32_t w = (pc >> 2) & 3;
    for (uint32_t i = w; i < 4; ++i) tags[line + i] &= ~2u;
    // A line fills from the missed word to its end: from RAM one word after
    // the first's latency; the ROM has no burst, each word is a full read.
    const uint32_t rom = in_rom(pc) ? bus_rom_fetch_cycles() : 0;
    charge(rom ? rom * (4 - w) : 7 - w);
}

void icache_fetch_svc(CpuState* cpu, uint32_t pc) { icache_fetch(cpu, pc); }

void icache_isolated_write(uint32_t c, uint32_t a, uint32_t v) {
    if (!(c & 7) || !(c & 0x800) || !active || replay_blocks()) return;
    uint32_t t = (c & 4) ? v << ((a & 3) * 8) : 0;
    uint32_t base = a & ~0xFu;
    ++icache_epoch;
    uint32_t line = (a & 0xFF0) >> 2;
    for (uint32_t i = 0; i < 4; ++i) tags[line + i] = (t >> i) & 1 ? base + 4 * i : (base + 4 * i) | 2;
}

int icache_snapshot_save() {
    if (snapshot_state != 0) return 0;
    std::memcpy(saved_tags, tags, sizeof tags);
    snapshot_state = 1;
    return 1;
}

int icache_snapshot_swap() {
    if (snapshot_state != 1) return 0;
    std::memcpy(aside_tags, tags, sizeof tags);
    std::memcpy(tags, saved_tags, sizeof tags);
    ++icache_epoch;
    snapshot_state = 2;
    return 1;
}

void icache_snapshot_finish() {
    if (snapshot_state != 2) return;
    std::memcpy(tags, aside_tags, sizeof tags);
    ++icache_epoch;
    snapshot_state = 0;
}

void icache_restore_snapshot() {
    if (snapshot_state == 2) std::memcpy(tags, aside_tags, sizeof tags);
    ++icache_epoch;
    snapshot_state = 0;
}

uint32_t icache_slot(uint32_t index) { return tags[index % kIcacheSlots]; }
void icache_set_slot(uint32_t index, uint32_t tag) {
    tags[index % kIcacheSlots] = tag;
    ++icache_epoch;
}
