// The data-shard capture, its shard table and replay.
#include "cdrom/shards/data_shards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/shared/checksum.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/interp_neighbours.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/time/clock.h"

// The bus reads this word on its access paths while a capture records.
bool datashard_capture_active = false;

namespace {

constexpr uint32_t kSpace = 0x800400;          // RAM positions, then the scratchpad
constexpr uint32_t kScratchBase = 0x800000;
constexpr uint32_t kPages = (kSpace + 0xFFF) / 0x1000;   // 2049
// Limit on marked bytes in one capture. A byte first read and later written counts twice.
constexpr uint32_t kBudget = 0x400000;

// A run of consecutive positions, in the kSpace numbering rather than guest addresses.
struct Range {
    uint32_t position, length;
};

// One recorded run of a routine. The key, the arguments and the bytes it read decide whether it
// applies again; the written bytes, exit registers and cycles are what a replay reproduces. The
// byte vectors hold their ranges end to end, so they only make sense when walked together with the
// range lists.
struct DataShard {
    DataShard* next = nullptr;
    uint32_t key = 0;
    uint32_t args[4] = {};
    uint32_t read_crc = 0;
    std::vector<Range> read_ranges, write_ranges;
    std::vector<uint8_t> read_bytes, write_bytes;
    uint32_t exit_regs[19] = {};
    uint64_t cycles = 0;
    uint32_t replays = 0;
};

// Reasons a capture is thrown away; kKinds only sizes the counters.
enum PoisonKind { kMmio, kDma, kThread, kBudgetKind, kStale, kKinds };

// There is one capture at a time, described by the armed fields, and one table of finished shards.
struct DataShardState {
    int32_t enabled = 0;
    int32_t recording = 0;
    bool poisoned = false;
    CpuState* armed_cpu = nullptr;
    uint32_t armed_key = 0, armed_sp = 0, armed_ra = 0;
    uint32_t armed_args[4] = {};
    uint64_t armed_cycle = 0;
    // One entry per position, allocated at the first capture. A snapshot byte has meaning only
    // where its read mark is set.
    std::unique_ptr<uint8_t[]> read_marks, write_marks, snapshot;
    // The touched pages, as flags and as a list in order of first touch, let clearing and range
    // building skip the rest of the space.
    bool page_marks[kPages] = {};
    uint32_t page_list[kPages] = {};
    uint32_t page_count = 0;
    uint32_t budget_used = 0;
    DataShard* buckets[64] = {};
    std::string folder;
    uint64_t enters = 0, replays = 0, captures_armed = 0, captures_ok = 0, poisonings = 0, verify_fail = 0;
    uint64_t bytes_replayed = 0, cycles_credited = 0;
    uint32_t shards = 0, last_key = 0, last_poison_key = 0;
    uint32_t poison_counts[kKinds] = {};
};

DataShardState st;

void set_recording(bool on) {
    st.recording = on ? 1 : 0;
    datashard_capture_active = on;
    // Every guest access goes through the bus callbacks while recording.
    bus_watch_set(kBusWatchDataShard, on);
}

// Only the first reason in a capture is counted. Recording stays on until datashard_commit, which
// then discards the result.
void poison(PoisonKind kind) {
    if (!st.recording || st.poisoned) return;
    st.poisoned = true;
    ++st.poisonings;
    st.last_poison_key = st.armed_key;
    ++st.poison_counts[kind];
}

// Position of a guest address: -1 ignored, -2 an I/O address.
int64_t position_of(uint32_t address) {
    // Dropping the top three bits makes 0x00001234, 0x80001234 and 0xA0001234 the same position,
    // and ram_mask then folds RAM mirrors together.
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys <= 0x7FFFFFu) return phys & ram_mask;
    if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) return kScratchBase + (phys - 0x1F800000u);
    // What is left below 0x1FC00000 counts as I/O and spoils a capture, while higher addresses are
    // simply not recorded.
    if (phys <= 0x1FBFFFFFu) return -2;
    return -1;
}

uint8_t live_byte(uint32_t position) {
    return position >= kScratchBase ? bus_scratchpad_base()[position - kScratchBase] : bus_ram_base()[position];
}

void mark_page(uint32_t position) {
    const uint32_t page = position >> 12;
    if (!st.page_marks[page]) {
        st.page_marks[page] = true;
        st.page_list[st.page_count++] = page;
    }
}

