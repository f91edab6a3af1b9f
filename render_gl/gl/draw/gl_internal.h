// State shared by the OpenGL renderer's files: the context record, the VRAM
// surfaces, the draw state and the change tracking between the CPU copy of
// VRAM and the GPU surfaces. Main thread (the thread that owns the context).
#pragma once

#include <cstdint>

#include "gpu/backend/backend.h"
#include "render_gl/gl/context/gl_api.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_thread.h"

struct SDL_Window;
struct GpuBackendOps;

struct GlRect {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive
    bool valid = false;
    void grow(int ax0, int ay0, int ax1, int ay1);
    void clear() { *this = GlRect{}; }
};

struct GlContextState {
    SDL_Window* window = nullptr;
    void* context = nullptr;
    bool pipeline_ready = false;
    int32_t swap_interval = 1;
    int32_t swap_interval_generation = 0;
    bool vendor_nvidia = false;
    int32_t gpu_max_dim = 0;
    uint64_t vram_budget_bytes = 1ull << 31;
    uint8_t* staging = nullptr;  // 1024 x 512 x 4 bytes
    bool gpu_timing = false;

    // programs
    GLuint present_program = 0, present_blend_program = 0, geo_program = 0, tex_program = 0, copy_program = 0,
           copy_wide_program = 0, pack_program = 0, stencil_mark_program = 0, wide_local_copy_program = 0;
    GLuint present_vao = 0, empty_vao = 0;
    GLuint present_source = 0;
    int present_source_w = 1, present_source_h = 1;  // its image size
    GLuint overlay_texture = 0;                       // on-screen-display images
    // The held frame: a copy of the window's picture after each present
    // (kind 1), which present_hold_last shows again; kind 0 none.
    GLuint held_texture = 0;
    int held_kind = 0, held_w = 0, held_h = 0;
    uint64_t held_presents = 0;
    GLuint bezel = 0;                                 // drawn behind a picture that leaves bars
    GLuint pair_copy = 0;                             // the local pair's window copy
    int pair_copy_w = 0, pair_copy_h = 0;
    GLuint ring_texture = 0, ring_fbo = 0;  // the present image ring's small copy of the picture
    int ring_width = 0;
    GLuint triangle_records = 0;  // RGBA32I, kGlTriangleRecordTexels x kGlTriangleRecordRows: one row per triangle of a batch
    GLuint display_textures[3] = {0, 0, 0};

    // vertex formats
    GLuint geo_vao = 0, geo_vbo = 0, tex_vao = 0, tex_vbo = 0, copy_vao = 0, copy_vbo = 0;

    // scale and surfaces
    int32_t requested_scale = 1;
    int32_t vram_scale = 1;  // S
    int32_t draw_scale = 1;  // L
    uint32_t scale_clamp_reasons = 0;
    int32_t surface_retries = 0;
    GLuint vram_native_rgba = 0, vram_native_r16 = 0, vram_hr_color = 0, vram_hr_depth_stencil = 0;
    GLuint vram_hr_fbo = 0, vram_r16_fbo = 0, copy_scratch = 0, copy_scratch_fbo = 0;
    // The CLUT cache's words (R16UI, 1024 x 512, VRAM positions): 4- and
    // 8-bit texels take their colours from here, see gl_clut_cache_load.
    GLuint clut_words = 0, clut_words_fbo = 0;
    int copy_scratch_w = 0, copy_scratch_h = 0;
    // Intermediate of copies between high-resolution windows, at the draw
    // scale; made only in high-resolution window mode.
    GLuint hires_copy_scratch = 0, hires_copy_scratch_fbo = 0;
    int hires_copy_scratch_w = 0, hires_copy_scratch_h = 0;
    // A scratch that could not grow has said so (once per texture).
    bool copy_scratch_warned = false, hires_copy_scratch_warned = false;
    GLenum last_fbo_status = 0;

    // settings
    int32_t texture_filter = 0;
    bool accurate_blending = true;
    int32_t dithering = 1;
    int32_t anisotropic = 1;
};
extern GlContextState glc;

// Rows of the triangle record texture: more than a textured batch holds.
constexpr int kGlTriangleRecordRows = 4096;
constexpr int kGlTriangleRecordTexels = 7;

