// The cycle watch and the PC probe list: armed at start from the
// environment or by their commands. The cycle watch records the cycle at
// which a guest address is reached, or the cycles between reaching one
// address and another; the probe list names up to 16 guest PCs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/time/clock.h"
#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "debug/server/server.h"

namespace {

// Keeps the low 29 bits, so the cached and uncached views of an address compare equal: 0x80010000
// and 0xA0010000 both become 0x00010000.
constexpr uint32_t kPhys = 0x1FFFFFFFu;
constexpr int kProbes = 16;
// Size of the hit table. The hit limits accepted from the command and the environment stop at the
// same 1024, so keep them in step with it.
constexpr uint32_t kHits = 1024;

// One recorded hit; index equals its slot. For a single watched address cycles is the absolute
// cycle of arrival, for a pair of addresses it is the time elapsed between them.
struct CycleHit {
    uint32_t index, pc;
    uint64_t cycles;
};

// A non-zero end_phys selects the two-address mode. The addresses are kept as given for the
// replies and in physical form for the comparisons. Hits stay readable after the watch disarms
// itself.
struct CycleWatch {
    bool armed = false;
    uint32_t anchor = 0, end = 0, anchor_phys = 0, end_phys = 0;
    bool inside = false;
    uint64_t window_start = 0;
    uint32_t limit = 16;
    uint32_t hits = 0;
    // Signed and 64 bits wide so that -1 means no visit yet and cannot equal a 32-bit PC.
    int64_t last_pc = -1, last_cycle = -1;
    CycleHit table[kHits] = {};
} watch;

struct PcProbe {
    uint32_t pc;
    uint64_t count;
    uint32_t t0_zero, t0_nonzero, last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index,
        last_frame;
};

// The first count entries are in use, in the order they were added. armed is set just after the
// list has been filled and found not empty.
struct PcProbeList {
    bool armed = false;
    int count = 0;
    int sample_limit = 48;
    PcProbe entries[kProbes] = {};
} probes;

// Clears the entries as well as the count, because probe_add writes the pc alone and relies on the
// other fields being zero. The sample limit is left as it is, so both arming paths set it
// themselves.
void probes_reset() {
    probes.armed = false;
    probes.count = 0;
    std::memset(probes.entries, 0, sizeof probes.entries);
}

void probe_add(uint32_t pc) {
    pc &= kPhys;
    // Tested after masking, so 0x80000000 is dropped just like 0. PCs beyond the sixteenth are
    // ignored without an error, and so is a second view of an address already listed.
    if (pc == 0 || probes.count >= kProbes) return;
    for (int i = 0; i < probes.count; ++i)
        if (probes.entries[i].pc == pc) return;
    probes.entries[probes.count++].pc = pc;
}

// The per-title probe lists: PCs of the title a build serves. This build
// serves no title of its own, so each list is empty.
void probe_add_builtin(int) {}

// Arms the watch from scratch with the given bounds and hit limit.
void watch_arm(uint32_t anchor, uint32_t end, uint32_t limit) {
    // Disarmed first and armed last, so the check function does not act on half-written bounds.
    watch.armed = false;
    watch.anchor = anchor;
    watch.end = end;
    watch.anchor_phys = anchor & kPhys;
    watch.end_phys = end & kPhys;
    watch.inside = false;
    watch.window_start = 0;
    watch.limit = limit;
    watch.hits = 0;
    watch.last_pc = watch.last_cycle = -1;
    std::memset(watch.table, 0, sizeof watch.table);
    watch.armed = true;
}

void watch_record(uint32_t pc, uint64_t cycles) {
    // Guards the table's end whatever the limit; the limit test below normally disarms the watch
    // first.
    if (watch.hits >= kHits) {
        watch.armed = false;
        return;
    }
    watch.table[watch.hits] = {watch.hits, pc, cycles};
    // With a limit of 16 the sixteenth hit goes into slot 15, hits becomes 16 and the watch stops.
    if (++watch.hits >= watch.limit) watch.armed = false;
}

// Zero and negative requests become 1, and 5000 becomes 1024.
uint32_t clamp_limit(long n) { return static_cast<uint32_t>(std::clamp(n, 1L, 1024L)); }

// An address argument: hexadecimal, "0x" optional; false when absent.
bool address_arg(const char* request, const char* key, uint32_t* out) {
    char buf[32];
    // An absent key leaves *out alone; cmd_cyc_watch depends on this to keep end at 0, which
    // selects the single-address mode.
    if (!dbg_json_arg(request, key, buf, sizeof buf)) return false;
    const char* p = buf;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    *out = static_cast<uint32_t>(std::strtoul(p, nullptr, 16));
    return true;
}

}  // namespace