// One byte more of budget; false once the capture went past it.
bool spend() {
    if (++st.budget_used > kBudget) {
        poison(kBudgetKind);
        return false;
    }
    return true;
}

template <bool Write>
void note(uint32_t address, uint32_t width) {
    if (!st.recording || st.poisoned) return;
    for (uint32_t i = 0; i < width; ++i) {
        const int64_t p = position_of(address + i);
        if (p == -2) {
            poison(kMmio);
            return;
        }
        if (p < 0) continue;
        const uint32_t pos = static_cast<uint32_t>(p);
        if (Write) {
            // The final value is gathered at commit, so the first write to a byte is enough.
            if (st.write_marks[pos]) continue;
            st.write_marks[pos] = 1;
        } else {
            // A byte the routine has already written is its own product, not an input, and one
            // already read keeps its first snapshot. The live value is therefore still the one
            // from before any recorded write.
            if (st.write_marks[pos] || st.read_marks[pos]) continue;
            st.read_marks[pos] = 1;
            st.snapshot[pos] = live_byte(pos);
        }
        mark_page(pos);
        if (!spend()) return;
    }
}

void clear_marks() {
    for (uint32_t i = 0; i < st.page_count; ++i) {
        const uint32_t page = st.page_list[i];
        // The last page is partial: from 0x800000 only 0x400 bytes belong to the arrays.
        const uint32_t start = page << 12, size = std::min<uint32_t>(0x1000, kSpace - start);
        std::memset(st.read_marks.get() + start, 0, size);
        std::memset(st.write_marks.get() + start, 0, size);
        st.page_marks[page] = false;
    }
    st.page_count = 0;
    st.budget_used = 0;
    st.poisoned = false;
}

// Runs of marked positions over the listed pages in ascending order; a run
// continues across pages only when they are contiguous.
std::vector<Range> build_ranges(const uint8_t* marks) {
    // The list is in order of first touch, so it is sorted before the runs are built. Marks on
    // 0x0FFE to 0x1001 then give the single range {0x0FFE, 4}.
    std::vector<uint32_t> pages(st.page_list, st.page_list + st.page_count);
    std::sort(pages.begin(), pages.end());
    std::vector<Range> ranges;
    ranges.reserve(64);
    bool open = false;
    uint32_t previous_end = 0;
    for (const uint32_t page : pages) {
        const uint32_t start = page << 12, end = std::min<uint32_t>(start + 0x1000, kSpace);
        if (open && start != previous_end) open = false;
        for (uint32_t p = start; p < end; ++p) {
            if (marks[p]) {
                if (open)
                    ++ranges.back().length;
                else
                    ranges.push_back({p, 1});
                open = true;
            } else {
                open = false;
            }
        }
        previous_end = end;
    }
    return ranges;
}

// Inputs come from the snapshot because the routine may have overwritten them since; outputs come
// from live memory, which at commit holds their final values.
std::vector<uint8_t> gather(const std::vector<Range>& ranges, bool from_snapshot) {
    std::vector<uint8_t> out;
    for (const Range& r : ranges)
        for (uint32_t i = 0; i < r.length; ++i)
            out.push_back(from_snapshot ? st.snapshot[r.position + i] : live_byte(r.position + i));
    if (out.empty()) out.reserve(1);
    return out;
}

// Keeps the registers a MIPS routine may change: 1 to 15, 24, 25, hi and lo. The others are left
// out, and replay must use the same slot order.
void save_regs(const CpuState* cpu, uint32_t regs[19]) {
    for (int r = 1; r <= 15; ++r) regs[r - 1] = cpu->gpr[r];
    regs[15] = cpu->gpr[24];
    regs[16] = cpu->gpr[25];
    regs[17] = cpu->hi;
    regs[18] = cpu->lo;
}

