// Diagnostics of the debug layer shared between its files: start-up
// switches, the frame history and display rings, the PNG writer, the output
// folder for client paths, and the reports written at exits and faults.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "gpu/neighbours.h"

// ---- start-up (startup.cpp) ----
void dbg_read_startup_switches();
void dbg_allocate_rings();
void dbg_trace_rings_start();
// Traces armed by environment switches before the guest starts (once).
void dbg_arm_startup_traces();
// The serial port's hooks (input/debug_hooks.h): the poll, the card read log
// and the card data-write watch. The host installs them at start-up, the
// server again when it starts.
void dbg_sio_hooks_install();

// ---- host clocks and the sampling profiler (host_clock.cpp) ----
void dbg_profiler_start();

// ---- frame history (frame_history.cpp) ----
inline constexpr uint32_t kFrameHistorySize = 36000;
inline constexpr uint32_t kSnapshotBytes = 128;
inline constexpr int kDisplayRingSize = 64;

struct FrameHistoryRecord {
    uint32_t frame;
    int32_t verify_pass;
    int32_t diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo, sr, cause, epc;
    uint32_t i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h;
    uint8_t disp_off;
    uint16_t pad_buttons, sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    char last_func[32];
    uint32_t snap_addr[4];   // the snapshots' bytes: dbg_frame_history_snapshot
};

struct SnapshotRegion {
    uint32_t address;
    uint32_t active;
};

struct DisplayRingSlot {
    uint32_t frame;
    bool ready;
    DisplayGeometry geometry;
    uint16_t* vram;  // 1024 x 512 words
};

FrameHistoryRecord* dbg_frame_history();  // null until the server allocated it
uint64_t dbg_frame_history_count();
void dbg_frame_history_allocate();
SnapshotRegion* dbg_snapshot_regions();  // four entries
// The kSnapshotBytes bytes snapshot i (0-3) of record r copied (zeros when
// that snapshot was off).
const uint8_t* dbg_frame_history_snapshot(const FrameHistoryRecord* r, int i);
const DisplayRingSlot* dbg_display_ring();  // null until the first picture
void dbg_display_ring_freeze(bool frozen);
// The display ring records from the first request the server answers on:
// until a client asks for something, nothing can ask for its pictures.
void dbg_display_ring_start();
// Appends the JSON window of the latest `limit` records (freeze dump).
class SafeText;
void freeze_dump_frame_history_text(SafeText& t, uint32_t limit);

// ---- PNG writer (png.cpp) ----
bool dbg_png_write(std::FILE* f, const uint8_t* rgb, uint32_t width, uint32_t height);

// ---- client paths (out_path.cpp) ----
// Opens a client-given path for writing inside the output folder (the
// working directory): absolute paths, ".." and symbolic links are refused, and
// an existing file is replaced only with overwrite. Null with the message in
// error on refusal or failure (open_failure: the caller's own message for a
// file that cannot be created).
std::FILE* dbg_open_output(const char* path, bool overwrite, const char* open_failure, const char** error);
// Makes the folder a client names (and the folders above it) inside the
// output folder, by the same rules as dbg_open_output; false with the message
// in error on refusal or failure.
bool dbg_make_output_folder(const char* path, const char* open_failure, const char** error);
// The request's "overwrite" switch: true, or a number other than 0.
bool dbg_overwrite_arg(const char* request);

// ---- reports (run_report.cpp, crash.cpp) ----
extern const char* volatile dbg_fatal_reason;
void run_report_write(const char* reason);
bool report_file_path(const char* name, char* out, size_t size);  // the name in the report folder
bool freeze_dump_name(char* buffer, size_t size, const char* label, long long epoch, uint32_t sequence);
void freeze_dump_write(const char* reason);
void set_backend_label(const char* text);
const char* dbg_backend_label();
[[noreturn]] void fatal_halt(const char* text);
void crash_install_handlers();
// The host says whether the emulation thread sits in a host wait loop
// (netplay barrier, menus); answers the stored flag, 0 or 1.
int dbg_set_host_wait_flag(int flag);
// Ends the process when a stop signal asked for it (emulation thread only).
void dbg_check_stop_request();
// The stop a signal asked for (its origin), until the poll takes it.
extern std::atomic<const char*> dbg_stop_request;

// ---- instruction freeze (commands/traces/insn_freeze.cpp) ----
// The dispatch-miss path's look at each address it resolves (physical).
void dbg_insn_freeze_note(uint32_t phys);
// The call-return window is armed (its low bound below its high bound).
bool dbg_ra_watch_active();

