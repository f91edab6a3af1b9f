// What the GPU calls in other subsystems. Plain declarations; each owner
// provides the definition.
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

// ---- debug: debug server and diagnostics ----
// Records the reason, writes the reports and stops emulation; never returns.
[[noreturn]] void fatal_halt(const char* text);
// Appends a guest event to the event ring (kind 10, detail 16: GPUSTAT poll hack).
void event_ring_record(uint32_t kind, uint32_t detail, uint32_t aux);
// Appends a GPU timeline event (1 vblank, 2 disp_start, 3 draw_area, 9 fill).
uint64_t gpu_timeline_record(uint32_t kind, uint32_t a, uint32_t b);
// Current execution phase word, read by the profiler's thread (4 = GPU).
extern std::atomic<uint32_t> dbg_current_phase;
// Backdrop stretch settings shared by both renderers (on at start, 0 = automatic).
extern int32_t ws_backdrop_stretch_on;
extern int32_t ws_backdrop_stretch_pct;

// ---- input: controllers and memory cards ----
// True while a controller exchange is in progress on the SIO port.
bool sio_exchange_pending();

// ---- modhost: mod services and features ----
// Runs every loaded mod's VBlank callback.
void mod_vblank_dispatch();
// Tells the translation overlay about a rectangle written by a CPU-to-VRAM upload.
void xlate_on_vram_upload(int x, int y, int w, int h);
// Texture bank of a mod-tagged shaded textured triangle packet, else 0.
uint32_t mod_packet_bank_tag(uint32_t address, const uint32_t* packet, int length);
// The tagged trailer after such a packet: three perspective factors and the
// three vertices as floats; false when there is none.
extern "C" bool read_tagged_gpu_packet(uint32_t address, float factors[3], float coordinates[6]);

// ---- hdtex: HD textures and FMV replacement ----
// Gives the tracker the VRAM address and drops all tracking.
void hdtex_attach_vram(uint16_t* vram);
// True while replacement or dumping tracks VRAM activity.
bool hdtex_tracking_active();
// True while texture dumping records texture use.
bool hdtex_dump_active();
// A rectangle of VRAM was drawn, filled or poked.
void hdtex_note_write(int x, int y, int w, int h);
// A CPU-to-VRAM transfer is about to overwrite a rectangle.
void hdtex_note_fill(int x, int y, int w, int h);
// A CPU-to-VRAM upload finished.
void hdtex_note_upload(int x, int y, int w, int h, const uint16_t* pixels);
// A VRAM-to-VRAM copy begins / ended.
void hdtex_note_copy(int sx, int sy, int dx, int dy, int w, int h);
void hdtex_note_copy_end();
// Which palette entries a textured primitive can sample (box: u_min, v_min, u_max, v_max).
struct HdtexUvBox {
    int u_min, v_min, u_max, v_max;
};
void hdtex_note_palette(int texpage, int clut_x, int clut_y, HdtexUvBox box, uint32_t texture_window,
                        int semi_transparent);

// ---- render_gl: OpenGL renderer and presentation ----
// The OpenGL backend table (enqueuing or direct), or none when unavailable.
const GpuBackendOps* gl_ops_table();
// True while the OpenGL renderer draws with precise depths (PGXP depth, seams,
// perspective colour or bloom-source marking).
bool gl_precise_z_available();
// True when the OpenGL renderer can keep retained texture banks for the session.
bool gl_retained_banks_ready();
// Makes a mod texture bank the texel source of textured draws (0 restores
// VRAM); 0 when it cannot.
extern "C" int select_texture_bank(uint32_t bank);
// The same, with the bank's CLUTs read from live VRAM.
extern "C" int select_texture_bank_live_clut(uint32_t bank);
// The CRT colour model of the display read-out: render_gl/present/images/crt_color.h.
// Frame generation: true while it records guest frames (the GPU then sends
// the view sample of each polygon before drawing it).
bool framegen_wants_view_samples();
void framegen_push_view_sample(const uint32_t ids[3], const int32_t positions[9], const int32_t scales[3],
                               const int32_t sx[3], const int32_t sy[3]);
// Whether the primitive about to be drawn spans more than the GPU can
// (counted by the OpenGL renderer, in ring order, as a rescued triangle).
void gl_note_oversize_primitive(int oversized);
// True when the OpenGL renderer accepts projective work: a textured
// triangle in homogeneous coordinates, clipped and drawn by the renderer.
bool gl_projective_ready();
// A projected textured triangle: per vertex x, y, w (the screen position is
// x / w, y / w), u, v, r, g, b (0..1); the texture page, CLUT, raw flag,
// blend mode (-1 opaque) and whether the perspective weights are used.
void projected_oversize(const double vertices[24], int texpage, int clut_x, int clut_y, int raw, int blend,
                        int perspective);

// ---- gte: GTE, PGXP and widescreen ----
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