// Writes little-endian whatever the host's byte order is.
void put32(std::FILE* f, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

// Saving is best effort: without a folder or an openable file the shard still works from memory.
// The same key and input checksum give the same name, so a later file replaces an earlier one.
void write_file(const DataShard& s) {
    if (st.folder.empty()) return;
    char path[1200];
    std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", st.folder.c_str(), s.key, s.read_crc);
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return;
    std::fwrite("PDS1", 1, 4, f);
    put32(f, s.key);
    put32(f, static_cast<uint32_t>(s.cycles));
    put32(f, static_cast<uint32_t>(s.cycles >> 32));
    put32(f, static_cast<uint32_t>(s.read_ranges.size()));
    put32(f, static_cast<uint32_t>(s.write_ranges.size()));
    put32(f, static_cast<uint32_t>(s.read_bytes.size()));
    put32(f, static_cast<uint32_t>(s.write_bytes.size()));
    for (uint32_t a : s.args) put32(f, a);
    for (uint32_t r : s.exit_regs) put32(f, r);
    for (const Range& r : s.read_ranges) put32(f, r.position), put32(f, r.length);
    std::fwrite(s.read_bytes.data(), 1, s.read_bytes.size(), f);
    for (const Range& r : s.write_ranges) put32(f, r.position), put32(f, r.length);
    std::fwrite(s.write_bytes.data(), 1, s.write_bytes.size(), f);
    std::fclose(f);
}

// Compares the bytes themselves with current memory; the checksum plays no part in the match.
bool reads_match(const DataShard& s) {
    size_t at = 0;
    for (const Range& r : s.read_ranges)
        for (uint32_t i = 0; i < r.length; ++i)
            if (live_byte(r.position + i) != s.read_bytes[at++]) return false;
    return true;
}

void replay(CpuState* cpu, DataShard& s) {
    size_t at = 0;
    for (const Range& r : s.write_ranges) {
        for (uint32_t i = 0; i < r.length; ++i) {
            const uint32_t p = r.position + i;
            // Turns a position back into a guest address: 0x1234 becomes 0x80001234 and 0x800010
            // becomes 0x1F800010.
            const uint32_t address = p >= kScratchBase ? 0x1F800000u + (p - kScratchBase) : 0x80000000u + p;
            cpu->write8(address, s.write_bytes[at++]);
        }
        if (r.position < kScratchBase) bus_invalidate_code_range(r.position, r.length);
    }
    for (int r = 1; r <= 15; ++r) cpu->gpr[r] = s.exit_regs[r - 1];
    cpu->gpr[24] = s.exit_regs[15];
    cpu->gpr[25] = s.exit_regs[16];
    cpu->hi = s.exit_regs[17];
    cpu->lo = s.exit_regs[18];
    st.bytes_replayed += s.write_bytes.size();
    // The routine's time passes in slices, so device events and interrupts
    // fall where they would have.
    cpu->pc = cpu->gpr[31];
    // A routine of 5000 cycles is charged as 2048, 2048 and 904.
    for (uint64_t left = s.cycles; left > 0;) {
        const uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(left, 2048));
        sched_charge_unscaled(slice);
        // Set again before each poll, so that the poll finds the CPU already returned to the
        // caller.
        cpu->pc = cpu->gpr[31];
        exc_poll_interrupts(cpu);
        left -= slice;
    }
    st.cycles_credited += s.cycles;
}

}  // namespace

// Switching off stops new replays and captures, but a capture under way can still finish in
// datashard_commit.
void datashard_set_enabled(int on) { st.enabled = on ? 1 : 0; }

// Only builds the path and creates no folder. Until it is called, shards are kept in memory alone.
void datashard_set_root(const char* cache_root, const char* game_id) {
    char folder[1024];
    std::snprintf(folder, sizeof folder, "%s/%s/datashards", cache_root ? cache_root : "", game_id ? game_id : "");
    st.folder = folder;
}

