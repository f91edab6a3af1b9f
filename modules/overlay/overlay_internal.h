// State the files of the native overlay layer share (shard cache, native
// execution, shadow comparison, status). Emulation thread only, except the
// start-up scan, which the overlay worker runs before the guest starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/overlay/overlay.h"

struct CpuState;

using NativeFn = void (*)(CpuState*);
using FlushFn = void (*)();

inline constexpr int kMaxCandidates = 32768;
inline constexpr int kMaxShards = 4096;
inline constexpr int kMaxIndex = 4096;
inline constexpr uint32_t kRamSpace = 0x800000u;

struct OverlayCandidate {
    uint32_t phys, segment;
    NativeFn fn;
    uint32_t starts[16], lengths[16];
    int32_t nranges;
    uint32_t crc;
    uint32_t validated_gen;
    int32_t state;  // 0 valid, 1 stale, 2 blacklisted
    int32_t slot;
    uint8_t rank;
    int32_t next;
    uint32_t shadow_passes;
    uint32_t device_touch;
};

struct ShardIndexEntry {
    uint32_t region, name_word, segment;
    int64_t mtime;
    int32_t funcs, indexed;
    uint8_t rank, matched, lazy_failed;
    int32_t resident, suppressed;
    int32_t loaded_check_size, loaded_answer;
    std::string path;
};

struct ResidentIndexEntry {
    int32_t shard;
    ManifestEntry e;
    uint32_t validated_gen;
    uint8_t state;  // 255 not validated, 0 matches, 1 does not
    int32_t next_hash, next_shard;
};

struct NativeLayer {
    bool started = false;
    std::string cache_root, game_id;
    uint32_t config_hash = 0;
    std::vector<OverlayCandidate> cands;
    std::vector<std::string> loaded_paths;
    FlushFn flush[kMaxShards] = {};
    int shard_count = 0;
    uint32_t cand_generation = 1;
    int64_t active = 0;
    uint64_t dropped = 0, duplicates = 0;
    std::vector<ShardIndexEntry> index;
    std::vector<ResidentIndexEntry> resident;
    std::vector<int32_t> resident_heads;  // 65536, by address hash
    std::vector<int32_t> resident_shard_heads;  // the first entry of each indexed shard
    // For each 4 KiB page of the 8 MiB RAM the entries whose ranges touch it.
    struct PageLink {
        int32_t entry, next;
    };
    std::vector<int32_t> resident_page_heads;
    std::vector<PageLink> resident_page_links;
    bool resident_full = false;
    std::vector<uint32_t> recovered_regions;
    int file_found = 0;
    uint32_t last_crc = 0;
    uint32_t load_epoch = 1, write_epoch = 1;
    bool native_exec = true;
    bool load_freeze = false;
    bool interior_entry = true;
    bool irq_post_pump = false;
};
extern NativeLayer native;

// Counters of native execution (see overlay_native_counters).
struct NativeCounters {
    uint64_t calls, would_run, entries, fallbacks, handled_nk0, fallbacks_nk0;
    uint32_t validations, crc_mismatches, fast_validations;
    uint64_t invalidations, revalidations, stale, blacklisted;
    uint32_t selfmod_pc, selfmod_addr, selfmod_size;
};
extern NativeCounters ncount;

// Kinds of the host starvation ring: a rescan (value: the index size), a
// shard load (the candidates it registered), a lazy load (the PC).
inline constexpr uint32_t kStarvRescan = 4, kStarvShardLoad = 5, kStarvLazyLoad = 6;

// Formats into the 256-byte last-message buffer; prints nothing.
void overlay_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Shared helpers.
uint32_t candidate_gen_sum(const OverlayCandidate& c);
// CRC-32 of the code now in RAM over the ranges, in order; false when a
// range lies outside RAM or is empty.
bool live_crc(const uint32_t* starts, const uint32_t* lengths, int n, uint32_t* out);
bool candidate_validate(OverlayCandidate& c, bool count_revalidation);
void entry_bit_set(uint32_t phys);
void entry_bits_clear();
void lookup_caches_clear();
void candidate_page_index_reset();
void candidate_page_link(int ci);
// Runs candidate c's function with the native bookkeeping of one call;
// false when the function asked for a fallback.
int run_candidate(CpuState* cpu, int ci, uint32_t pc);
// Calls a shard function with the flush and execution-mode bookkeeping.
void native_invoke(CpuState* cpu, const OverlayCandidate& c);
int shadow_gate(const OverlayCandidate& c, uint32_t phys);
int shadow_run(CpuState* cpu, int ci, uint32_t pc);
int shadow_candidate();
bool filter_relates(const OverlayCandidate& c);
extern uint32_t native_unit_depth;
extern int active_depth;
extern int32_t active_stack[64];
extern FlushFn current_flush;
extern uint32_t fallback_flag;
// Native-entry ring, fp log and the hot table hooks (status).
void ring_begin(uint32_t pc, uint32_t crc, uint64_t* slot_seq);
void ring_returned(uint64_t seq);
void hot_table_enable(bool on);
void hot_entry_note(uint32_t phys);
void fp_log_call(uint32_t phys, const uint32_t* in_regs, const CpuState* cpu, int native_flag);
void fp_copy_regs(uint32_t* out34, const CpuState* cpu);
void probe_note(uint32_t phys, int ci, int in_range, int outcome);
void probe_outcome(uint32_t phys, int outcome);
bool resident_exact_entry(uint32_t pc);
int resident_entry_validate(ResidentIndexEntry& r);
