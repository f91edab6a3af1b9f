// Read-outs of the native overlay layer: counters, the native-call ring, the
// hot-entry table, the fingerprint log, the candidate-selection probe and the
// JSON texts the debug server shows. Nothing here changes what runs natively.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/shared/checksum.h"
#include "core/cpu/cpu_state.h"
#include "core/time/clock.h"
#include "modules/overlay/overlay_internal.h"

// Defined elsewhere; ring_begin stamps each record with it.
uint32_t dispatch_frame_number();

namespace {

// One native call. returned starts at 0 and turns 1 only through ring_returned, so a call that is
// still running, or was left some other way, keeps showing 0.
struct RingRecord {
    uint32_t pc, crc, frame;
    uint64_t seq;
    int32_t returned;
};
// The length must stay a power of two that matches the 0x3FFF masks below, because sequence
// numbers are turned into slots by masking.
RingRecord ring[16384];
uint64_t ring_count = 0;

bool hot_on = false;
struct HotSlot {
    uint32_t addr;
    uint64_t count;
};
// Direct-mapped: an address has exactly one slot, and a different address landing there takes it
// over.
HotSlot hot[256];

// -1 means the environment has not been read yet; after that it holds 0 or 1.
int fp_switch = -1;
struct FpLogRecord {
    uint64_t seq, cycle;
    uint32_t addr, in_crc, out_crc;
    int32_t native;
    uint32_t in_regs[34], out_regs[34];
};
std::vector<FpLogRecord> fp_log;
uint64_t fp_count = 0;

// ci stays at -2 until probe_note records a lookup, which tells "not reached yet" apart from a
// lookup that passed -1.
OverlayCpsProbe probe{0, 0, 0, -2, -1, -1, -1, 0};
bool probe_armed = false;

// Takes the layout fp_copy_regs builds and skips word 0, the MIPS register that is hardwired to
// zero. The 33 words covered are gpr[1] to gpr[31], hi and lo.
uint32_t regs_crc(const uint32_t* r34) { return ~crc32_update(0xFFFFFFFFu, r34 + 1, 33 * 4); }

// Appends at offset n and advances n by the full formatted length, even when the text was cut.
// Once n reaches size, nothing more is stored but counting goes on, so a JSON function's result of
// size or more tells the caller its text was truncated.
template <typename... A>
void put(char* buf, size_t size, size_t& n, const char* fmt, A... a) {
    const int w = std::snprintf(n < size ? buf + n : nullptr, n < size ? size - n : 0, fmt, a...);
    if (w > 0) n += static_cast<size_t>(w);
}

}  // namespace

// Hands the caller a sequence number that serves as the ticket for ring_returned. Numbers start at
// 1, leaving 0 to mark a slot never filled.
void ring_begin(uint32_t pc, uint32_t crc, uint64_t* slot_seq) {
    RingRecord& r = ring[ring_count & 0x3FFF];
    ++ring_count;
    r = {pc, crc, dispatch_frame_number(), ring_count, 0};
    *slot_seq = ring_count;
}

void ring_returned(uint64_t seq) {
    RingRecord& r = ring[(seq - 1) & 0x3FFF];
    // The slot may have been reused during a long or deeply nested call: number 16385 lands in
    // slot 0 over number 1, and a late return of 1 must not mark the newer call.
    if (r.seq == seq) r.returned = 1;
}

void hot_table_enable(bool on) { hot_on = on; }
void hot_entry_note(uint32_t phys) {
    if (!hot_on) return;
    // 177 is odd, so 256 consecutive instruction words fall in 256 different slots, while
    // addresses 0x400 bytes apart collide. For example, 0x10000 and 0x10400 both give slot 0, and
    // 0x10004 gives slot 177.
    HotSlot& s = hot[((phys / 4) * 177u) & 0xFF];
    if (s.addr == phys) {
        ++s.count;
    } else {
        s.addr = phys;
        s.count = 1;
    }
}