// Called at a routine's entry, with arguments in registers 4 to 7 and the return address in 31.
// True means the routine's effects are already applied and it must not run; false means it has to
// run, perhaps under a new capture.
bool datashard_enter(CpuState* cpu, uint32_t key) {
    if (!st.enabled || cpu == nullptr) return false;
    ++st.enters;
    st.last_key = key;
    if (st.recording) {
        if (cpu == st.armed_cpu && key != st.armed_key) return false;   // nested in the capture
        // The armed key entered again, or another CPU, spoils the capture, which stays armed until
        // its matching commit.
        poison(kStale);
        return false;
    }
    for (DataShard* s = st.buckets[(key >> 2) & 63]; s != nullptr; s = s->next) {
        if (s->key != key || std::memcmp(s->args, &cpu->gpr[4], sizeof s->args) != 0) continue;
        if (!reads_match(*s)) {
            ++st.verify_fail;
            // Goes on searching, because another shard with the same key and arguments may have
            // been captured with different memory contents.
            continue;
        }
        ++s->replays;
        ++st.replays;
        replay(cpu, *s);
        cpu->pc = cpu->gpr[31];
        return true;
    }
    // The arrays are allocated together or not at all, so testing one is enough. The snapshot
    // needs no zeroing because read marks guard it.
    if (!st.read_marks) {
        st.read_marks.reset(new (std::nothrow) uint8_t[kSpace]());
        st.write_marks.reset(new (std::nothrow) uint8_t[kSpace]());
        st.snapshot.reset(new (std::nothrow) uint8_t[kSpace]);
        if (!st.read_marks || !st.write_marks || !st.snapshot) {
            st.read_marks.reset();
            st.write_marks.reset();
            st.snapshot.reset();
            return false;
        }
    }
    // Also lifts the poisoned flag, which would otherwise make the new capture ignore accesses.
    clear_marks();
    st.armed_cpu = cpu;
    st.armed_key = key;
    // The stack pointer and return address let the commit recognise the return of this very call.
    st.armed_sp = cpu->gpr[29];
    st.armed_ra = cpu->gpr[31];
    std::memcpy(st.armed_args, &cpu->gpr[4], sizeof st.armed_args);
    st.armed_cycle = sched_current_cycle();
    // Comes after the armed fields, which poison and commit rely on once recording is on.
    set_recording(true);
    ++st.captures_armed;
    return false;
}

void datashard_commit(CpuState* cpu) {
    // Returns of nested routines normally differ in stack pointer or return address, so they are
    // passed over and the capture goes on.
    if (!st.recording || cpu != st.armed_cpu || cpu->gpr[29] != st.armed_sp || cpu->gpr[31] != st.armed_ra) return;
    // Recording ends first, so nothing done while the shard is built is noted as the routine's
    // access.
    set_recording(false);
    if (!st.poisoned) {
        auto* s = new DataShard;
        s->key = st.armed_key;
        std::memcpy(s->args, st.armed_args, sizeof s->args);
        s->read_ranges = build_ranges(st.read_marks.get());
        s->write_ranges = build_ranges(st.write_marks.get());
        s->read_bytes = gather(s->read_ranges, true);
        s->write_bytes = gather(s->write_ranges, false);
        s->read_crc = crc32(s->read_bytes.data(), s->read_bytes.size());
        save_regs(cpu, s->exit_regs);
        s->cycles = sched_current_cycle() - st.armed_cycle;
        ++st.captures_ok;
        // New shards go to the front of their chain and are tried first.
        DataShard*& head = st.buckets[(s->key >> 2) & 63];
        s->next = head;
        head = s;
        ++st.shards;
        write_file(*s);
    }
    // Must come last: it erases the marks the ranges were built from and the poisoned flag tested
    // above.
    clear_marks();
}

void datashard_note_read(uint32_t address, uint32_t width) { note<false>(address, width); }
void datashard_note_write(uint32_t address, uint32_t width) { note<true>(address, width); }
void datashard_poison_dma() { poison(kDma); }
void datashard_poison_thread() { poison(kThread); }
void datashard_poison_mmio() { poison(kMmio); }

// Writes bare members without enclosing braces, so the caller supplies the object around them.
// Text that does not fit is cut off.
void datashard_stats_json(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    std::snprintf(buffer, size,
                  "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
                  "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,"
                  "\"cyc_credited\":%llu,\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\","
                  "\"poison_mmio\":%u,\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,"
                  "\"poison_stale\":%u",
                  st.enabled, static_cast<unsigned long long>(st.enters), static_cast<unsigned long long>(st.replays),
                  static_cast<unsigned long long>(st.captures_armed), static_cast<unsigned long long>(st.captures_ok),
                  static_cast<unsigned long long>(st.poisonings), static_cast<unsigned long long>(st.verify_fail),
                  st.shards, static_cast<unsigned long long>(st.bytes_replayed),
                  static_cast<unsigned long long>(st.cycles_credited), st.recording, st.last_key, st.last_poison_key,
                  st.poison_counts[kMmio], st.poison_counts[kDma], st.poison_counts[kThread],
                  st.poison_counts[kBudgetKind], st.poison_counts[kStale]);
}