void dbg_pc_list_parse(const char* text) {
    if (!text || !*text) return;
    // strtok_r writes into its input, so the list is split in a copy; text beyond 511 characters
    // is cut off. Numbers use base 0, so hexadecimal needs its 0x here, unlike the pc argument of
    // cmd_cyc_watch. A token that is no number becomes 0, which probe_add drops.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s", text);
    char* save = nullptr;
    for (char* tok = strtok_r(buf, ", \t\n", &save); tok; tok = strtok_r(nullptr, ", \t\n", &save))
        probe_add(static_cast<uint32_t>(std::strtoul(tok, nullptr, 0)));
}

void dbg_cycle_watch_check(uint32_t pc) {
    if (!watch.armed) return;
    const uint64_t now = sched_current_cycle();
    const uint32_t phys = pc & kPhys;
    // A second report of the same PC in the same cycle is taken as the same visit and counted
    // once. The same PC at a later cycle is a new visit.
    if (int64_t(phys) == watch.last_pc && int64_t(now) == watch.last_cycle) return;
    watch.last_pc = phys;
    watch.last_cycle = static_cast<int64_t>(now);
    if (watch.end_phys != 0) {
        // Meeting the anchor again while a window is open does not restart it: anchor at cycles
        // 1000 and 1200, then end at 1500, records 500. Since one visit does a single step, an
        // anchor equal to the end opens on one visit and closes on the next.
        if (!watch.inside && phys == watch.anchor_phys) {
            watch.inside = true;
            watch.window_start = now;
        } else if (watch.inside && phys == watch.end_phys) {
            watch.inside = false;
            watch_record(watch.end, now - watch.window_start);
        }
    } else if (phys == watch.anchor_phys) {
        watch_record(watch.anchor, now);
    }
}