void overlay_hot_entry_take(uint32_t* addr, uint64_t* count) {
    uint32_t a = 0;
    uint64_t c = 0;
    if (hot_on) {
        // The strict comparison keeps the lowest slot on a tie, and leaves address 0 when nothing
        // was counted.
        for (const HotSlot& s : hot)
            if (s.count > c) {
                c = s.count;
                a = s.addr;
            }
        // Addresses stay in place; a returning entry simply counts up from 0 again.
        for (HotSlot& s : hot) s.count = 0;
    }
    if (addr) *addr = a;
    if (count) *count = c;
}

void overlay_hot_native_owner(uint32_t* owner, uint64_t* activations) { overlay_hot_entry_take(owner, activations); }

int overlay_fp_log_enabled() {
    // Asked once and cached, so changing the variable during the run has no effect. Unset, empty
    // or starting with '0' means off.
    if (fp_switch < 0) {
        const char* v = std::getenv("PSX_OVERLAY_FP_LOG");
        fp_switch = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return fp_switch;
}

// Fixes the 34-word layout that regs_crc and the JSON dump rely on: the 32 general registers, then
// hi, then lo.
void fp_copy_regs(uint32_t* out34, const CpuState* cpu) {
    std::memcpy(out34, cpu->gpr, 32 * 4);
    out34[32] = cpu->hi;
    out34[33] = cpu->lo;
}

// Does not look at the switch itself; fp_log_record is the variant that does. in_regs must be a
// snapshot taken before the call, as cpu already holds the results.
void fp_log_call(uint32_t phys, const uint32_t* in_regs, const CpuState* cpu, int native_flag) {
    // Allocated on first use, so a run without logging does not pay for 65536 records of about 300
    // bytes each.
    if (fp_log.empty()) fp_log.resize(65536);
    FpLogRecord& r = fp_log[fp_count & 0xFFFF];
    r.seq = ++fp_count;
    r.cycle = sched_current_cycle();
    r.addr = phys;
    std::memcpy(r.in_regs, in_regs, sizeof r.in_regs);
    fp_copy_regs(r.out_regs, cpu);
    r.in_crc = regs_crc(r.in_regs);
    r.out_crc = regs_crc(r.out_regs);
    r.native = native_flag;
}

void fp_log_record(uint32_t address, const uint32_t* snapshot, const CpuState* cpu, int native_flag) {
    if (overlay_fp_log_enabled()) fp_log_call(address, snapshot, cpu, native_flag);
}

uint32_t fp_record_crc(const uint32_t* snapshot) { return regs_crc(snapshot); }

int fp_log_dump(const char* path) {
    FILE* f = std::fopen(path, "w");
    return f ? fp_log_write(f) : -1;
}

// With nothing logged, n is 0, the still empty vector is not indexed, and the output is an empty
// array.
int fp_log_write(FILE* f) {
    const uint64_t n = fp_count < 65536 ? fp_count : 65536;
    std::fputc('[', f);
    for (uint64_t k = 0; k < n; ++k) {
        // Walks from oldest to newest. After 65540 calls, n is 65536 and the first slot read is 4,
        // which holds sequence number 5; the four older records have been overwritten.
        const FpLogRecord& r = fp_log[(fp_count - n + k) & 0xFFFF];
        std::fprintf(f, "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                        "\"native\":%d,\"in_regs\":[",
                     k ? ",\n" : "", static_cast<unsigned long long>(r.seq),
                     static_cast<unsigned long long>(r.cycle), r.addr, r.in_crc, r.out_crc, r.native);
        for (int i = 0; i < 34; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.in_regs[i]);
        std::fputs("],\"out_regs\":[", f);
        for (int i = 0; i < 34; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.out_regs[i]);
        std::fputs("]}", f);
    }
    std::fputs("]\n", f);
    std::fclose(f);
    return static_cast<int>(n);
}

void overlay_cps_probe_arm(uint32_t address) {
    // Masked to a physical address because probe_note and probe_outcome compare against physical
    // addresses. Arming again discards the previous result.
    probe = {address & 0x1FFFFFFFu, 0, 0, -2, -1, -1, -1, 0};
    probe_armed = true;
}
OverlayCpsProbe overlay_cps_probe_result() { return probe; }

// Keeps the latest lookup of the armed address, while count adds up over all of them. The caller's
// own in-range figure is ignored and counted afresh here.
void probe_note(uint32_t phys, int ci, int, int outcome) {
    if (!probe_armed || phys != probe.address) return;
    ++probe.count;
    probe.ci = ci;
    probe.chosen_addr = ci >= 0 ? native.cands[ci].phys : 0;
    probe.nranges = ci >= 0 ? native.cands[ci].nranges : -1;
    int in_range = 0;
    for (const OverlayCandidate& c : native.cands) {
        // Blacklisted candidates are left out of the count; stale ones are included.
        if (c.state == 2) continue;
        for (int r = 0; r < c.nranges; ++r)
            if (phys >= c.starts[r] && phys < c.starts[r] + c.lengths[r]) {
                ++in_range;
                // Counts candidates, not ranges, so one hit is enough for each.
                break;
            }
    }
    probe.in_range = in_range;
    probe.crc_matched = -1;
    probe.outcome = outcome;
}

// Replaces the outcome probe_note stored, without counting another lookup.
void probe_outcome(uint32_t phys, int outcome) {
    if (probe_armed && phys == probe.address) probe.outcome = outcome;
}

OverlayNativeCounters overlay_native_counters() {
    OverlayNativeCounters c{};
    c.calls = ncount.calls;
    c.would_run = ncount.would_run;
    c.entries = ncount.entries;
    c.fallbacks = ncount.fallbacks;
    c.handled_non_kseg0 = ncount.handled_nk0;
    c.fallbacks_non_kseg0 = ncount.fallbacks_nk0;
    c.validations = ncount.validations;
    c.crc_mismatches = ncount.crc_mismatches;
    c.fast_validations = ncount.fast_validations;
    c.invalidations = ncount.invalidations;
    c.revalidations = ncount.revalidations;
    c.stale = ncount.stale;
    c.blacklisted = ncount.blacklisted;
    c.active = native.active;
    // Counts every candidate in the table, whether valid, stale or blacklisted.
    c.registered = static_cast<uint32_t>(native.cands.size());
    c.loaded_shards = static_cast<uint32_t>(native.shard_count);
    c.dropped = native.dropped;
    c.duplicate_pairs = native.duplicates;
    c.last_crc = native.last_crc;
    c.file_found = native.file_found;
    c.selfmod_store_pc = ncount.selfmod_pc;
    c.selfmod_address = ncount.selfmod_addr;
    c.selfmod_size = ncount.selfmod_size;
    return c;
}

uint32_t overlay_last_crc() { return native.last_crc; }

size_t overlay_native_ring_json(char* buf, size_t size) {
    size_t n = 0;
    put(buf, size, n, "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
        overlay_native_exec_enabled(), static_cast<unsigned long long>(ncount.calls),
        static_cast<unsigned long long>(ncount.would_run), overlay_current_native_pc());
    bool any = false;
    // Newest first. A record takes at most about 100 characters, so the 140 held back also leave
    // room for the closing brackets.
    for (uint64_t k = 0; k < 16384 && k < ring_count && n + 140 < size; ++k) {
        const RingRecord& r = ring[(ring_count - 1 - k) & 0x3FFF];
        if (r.seq == 0) break;
        put(buf, size, n, "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
            any ? "," : "", r.pc, r.crc, r.frame, static_cast<unsigned long long>(r.seq), r.returned);
        any = true;
    }
    put(buf, size, n, "]}");
    return n;
}

namespace {
// Writes the fields without surrounding braces so that callers can add their own. The live CRC is
// computed from RAM at this moment; if that fails, live shows 0 and match is 0. The candidate's
// state is not touched.
void candidate_fields(char* buf, size_t size, size_t& n, const OverlayCandidate& c) {
    uint32_t live = 0;
    const bool ok = live_crc(c.starts, c.lengths, c.nranges, &live);
    put(buf, size, n, "\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,"
        "\"gen\":%u,\"dll\":%d,\"diff_passes\":%u",
        c.state, c.nranges, c.crc, ok ? live : 0u, ok && live == c.crc ? 1 : 0, c.validated_gen,
        candidate_gen_sum(c), c.slot, c.shadow_passes);
}
}  // namespace

size_t overlay_candidates_json(char* buf, size_t size) {
    size_t n = 0;
    put(buf, size, n, "[");
    for (size_t i = 0; i < native.cands.size() && n + 160 < size; ++i) {
        put(buf, size, n, "%s{\"addr\":\"0x%08X\",", i ? "," : "", native.cands[i].phys);
        candidate_fields(buf, size, n, native.cands[i]);
        put(buf, size, n, "}");
    }
    put(buf, size, n, "]");
    return n;
}

size_t overlay_candidates_at_json(uint32_t address, char* buf, size_t size) {
    size_t n = 0;
    const uint32_t phys = address & 0x1FFFFFFFu;
    put(buf, size, n, "[");
    bool any = false;
    for (size_t i = 0; i < native.cands.size() && n + 180 < size; ++i) {
        const OverlayCandidate& c = native.cands[i];
        // Matches the entry address only; a candidate whose ranges merely contain the address is
        // not listed. Several candidates may share one entry.
        if (c.phys != phys) continue;
        put(buf, size, n, "%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",", any ? "," : "",
            static_cast<int>(i), c.phys, c.segment);
        candidate_fields(buf, size, n, c);
        put(buf, size, n, ",\"device_touch\":%u}", c.device_touch);
        any = true;
    }
    put(buf, size, n, "]");
    return n;
}

size_t overlay_index_entries_json(uint32_t address, char* buf, size_t size) {
    size_t n = 0;
    const uint32_t phys = address & 0x1FFFFFFFu;
    // The fallback when no recovered region starts at or below the address is its 4 KiB page:
    // 0x80012345 becomes 0x12345, then 0x12000.
    uint32_t region = phys & ~0xFFFu;
    for (uint32_t r : native.recovered_regions)
        if (r <= phys && r > (region == (phys & ~0xFFFu) ? 0 : region)) region = r;
    put(buf, size, n, "{\"recovered_region\":\"0x%08X\",\"entries\":[", region);
    bool any = false;
    for (size_t li = 0; li < native.resident.size() && n + 320 < size; ++li) {
        ResidentIndexEntry& r = native.resident[li];
        if ((r.e.address & 0x1FFFFFFFu) != phys) continue;
        const ShardIndexEntry& s = native.index[r.shard];
        uint32_t starts[16], live = 0;
        // Manifest addresses may carry segment bits, so they are reduced to physical ones before
        // the RAM check.
        for (int k = 0; k < r.e.count; ++k) starts[k] = r.e.starts[k] & 0x1FFFFFFFu;
        const bool ok = live_crc(starts, r.e.lengths, r.e.count, &live);
        bool contains = true;
        bool loaded = false;
        for (const std::string& p : native.loaded_paths) loaded = loaded || p == s.path;
        // Shows the file name alone. Without a slash, find_last_of gives npos, and adding 1 wraps
        // to 0, which keeps the whole path.
        put(buf, size, n, "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
            "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
            any ? "," : "", static_cast<int>(li), r.shard, s.region, r.e.address,
            s.path.substr(s.path.find_last_of('/') + 1).c_str(), s.funcs, s.indexed, loaded ? 1 : 0, r.e.crc,
            ok ? live : 0u, ok && live == r.e.crc ? 1 : 0, contains ? 1 : 0);
        any = true;
    }
    put(buf, size, n, "]}");
    return n;
}