// Draw state of the console's drawing environment.
struct GlDrawState {
    int blend_on = 0;
    int semi_mode = 0;
    int mask_set = 0;
    int mask_check = 0;
    int tw_mask_x = 0, tw_mask_y = 0, tw_off_x = 0, tw_off_y = 0;
    uint32_t tw_word = 0;
    int mod_r = 128, mod_g = 128, mod_b = 128;
    int raw_texture = 0;
    int dither_on = 0;
    int interlace_skip = -1;  // VRAM row parity primitives leave alone, -1 none
    bool precise_xy_on = false, precise_w_on = false, precise_z_on = false;
    float precise_x[3] = {}, precise_y[3] = {}, precise_w[3] = {}, precise_z[3] = {};
    int area_left = 0, area_top = 0, area_right = 1023, area_bottom = 511;
    int offset_x = 0, offset_y = 0;
    bool shaded = false;          // the primitive being drawn is Gouraud-shaded
    bool stencil_in_sync = true;  // stencil bit 0 equals every pixel's mask bit
};
extern GlDrawState gds;

// Primitives drawn (a rectangle counts as its two triangles).
struct GlPrimCounts {
    uint64_t all = 0, textured = 0;
};
extern GlPrimCounts gprims;

// Change tracking between the CPU copy and the GPU surfaces.
struct GlSync {
    uint16_t* cpu_vram = nullptr;
    GlRect pending[16];
    int pending_count = 0;
    bool gpu_dirty = false;
    GlRect gpu_dirty_rect;
    GlRect stale_words;
    // Where the word texture was written since the CLUT words last took it;
    // the cached CLUT's tag and the count of cache emptyings it was loaded
    // under.
    GlRect clut_diverged;
    GpuClutTag clut_tag;
    uint32_t clut_clears = 0;
    bool display_24bit = false;
    GlRect region_24bit;
    uint64_t present_tiles[32] = {};
    uint64_t tile_marks = 0;
    // Modes in which the CPU copy stays the reference: the software
    // renderer draws every primitive too and nothing is read back.
    bool hd_texture_mode = false;
    bool cpu_auth_dual = false;
};
extern GlSync gsync;

inline bool gl_cpu_authoritative() { return gsync.display_24bit || gsync.hd_texture_mode || gsync.cpu_auth_dual; }

// Whether the software slot of a drawing operation runs too: without the
// pipeline, while a 24-bit display makes the CPU copy the picture, or in the
// HD-texture and dual modes unless a render pass re-draws (its writes must
// not reach the CPU copy).
bool gl_software_shadow();

// Coherence log: every VRAM change, 65536 entries.
struct GlCoherenceEntry {
    uint32_t frame;
    uint8_t kind;
    uint8_t reserved;
    int16_t x0, y0, x1, y1;
    uint16_t reserved2;
};
void gl_coherence_log(uint8_t kind, int x0, int y0, int x1, int y1);
const GlCoherenceEntry* gl_coherence_ring();
void gl_note_host_frame(uint32_t frame);
uint32_t gl_host_frame();  // the host frame last noted
uint64_t gl_coherence_count();

// Wide surfaces (gl_wide.cpp): up to four surfaces W native pixels wide
// and 512 high at the draw scale, one per displayed framebuffer origin.
// While one is selected every primitive is drawn into it again, moved right
// by M + shift - X0, so what lies beyond the 4:3 edges survives.
struct GlWideSlot {
    GLuint fbo = 0, colour = 0, depth_stencil = 0;
    int key = -1;    // VRAM x of the displayed framebuffer; -1 free
    int scale = 0;   // draw scale it was made at
    uint32_t draws = 0, local_copies = 0;
    int box_x0 = 0, box_x1 = 0, box_y0 = 0, box_y1 = 0;  // dirty box, native wide pixels, [x0, x1)
};
struct GlWideState {
    int width = 0;   // W; 0 = no wide surfaces
    int margin = 0;  // M
    GLuint selected = 0;
    int origin = 0;  // X0, the selected surface's key
    int params_on = 0, shift = 0, clip_left = 0, clip_right = 0;
    bool limit_reported = false;
    GlWideSlot slots[4];
    double op_ms[8] = {};  // CPU time per operation kind
    uint64_t stencil_rebuilds = 0, stencil_pixels = 0, stencil_splits = 0;
};
extern GlWideState gwide;