// ---- cross-probe settings (commands/runtime/lockstep.cpp) ----
void dbg_xprobe_configure(int trip_frame, int stack_kb, int warmup);
void dbg_xprobe_watch_parse(const char* text);
int dbg_xprobe_watch_count();
bool dbg_xprobe_watch_get(int index, uint32_t* pc);

// ---- memory-card logs (card_logs.cpp) ----
inline constexpr uint32_t kCardReadLogCap = 32;
inline constexpr uint32_t kCardDataWrites = 4096;
struct CardReadLogEntry {
    uint64_t seq, cycle;
    uint32_t current_func, last_store_pc;
    uint16_t sector;
    uint8_t slot, command, checksum, data_index;
    uint32_t dest;  // set afterwards, 0 until then
    uint8_t peek[16];
};
struct CardDataWrite {
    uint64_t seq, cycle;
    uint32_t address, store_pc, func, value;
    uint16_t state;
    uint8_t index, width, slot;
};
// A completed sector read; kept while fewer than 32 are logged.
void card_read_log_record(uint32_t slot, uint8_t command, uint16_t sector, uint8_t checksum, uint8_t data_index,
                          const uint8_t* data);
void card_read_log_set_dest(uint32_t address);
uint32_t card_read_log_entries(const CardReadLogEntry** out);
void card_read_log_reset();
// The byte the card just delivered, with the protocol state, byte index and slot.
void card_write_watch_arm(uint8_t data, uint16_t state, uint8_t index, uint8_t slot);
// A guest store: logged (and the watch disarmed) when its low byte is the armed byte.
bool card_write_watch_take(uint32_t address, uint32_t value, uint32_t width);
// The ring (4096 entries), its running total and next write index; min(total, 4096).
uint32_t card_write_watch_entries(const CardDataWrite** out, uint64_t* total, uint32_t* next);
void card_write_watch_reset();

// ---- unknown-dispatch ring (dispatch_ring.cpp) ----
inline constexpr uint32_t kUnknownDispatchRing = 65536;
inline constexpr uint32_t kUnknownDispatchSlots = 1024;
struct UnknownDispatchEntry {
    uint64_t seq;
    uint32_t target, phys, ra, a0, a1, frame;
};
struct UnknownDispatchSlot {
    uint32_t phys;  // 0: free
    uint64_t count;
};
void dbg_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t dbg_unknown_dispatch_total();
// Empties the ring and its index.
void dbg_unknown_dispatch_clear();
// The entry in slot index AND 65535.
UnknownDispatchEntry dbg_unknown_dispatch_entry(uint64_t index);
// The 1024-slot per-address index and its count of distinct addresses.
UnknownDispatchSlot* dbg_unknown_dispatch_index(uint32_t* unique);
// Empties the index and counts again from the records still in the ring.
void dbg_unknown_dispatch_index_rebuild();
// The last-run report's "unknown_dispatch_tail" member (signal-safe).
class SafeText;
void run_report_unknown_dispatch_text(SafeText& t);

// ---- cycle watch and PC probes (commands/traces/probes.cpp) ----
// Adds the PCs of a list (commas, blanks, tabs or newlines between them) to
// the probe list: 29-bit physical, 0 and repeats skipped, at most 16.
void dbg_pc_list_parse(const char* text);
// The cycle watch's look at a guest PC reached at block entry.
void dbg_cycle_watch_check(uint32_t pc);
// PSX_ND_INTRO_PROBE, PSX_PC_PROBE, PSX_CYC_WATCH and PSX_CYC_WATCH_N.
void dbg_probe_startup_switches();
// Clears the function filter, then sets it from PSX_FN_FILTER (lo-hi).
void dbg_fn_filter_from_env();

// ---- the capture mark (png.cpp) ----
const char* dbg_write_wide_png(const char* path, bool overwrite, int* width, int* height);
void dbg_capture_mark();
// Lets the rings move again after a mark.
void dbg_capture_release();
// Releases a mark still held and forgets the marks taken.
void dbg_capture_reset();
bool dbg_capture_frozen();
struct CaptureMarkInfo {
    bool frozen;
    uint64_t frame;  // frame of the last mark
    uint64_t marks;  // marks taken
    bool wide_written;
    const char* file;  // "" before the first mark
};
CaptureMarkInfo dbg_capture_info();
