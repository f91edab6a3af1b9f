// What the GPU calls in other subsystems of the machine. Plain declarations;
// each owner provides the definition. The layers above the machine reach the
// GPU only through its hooks (gpu/gpu_hooks.h).
#pragma once

#include <atomic>
#include <cstdint>

struct GpuBackendOps;

// ---- core: guest machine core ----
// Sets bit n of I_STAT (0 = VBlank) and recomputes the CPU's pending bit.
void irq_raise(int n);
// Selects PAL (1) or NTSC (0) frame timing; 1 when the standard changed.
int video_set_standard(int pal);
// The displayed line the beam is on (0 = the first), -1 in the vertical blank.
int32_t video_display_line();
// Current frame number (low half of the host frame counter).
uint32_t dispatch_frame_number();
// True while a guest exception handler runs.
bool exc_in_handler();
// Reads a 32-bit guest word through the bus by physical address.
uint32_t bus_read32(uint32_t address);
// Guest CPU cycles already charged (33.8688 MHz).
extern uint64_t sched_cycle_counter;
// True while the scheduler's timing snapshot is held (a render pass re-simulates a frame).
extern bool sched_timing_saved;
// Tells the clock that devices were changed outside an I/O access.
void sched_devices_changed();
// The MDEC's DMA request lines may have changed outside a device event: the
// clock's deadline comes in to the next step of a channel 0 or 1 transfer
// waiting on them.
void dma_mdec_request_changed();

// ---- gpu: words of its own that other layers read ----
// Current execution phase word (4 while the GPU executes a GP0 word; defined
// in gpu/ports/gp0.cpp), read by the debug server's profiler thread.
extern std::atomic<uint32_t> dbg_current_phase;

// ---- input: controllers and memory cards ----
// True while a controller exchange is in progress on the SIO port.
bool sio_exchange_pending();

// ---- gte: GTE, PGXP and widescreen ----
// Backdrop stretch settings shared by both renderers (on at start, 0 = automatic).
extern int32_t ws_backdrop_stretch_on;
extern int32_t ws_backdrop_stretch_pct;
// Displayed picture as the GPU's display registers describe it.
struct DisplayGeometry {
    int32_t display_x;
    int32_t display_y;
    int32_t width;
    int32_t visible_height;
    int32_t frame_height;
    int32_t top_line;
    int32_t top_padding;
    int32_t screen_offset_y;
    int32_t is_24bit;
    int32_t disabled;
    // Where the display range registers (GP1 06h, 07h) put the picture on
    // the screen: it starts at screen column left_column, is visible_width
    // pixels wide (0: the whole width) and skips its first left_padding
    // columns, which lie left of the visible screen.
    int32_t left_column;
    int32_t left_padding;
    int32_t visible_width;
};
void gpu_display_geometry(DisplayGeometry* out);
// Configures the active backend's wide surface for the current display.
void ws_configure_backend();
// Widescreen class of the packet being drawn (0 ordinary).
uint32_t ws_packet_class();
// Guest RAM region holding widened packets (size 0 = none).
struct WsWidePacketBuffer {
    uint32_t base;
    uint32_t size;
};
extern WsWidePacketBuffer ws_wide_packet_buffer;
// True when native-wide mode is on and this frame is not presented as 4:3.
bool ws_native_wide_present_active();
// Flag byte of the packet being decoded in the per-packet flag table.
uint32_t ws_packet_flagged();
// VRAM write recency for mods: on while a mod asked for it; the backend then
// reports every rectangle it writes.
extern bool ws_vram_tracking_on;
void ws_note_vram_write(int x, int y, int w, int h);
// Precise position (16.16) of a packet's vertex word read from a guest
// address: 0 none (outputs are the packet position), 1 from the screen grid,
// 2 from the word's own record; z is the vertex depth when known.
int pgxp_vertex_for_packet(uint32_t address, uint32_t word, int32_t px, int32_t py, int32_t* x, int32_t* y,
                           int32_t* z);
// The logged lookup of a vertex word: precise x, y and depth; false when none.
bool pgxp_lookup_vertex(uint32_t address, uint32_t value, int32_t* x, int32_t* y, int32_t* z);
// True depth (float bits) of a saturated projection stored at the word, else 0.
uint32_t pgxp_lookup_address(uint32_t address, uint32_t value);
// Statistics of GPU triangles by number of precise vertices, and the
// triangle log of the diagnostics.
void pgxp_count_triangle(int precise_vertices);
struct PgxpTriangleLogEntry;
void pgxp_tri_log_append(const PgxpTriangleLogEntry& entry);
// PGXP class of a quad vertex word at a guest address (2 = carries perspective data).
int pgxp_classify_vertex(uint32_t address, uint32_t word, int x, int y);
// Geometry correction switch (0/1) of the PGXP settings.
int pgxp_geometry_correction_value();
// PGXP texture (perspective) tracking switch.
void pgxp_set_texture(int on);
// Enables or disables PGXP tracking from the correction switches.
void ws_pgxp_reevaluate();
// The caller's record of a PGXP journal opened for a render pass.
struct PgxpJournal {
    int open;
    int tracking_was_on;
    int recording_was_on;
};
// 1 when the journal was opened; 0 when already open or tracking cannot start.
int pgxp_journal_begin(PgxpJournal* journal);
void pgxp_journal_end(PgxpJournal* journal);