GLuint gl_wide_surface_for(int key);
// The surface made for a displayed framebuffer origin; null when none.
GlWideSlot* gl_wide_slot_for_key(int key);
void gl_wide_release_all();
GlWideSlot* gl_wide_selected_slot();
// Horizontal offset of the selected surface in native pixels (M + shift - X0).
inline int gl_wide_offset() { return gwide.margin + gwide.shift - gwide.origin; }
// Where a batch is drawn again in a wide surface: the surface, the x offset
// (M + shift - X0), the stretch factor X and centre C of the batch's wide
// class, and the scissor in native wide pixels [x0, x1) x [y0, y1).
struct GlWideTarget {
    GLuint fbo = 0;
    int offset = 0;
    float xscale = 1.0f, xcenter = 0.0f;
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
// The selected surface's target for a batch of wide class `cls`; the
// scissor is the clip columns and the drawing area's rows (the render
// pass's rows too while one runs). fbo 0 when none is selected.
GlWideTarget gl_wide_target(int cls);
// Binds a wide target for a draw: viewport, scissor, the program's offset
// and stretch uniforms. gl_wide_unbind_draw puts the VRAM values back.
void gl_wide_bind_draw(GLuint program, const GlWideTarget& t);
void gl_wide_unbind_draw(GLuint program, const GlWideTarget& t);
// Wide class of a primitive (0 normal, 1 stretched backdrop, 2 edge
// stretch), the stretch of a class, and the fast-path test: a class-0
// batch wholly inside the 4:3 span is not drawn into the wide surface (the
// present takes the centre from the VRAM surface).
int wide_class(const float* xs, int count, bool for_draw);
// The widescreen tag of the packet being drawn, carried in the flags of its
// render record: 0 no wide width or stretching off; with packet
// classification 1 + 4 x class; otherwise 3 tagged, 1 not. The executor
// sets gl_record_wide_tag to a drawing record's flags while it runs (-1:
// ask the widescreen engine, as the direct table does).
int32_t gl_wide_tag_flags();
extern int32_t gl_record_wide_tag;
// The widescreen engine's words that the wide draws read: the HUD tag
// switch, the backdrop stretch and HUD tagging. The render thread reads the
// copy its last state record (33) brought, never the engine's live
// switches, which the emulation thread has moved on by then; any other
// caller reads the engine.
struct GlWideEngineWords {
    int32_t hud_tag_switch, backdrop, hud_tagging;
};
GlWideEngineWords gl_wide_engine_words();
// The engine's words as the emulation thread sees them now.
GlWideEngineWords gl_wide_engine_words_live();
// Record 33 on the render thread (and the copy's seed at a hand-over).
void gl_wide_engine_words_store(const GlWideEngineWords& w);
void wide_stretch_of(int cls, float* xscale, float* xcenter);
bool wide_fits_centre(float min_x, float max_x);
// The fast mode: the centre of a wide surface is copied from the VRAM
// surface before it is shown or read (gl_wide_center_copy).
bool gl_wide_fast_mode();
void gl_wide_center_copy(GLuint fbo);
// Stretched draws since the drawing area was last set.
extern uint64_t gwide_stretched_draws;
// The deferred wide queue (gl_wide_queue.cpp): batches drawn into the VRAM
// surface wait here for their wide-surface draw, so one bind of a wide
// surface serves many batches. Everything that reads a wide surface, or
// changes what a queued batch samples, flushes it first.
// In high-resolution window mode the queue also carries every batch's
// draws into the windows (a record without a wide target is for the
// windows alone).
struct GlQueuedBatch {
    int kind = 0;  // 1 textured, 2 untextured
    int blend = -1, mask_set = 0, mask_check = 0, depth = 0, bloom = 0, interlace = -1;
    int area[4] = {};
    GlWideTarget target;  // fbo 0: for the high-resolution windows only
    // Textured: the replacement and the texture bank sampled (0 none), and
    // whether CLUTs still come from VRAM beside the bank.
    GLuint hd_texture = 0, bank = 0;
    bool live_clut = false;
    size_t vert_off = 0, vert_bytes = 0, rec_off = 0, rec_bytes = 0;
    int count = 0;
};
bool gl_wide_queue_enabled();
// High-resolution window mode with windows present: every batch's window
// draws go through the queue.
bool gl_hires_windows_queued();
// False when the queue cannot grow (the caller then draws at once).
bool gl_wide_queue_append(const GlQueuedBatch& b, const void* vertices, const void* records);
void gl_flush_wide_queue();
size_t gl_wide_queue_size();
uint64_t gl_wide_queue_records();
// Queue flushes that drew into high-resolution windows.
uint64_t gl_wide_queue_hires_flushes();
// A projected triangle's piece through the textured path with precise
// positions and, when `perspective`, its perspective weights q (gl_draw.cpp).
void gl_draw_projected_triangle(const float x[3], const float y[3], const float u[3], const float v[3],
                                const float col[3][3], const float q[3], bool perspective, uint16_t clut_x,
                                uint16_t clut_y, uint16_t texpage, int raw, int blend, const float limits[4]);
// Draws a queued batch into its wide target alone, or with `window` >= 0
// into that high-resolution window alone (gl_draw.cpp).
void gl_replay_queued_batch(const GlQueuedBatch& q, const void* vertices, const void* records, int window);
// Grows a surface's dirty box by [x0, x1) x [y0, y1) in its native pixels.
void gl_wide_grow_box(GlWideSlot& s, int x0, int y0, int x1, int y1);
// Grows the selected surface's dirty box by a VRAM rectangle (inclusive).
void gl_wide_note_draw(int x0, int y0, int x1, int y1);
// Rebuilds stencil bit 0 of a surface from its alpha (the mask bits).
void gl_stencil_from_alpha(GLuint fbo, int width, int height);
// The same inside [x0, x1) x [y0, y1) of the surface's pixels.
void gl_stencil_from_alpha_rect(GLuint fbo, int width, int height, int x0, int y0, int x1, int y1);
// A wide surface's stencil rebuilt in its dirty box (or only the box's
// margin parts), the box emptied.
void wide_stencil_rebuild(int index, bool margins_only);
// Grows surface `index`'s dirty box by [x0, x1) x [y0, y1) in its native
// pixels (frame generation draws into the surfaces by its own means).
void wide_dirty_extend(int index, int x0, int y0, int x1, int y1);

// High-resolution windows (gl_hires.cpp): in hires mode the VRAM surfaces
// stay at 1x (S = 1) while up to four surfaces at the draw scale L cover
// displayed VRAM column ranges [x0, x1) at full height. Made by the present
// for the displayed columns; every batch is drawn into them again, fills
// clear them, copies and uploads reach them from the 1x surface.
struct GlHiresWindow {
    int x0 = 0, x1 = 0;
    GLuint colour = 0, depth_stencil = 0, fbo = 0;
};
struct GlHiresState {
    bool mode = false;
    GlHiresWindow windows[4];
    int count = 0;
    uint64_t created = 0, draws = 0;
    bool fit_reported = false, alloc_reported = false;
};
extern GlHiresState ghires;
// The window that covers VRAM columns [a, b), made or merged as needed;
// null outside hires mode or when none can be had (that display shows 1x).
const GlHiresWindow* gl_hires_window_for_range(int a, int b);
void gl_hires_release();
// Binds window `index` for a draw under the drawing area `area` (x1, y1,
// x2, y2 inclusive): viewport, scissor to the area's overlap with the
// window's columns, the program's target uniforms. False (nothing bound)
// when they do not overlap. gl_hires_unbind_window puts the VRAM surface's
// uniforms back.
bool gl_hires_bind_window(GLuint program, int index, const int area[4]);
void gl_hires_unbind_window(GLuint program);
// Runs draw(context) once per window that the drawing area reaches, with
// the window bound, scissored to the area and the program's target
// uniforms set; puts the VRAM surface's values back after.
void gl_hires_each_window(GLuint program, void (*draw)(void*), void* context);
// The 1x surface's rectangle (inclusive) copied into the windows, scaled up.
void gl_hires_refresh(int x0, int y0, int x1, int y1);
// Clears the VRAM rectangle (x, y, width, height) in every window it
// overlaps: colour to (r, g, b, 0), every stencil bit to 0. The draws still
// queued for the windows go in first.
void hires_window_clear_rect(int x, int y, int width, int height, float r, float g, float b);
// u_scale and u_shift of a drawing program for a target at `scale`.
void gl_program_scale_uniforms(GLuint program, int scale);

// Render-pass clipping (gl_render_pass.cpp): areas outside the pass's
// region saved before a VRAM transfer writes them.
struct GlPassSlot {
    GLuint colour = 0, colour_fbo = 0;  // RGBA8 at the VRAM scale
    GLuint words = 0, words_fbo = 0;    // R16UI at native size
    int x = 0, y = 0, w = 0, h = 0, scale = 0;
};
struct GlRenderPassState {
    GlPassSlot slots[64];
    int slots_used = 0;
    uint64_t saves = 0, refusals = 0;
};
extern GlRenderPassState grpass;
// 0: the write proceeds (inside the pass, saved, or no pass); 1: refused.
int gl_render_pass_clip(const char* label, int x, int y, int w, int h);
// Frees the save slots (the pass has restored them, or the surfaces go).
void gl_render_pass_release();

// GPU timer queries (gl_gpu_timing.cpp); every call does nothing unless armed.
void gl_gpu_timing_arm();
void gl_gpu_timing_release();
void gl_gpu_stamp_begin();
void gl_gpu_stamp_end();
void gl_gpu_count_batch();
void gl_gpu_count_primitive();
void gl_gpu_count_wide_draw();
void gl_gpu_present_begin();
// Ends the frame's elapsed-time query, when one runs, so that another timer
// may begin its own (the frame's GPU time is then not recorded).
void gl_gpu_timing_yield_query();
// After the swap: closes the frame's query and opens the next frame's.
void gl_gpu_frame_end(int wide);

// Present bookkeeping (gl_present.cpp): what the last present showed and
// the forced-present countdown; an unchanged frame skips its present.
struct GlPresentKey {
    int window_w = 0, window_h = 0, aspect_w = 0, aspect_h = 0;
    bool smooth = false, scanlines = false;
    float scanline_strength = 0;
    int scale = 0;
    bool operator==(const GlPresentKey&) const = default;
};
struct GlPresentBook {
    int last_kind = -1;  // 0 surface, 1 wide surface, 2 CPU picture, 3 blank, -1 none known
    int x = 0, y = 0, w = 0, h = 0;  // for a wide surface: its key, y, the wide width, height
    int place[6] = {};               // the picture's place on the screen (DisplayPicture's fields)
    GlPresentKey key;
    int settle = 0;
    uint64_t presents = 0, skips = 0;
};
extern GlPresentBook gbook;

// Presents through the render ring: record 31 carries a present of the VRAM
// surface, record 32 one of a native-wide surface, each with the host's
// overlay images. present_enqueue is false when the ring refused the record
// (the caller then presents directly); the executor replays a record with
// framegen_replay_present on the render thread.
constexpr int kRecordPresent = 31;
constexpr int kRecordPresentWide = 32;
struct DisplayGeometry;
bool present_enqueue(int type, int argc, const uint32_t* args, const DisplayGeometry* geometry = nullptr);
// A present record replayed on the render thread: _begin loads its header
// (overlay images, whether an unchanged picture may keep the window's
// image) as the present state, marks the replay as running and gives the
// record's arguments and display; false when the payload is too short.
// _end clears the mark.
bool gl_present_replay_begin(const uint8_t* payload, uint32_t payload_bytes, uint32_t args[8], uint32_t* argc,
                             DisplayGeometry* geometry);
void gl_present_replay_end();
// The widescreen present on the context-owning thread (record 32's).
int gl_present_wide_surface(int key, int y, int height, bool smooth, int aspect_w, int aspect_h);
uint64_t gl_presents_enqueued();
// The arguments of a present record (31: x, y, width, rows, smooth, aspect
// w, h; 32: key, y, height, smooth, aspect w, h).
// Where the surface present of a record (31) places its picture in a
// width x height window: the source rectangle relative to the display
// origin and the window rectangle (GL origin); false when it shows nothing.
bool gl_present_record_place(const uint8_t* payload, uint32_t payload_bytes, int width, int height, int src[4],
                             int dst[4]);
// The border image (bezel) around a picture at (vx, vy, vw, vh) of a
// width x height window, when one is configured.
void gl_present_border(int width, int height, int vx, int vy, int vw, int vh);
// A generated frame in the window, before its swap: present shots see it
// tagged as generated.
void gl_present_shot_generated(int width, int height);
bool gl_present_record_args(const uint8_t* payload, uint32_t payload_bytes, uint32_t args[8], uint32_t* argc);
// Forgets the last present; the next `settle` presents all draw.
void gl_present_forget(int settle);

// Surfaces (gl_context.cpp).
GLuint gl_texture_create(GLenum internal, int w, int h, GLenum format, GLenum type);
bool gl_surfaces_create();
void gl_surfaces_release();
// Grows a scratch texture (RGBA8) of *width x *height to hold at least
// want_w x want_h, each side to the larger of the two; the sizes are
// updated on success. Beyond the GPU's limit, or when the driver refuses,
// it keeps its size (and, with a texture attached, its framebuffer), says
// so once under `label` (*warned) and the caller falls back.
bool gl_scratch_texture_ensure(GLuint texture, int* width, int* height, int want_w, int want_h, const char* label,
                               bool* warned);
// The VRAM-to-VRAM copy scratch ("copy/stencil scratch") grown to w x h.
bool gl_copy_scratch_ensure(int w, int h);

// Synchronisation (gl_vram.cpp).
void gl_vram_note_upload(int x0, int y0, int x1, int y1);
void gl_vram_note_upload_wrapped(int x, int y, int w, int h);
void gl_vram_sync_textures();
// The console's CLUT cache for a textured draw about to be batched: a CLUT
// (position and depth) other than the cached one, or the first after
// GP0(01h) or a state load, is loaded from VRAM as it is now; the cached
// one keeps the colours it was loaded with, whatever VRAM holds since.
void gl_clut_cache_load(int clut_x, int clut_y, int depth);
void gl_vram_refresh_words();
void gl_readback_vram();
void gl_render_target_prepare();
void gl_vram_note_draw(int x0, int y0, int x1, int y1);
void gl_mark_tiles(int x0, int y0, int x1, int y1);
void gl_mask_stencil_rebuild();
void gl_apply_stencil_rule();
// The stencil rule of a batch gathered under its own mask bits.
void gl_apply_stencil_rule_for(int mask_set, int mask_check);
void gl_reset_change_tracking();

// Drawing (gl_draw.cpp).
// Every flush call site counts under its own id (the file and line of the
// call, taken where the default argument is evaluated) when the batch it
// flushes holds something.
constexpr int gl_flush_site(const char* file, int line) {
    uint32_t h = 2166136261u;
    for (const char* p = file; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
    return static_cast<int>(h % 2000u + 1u) * 10000 + line;
}
void gl_flush_untextured(int site = gl_flush_site(__builtin_FILE(), __builtin_LINE()));
void gl_flush_textured(int site = gl_flush_site(__builtin_FILE(), __builtin_LINE()));
// Batch diagnostics: textured flushes and their reasons (0 source, 1 blend,
// 2 set-mask, 3 filter, 4 wide class, 5 texture window, 6 full, 7 depth),
// and per flush site (table 0 textured, 1 untextured) how often it flushed.
struct GlBatchStats {
    uint64_t textured_flushes = 0;
    uint64_t reasons[8] = {};
    struct Site {
        int id = 0;
        uint64_t count = 0;
    } sites[2][128];
};
extern GlBatchStats gbatch;
void gl_set_blend_state(int blend);
void gl_clear_blend_state();
void gl_bind_vram_target(bool scissor_to_area);

// The direct table (gl_table.cpp).
extern const GpuBackendOps gl_direct_ops;
