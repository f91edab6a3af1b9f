// The native overlay pipeline: code the guest loads at run time is captured
// (the capture store and overlay_captures.json), compiled outside the process
// into shared objects ("shards"), loaded from the shard cache and run in
// place of the interpreter, optionally shadowed by it. This header is what
// the rest of the program may call; its files share overlay_internal.h.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

struct CpuState;

// ---- capture store -----------------------------------------------------------
bool capture_store_set_path(const char* path);
bool capture_store_set_dir(const char* dir);
const char* capture_store_path();
void capture_set_load_tracking(bool on);
void capture_history_init(bool enabled, const char* immutable_dir, const char* game_id);
void autocapture_set_enabled(bool on);
bool capture_preserve_writer_start();
void capture_preserve_before_overwrite(uint32_t address, uint32_t length);
void capture_note_overlay_load(uint32_t address, uint32_t length, const uint8_t* bytes);
// Writes the evidence of every page with executed words now ("shutdown-or-manual").
uint64_t capture_persist_range(const char* reason, uint32_t lo, uint32_t hi, bool widen);
void autocapture_tick();
void autocapture_cancel_write();
void autocapture_flush_pending();
void capture_flush_shutdown();
bool capture_store_armed();
void capture_store_set_armed(bool on);  // tests and the debug server
int capture_entry_count();
void capture_autocapture_counters(int* enabled, uint64_t* triggers, uint64_t* last_dispatch_pressure);
uint64_t autocapture_last_insns_pressure();
void autocapture_backoff_counters(uint32_t* mult, uint64_t* futile);
const char* autocapture_gate_name();
uint64_t autocapture_ms_since_sample();
struct AutocaptureWriterState {
    int armed, write_state, job_pending;
    uint32_t job_attempts;
    int provider_pending;
    uint32_t provider_attempts;
};
AutocaptureWriterState autocapture_writer_state();
uint32_t capture_loads_crc32(uint32_t address, uint32_t length);
// FNV-1a 64 as the store names its files (offset basis 0x14650FB0739D0383).
uint64_t capture_fnv64(const uint8_t* data, size_t n, uint64_t h = 0x14650FB0739D0383ull);

// ---- compile provider and the autocompile driver ------------------------------
struct CompileProvider {
    const char* name;
    int (*is_configured)();
    int (*start)();
    int (*is_busy)();
    void (*poll)();
};
const CompileProvider* get_compile_provider();
int have_c_compiler();
int start_autocompile();
void poll_autocompile();
void stop_autocompile();
// Stops the child and forgets the command, the counters and the back-off.
void autocompile_reset();
size_t autocompile_status_json(char* buf, size_t size);
// Accepts "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" plus key=digits tokens.
bool parse_shard_result_line(const char* text, uint32_t* ok, uint32_t* failed, uint32_t* skipped);
// The command split into words as a shell would split a plain command line
// (blanks separate words, single and double quotes group, a backslash
// escapes the next character outside single quotes); nothing is expanded.
// False when a quote is left open.
bool split_command_words(const std::string& command, std::vector<std::string>& words);

// ---- toolchain checks and the compile command set-up --------------------------
int resolve_overlay_backend(const char* configured, bool gcc_available);
const char* overlay_backend_name(int code);
int overlay_backend_effective();
int check_codegen_hash(const char* dir, uint32_t hash);
void configure_autocompile(const char* command, const char* working_dir);
void set_autocompile_paths(const char* cache_dir, const char* captures_path);
int autocompile_enabled();
int autocompile_running();
const char* overlay_toolchain_message();
void overlay_toolchain_warn(const char* text);  // first warning of the run wins

// ---- the overlay worker ------------------------------------------------------
struct OverlayWorkerArgs {
    std::string executable_location;  // argv[0] or the executable's path
    std::string project_root;
    std::string game_id;
    bool capture_history = false;
    std::string capture_persist_dir;
    uint32_t config_fingerprint = 0;
    std::vector<uint32_t> native_block;
    std::string backend;
    std::string game_config_path;
    bool has_gcc_cmd = false;
    std::string gcc_cmd;
    bool has_tcc_cmd = false;
    std::string tcc_cmd;
};
struct OverlayCompileInputs {
    std::string interpreter, toolchain_dir, captures_path, game_config_path, recompiler_name, out_base, gcc_path,
        tcc_name;
};
void start_overlay_worker(const OverlayWorkerArgs& args);
// Joins the worker; rethrows the error it stored, if any.
void join_overlay_worker();
void overlay_worker_main(const OverlayWorkerArgs& args);
std::string build_overlay_autocompile_command(const OverlayCompileInputs& in, const char* compiler);
std::string resolve_config_path(const std::string& base, const std::string& path);
std::string quote_arg(const std::string& text);

// ---- shard cache, loading and the services table ------------------------------
inline constexpr uint32_t kShardAbi = 35;
inline constexpr uint32_t kCodegenGeneration = 18;
void overlay_native_config(const char* cache_root, const char* game_id, uint32_t config_hash);
void scan_shard_cache();
void preload_resident_shards();
void overlay_rescan();
int load_shard(const char* path, void* handle);
int lazy_load_for_pc(uint32_t segment, uint32_t phys_pc);
const char* overlay_arch_abi();
uint32_t overlay_codegen_hash();
void* shard_dlopen(const char* path, char* error, size_t error_size);
void* shard_dlsym(void* handle, const char* name);
void* shard_dlsym_func(void* handle, uint32_t guest_address);
void shard_dlclose(void* handle);
// The shard directory of a compiler ("gcc" or "tcc") under the cache root.
std::string shard_directory(const char* compiler);
bool overlay_native_started();

