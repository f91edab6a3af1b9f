// Diagnostics of the debug layer shared between its files: start-up
// switches, the frame history and display rings, the PNG writer, the output
// folder for client paths, and the reports written at exits and faults.
#pragma once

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
    uint32_t snap_addr[4];
    uint8_t snap[4][kSnapshotBytes];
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
const DisplayRingSlot* dbg_display_ring();  // null until the first picture
void dbg_display_ring_freeze(bool frozen);
// Appends the JSON window of the latest `limit` records (freeze dump).
class SafeText;
void freeze_dump_frame_history_text(SafeText& t, uint32_t limit);

// ---- PNG writer (png.cpp) ----
bool dbg_png_write(std::FILE* f, const uint8_t* rgb, uint32_t width, uint32_t height);
void dbg_png_chunk(std::FILE* f, const char type[4], const uint8_t* data, uint32_t length);

// ---- client paths (out_path.cpp) ----
// Opens a client-given path for writing inside the output folder (the
// working directory): absolute paths, ".." and symbolic links are refused, and
// an existing file is replaced only with overwrite. Null with the message in
// error on refusal or failure (open_failure: the caller's own message for a
// file that cannot be created).
std::FILE* dbg_open_output(const char* path, bool overwrite, const char* open_failure, const char** error);
// The request's "overwrite" switch: true, or a number other than 0.
bool dbg_overwrite_arg(const char* request);

// ---- reports (run_report.cpp, crash.cpp) ----
extern const char* volatile dbg_fatal_reason;
void run_report_write(const char* reason);
bool freeze_dump_name(char* buffer, size_t size, const char* label, long long epoch, uint32_t sequence);
void freeze_dump_write(const char* reason);
void set_backend_label(const char* text);
const char* dbg_backend_label();
[[noreturn]] void fatal_halt(const char* text);
void crash_install_handlers();
// Ends the process when a stop signal asked for it (emulation thread only).
void dbg_check_stop_request();

// ---- the capture mark (png.cpp) ----
const char* dbg_write_wide_png(const char* path, int* width, int* height);
void dbg_capture_mark();
bool dbg_capture_frozen();