void dbg_probe_startup_switches() {
    const char* intro = std::getenv("PSX_ND_INTRO_PROBE");
    const char* list = std::getenv("PSX_PC_PROBE");
    // Decided by the first character: an empty value or one starting with 0 is off, so even 0x2
    // does not switch it on.
    const bool use_intro = intro && intro[0] && intro[0] != '0';
    const bool use_list = list && list[0];
    if (use_intro || use_list) {
        probes_reset();
        probes.sample_limit = 48;
        if (use_intro) {
            const long v = std::strtol(intro, nullptr, 0);
            // Turns the switch's value into a list number, with 5 for values outside 2 to 5.
            // cmd_pc_probe_arm uses the same mapping, so change both together.
            probe_add_builtin(v == 2 ? 4 : v == 3 ? 3 : v == 4 ? 2 : v == 5 ? 1 : 5);
        }
        if (use_list) dbg_pc_list_parse(list);
        // If nothing usable was added the list stays disarmed and no message is printed.
        if (probes.count > 0) {
            probes.armed = true;
            std::printf("kestrelix: pc_probe armed (%d pcs)\n", probes.count);
        }
    }
    if (const char* w = std::getenv("PSX_CYC_WATCH"); w && *w) {
        char* rest = nullptr;
        const uint32_t anchor = static_cast<uint32_t>(std::strtoul(w, &rest, 0));
        // rest points just past the first number, so 0x80010000-0x80010040 watches a pair and a
        // lone address leaves end at 0.
        const uint32_t end = *rest == '-' ? static_cast<uint32_t>(std::strtoul(rest + 1, nullptr, 0)) : 0;
        uint32_t limit = 16;
        if (const char* n = std::getenv("PSX_CYC_WATCH_N"); n && *n) {
            const long v = std::strtol(n, nullptr, 0);
            limit = v < 2 ? 1 : v > 1024 ? 1024 : static_cast<uint32_t>(v);
        }
        watch_arm(anchor, end, limit);
        std::printf("kestrelix: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor, end, limit);
    }
    // Makes the messages appear at once even when stdout is a pipe or a file and therefore fully
    // buffered.
    std::fflush(stdout);
}

void cmd_cyc_watch(int id, const char* request) {
    uint32_t pc = 0, end = 0;
    // Refused before the watch is touched, so a request without pc leaves a running watch and its
    // hits intact. A valid one starts over and discards earlier hits.
    if (!address_arg(request, "pc", &pc)) return dbg_reply_error(id, "cyc_watch requires pc");
    address_arg(request, "end", &end);
    watch_arm(pc, end, clamp_limit(dbg_json_int(request, "n", 16)));
    dbg_reply("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
              "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
              id, watch.anchor, watch.anchor_phys, watch.end, watch.end_phys, watch.end_phys != 0 ? 1 : 0,
              watch.limit);
}

void cmd_cyc_watch_dump(int id, const char*) {
    // One reply sent in pieces: header, a piece per hit, then the closing brackets. No other reply
    // may come in between, or the JSON breaks.
    dbg_reply("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
              "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
              id, watch.anchor, watch.anchor_phys, watch.end, watch.end_phys, watch.end_phys != 0 ? 1 : 0,
              watch.armed ? 1 : 0, watch.limit, watch.hits);
    for (uint32_t i = 0; i < watch.hits && i < kHits; ++i)
        dbg_reply("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", watch.table[i].index,
                  watch.table[i].pc, static_cast<unsigned long long>(watch.table[i].cycles));
    dbg_reply("]}");
}

void cmd_cyc_watch_clear(int id, const char*) {
    watch.armed = false;
    watch.hits = 0;
    watch.anchor = watch.end = watch.anchor_phys = watch.end_phys = 0;
    // Closing any open window matters here: a stale one would pair an old start with a new end.
    // The hit limit is kept, and arming sets it again.
    watch.inside = false;
    watch.window_start = 0;
    std::memset(watch.table, 0, sizeof watch.table);
    dbg_reply_ok(id);
}

void cmd_pc_probe_arm(int id, const char* request) {
    // The old list goes before the new arguments are looked at, so a request refused for lack of
    // PCs still leaves the list empty and disarmed.
    probes_reset();
    probes.sample_limit = static_cast<int>(std::clamp(dbg_json_int(request, "n", 32), 1L, 64L));
    const long intro = dbg_json_int(request, "nd_intro", 0);
    if (intro != 0) probe_add_builtin(intro == 5 ? 1 : intro == 4 ? 2 : intro == 3 ? 3 : intro == 2 ? 4 : 5);
    char pcs[512];
    if (dbg_json_arg(request, "pcs", pcs, sizeof pcs)) dbg_pc_list_parse(pcs);
    if (probes.count == 0) return dbg_reply_error(id, "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
    probes.armed = true;
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%d,\"nd_intro\":%ld}", id,
              probes.count, probes.sample_limit, intro);
}

void cmd_pc_probe_dump(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%d,\"samples_n\":0,\"slots\":[", id,
              probes.armed ? 1 : 0, probes.count, probes.sample_limit);
    // Slots come out in the order they were added, with the physical form of each PC, which may
    // differ from the address the user typed.
    for (int i = 0; i < probes.count; ++i) {
        const PcProbe& p = probes.entries[i];
        dbg_reply("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                  "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
                  "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
                  i ? "," : "", p.pc, static_cast<unsigned long long>(p.count), p.t0_zero, p.t0_nonzero, p.last_t0,
                  p.last_fp, p.last_v0, p.last_mode, p.last_depth, p.last_ot_base, p.last_ot_index, p.last_frame);
    }
    dbg_reply("],\"samples\":[");
    dbg_reply("]}");
}

void cmd_pc_probe_clear(int id, const char*) {
    probes_reset();
    dbg_reply_ok(id);
}