struct ManifestEntry {
    uint32_t address, crc, valid;
    uint32_t starts[16], lengths[16];
    int32_t count;
};
// Null on any error; *count, *pair_id, *has_pair, *provenance and *segment on success.
ManifestEntry* read_ranges_manifest(const char* path, int* count, uint64_t* pair_id, int* has_pair,
                                    int* provenance, uint32_t* segment);
int manifest_entry_valid(const ManifestEntry& e);

const uintptr_t* build_shard_services_table();
int overlay_irq_check_suppressed();
void overlay_set_irq_suppress(int flag, uint32_t rate);
void overlay_irq_suppress_state(int* flag, uint32_t* rate, uint64_t* suppressed);
void overlay_irq_stats(uint64_t* deferred, uint64_t* suppressed, uint64_t* not_pending, uint64_t* masked,
                       uint64_t* not_taken, uint64_t* delivered);
void overlay_fallback_request_info(uint32_t* value, uint32_t* reason, uint64_t* count);

// ---- native execution ---------------------------------------------------------
int call_native_with_shadow(CpuState* cpu, uint32_t pc);
int call_native_logged(CpuState* cpu, uint32_t pc);
bool overlay_has_entry_bit(uint32_t phys);
void overlay_note_guest_write(uint32_t address, uint32_t size);
void overlay_bump_write_epoch();
void overlay_bump_load_epoch();
void overlay_flip_validated_generations();
void overlay_on_host_unwind(uint64_t handler_entries);
void overlay_on_run_loop_reentry();
int find_covering_candidate(uint32_t segment, uint32_t phys);
int overlay_check_branches(const uint32_t* starts, const uint32_t* lengths, int n);
int native_block_add(uint32_t address);
void native_block_clear();
int native_block_list(uint32_t* out, int max);
uint64_t native_block_hits();
void overlay_set_native_exec(int on);
int overlay_native_exec_enabled();
void overlay_set_load_freeze(int on);
int overlay_load_freeze();
uint32_t overlay_current_native_pc();
uint32_t overlay_native_pc_probe();
int overlay_unit_depth();
void overlay_active_entry_stats(int* depth, uint32_t* pc);
void overlay_restore_active_entry_stats(int depth, uint32_t pc);

// ---- shadow comparison --------------------------------------------------------
void overlay_set_diff_mode(int on);
int overlay_diff_mode();
bool overlay_in_shadow();
int overlay_shadow_request_abort();
void overlay_shadow_escape();
void overlay_shadow_stats(uint64_t* calls, uint64_t* divergences, uint32_t* first_addr);
// The hottest native entry (physical address) and its activations since the
// last call, which clears the counts; {0, 0} unless PSX_RUNTIME_PERF_DIAG
// switched the table on. The count is a lower bound: colliding entries
// evict each other.
void overlay_hot_native_owner(uint32_t* owner, uint64_t* activations);
// Wall time of shard loads in µs: the sum, the longest and the last.
void overlay_load_wall_stats(uint64_t* total, uint64_t* max, uint64_t* last);
void overlay_load_wall_note(uint64_t us);
// Manifest functions of loaded shards that were not registered (a full
// candidate table, a missing export, an invalid manifest entry).
uint64_t overlay_unregistered_count();
size_t overlay_shadow_dump_json(char* buf, size_t size);
size_t overlay_shadow_detail_json(char* buf, size_t size);

// ---- status and diagnostics ---------------------------------------------------
struct OverlayNativeCounters {
    uint64_t calls, would_run, entries, fallbacks, handled_non_kseg0, fallbacks_non_kseg0;
    uint32_t validations, crc_mismatches, fast_validations;
    uint64_t invalidations, revalidations, stale, blacklisted;
    int64_t active;
    uint32_t registered, loaded_shards;
    uint64_t dropped, duplicate_pairs;
    uint32_t last_crc;
    int file_found;
    uint32_t selfmod_store_pc, selfmod_address, selfmod_size;
};
OverlayNativeCounters overlay_native_counters();
uint32_t overlay_last_crc();
const char* overlay_last_message();
size_t overlay_native_ring_json(char* buf, size_t size);
size_t overlay_candidates_json(char* buf, size_t size);
size_t overlay_candidates_at_json(uint32_t address, char* buf, size_t size);
size_t overlay_index_entries_json(uint32_t address, char* buf, size_t size);
void overlay_cps_probe_arm(uint32_t address);
struct OverlayCpsProbe {
    uint32_t address;
    uint64_t count;
    uint32_t chosen_addr;
    int32_t ci, nranges, crc_matched, outcome, in_range;
};
OverlayCpsProbe overlay_cps_probe_result();
int fp_log_dump(const char* path);
int fp_log_write(FILE* f);  // the same into an open file, which it closes
int overlay_fp_log_enabled();
const char* overlay_cache_root();
const char* overlay_game_id();
