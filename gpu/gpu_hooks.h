// What the layers above the machine may add to the GPU: the OpenGL renderer
// (with frame generation's view samples), the HD-texture tracker and the
// mods. Each is a table its owner registers at start-up (render_gl, hdtex,
// modhost: see docs/ARCHITECTURE.md); the GPU tests the table's pointer
// once per call site. With none registered the GPU behaves as it does with
// that feature off: the software renderer draws, nothing tracks VRAM, no
// mod sees a VBlank or tags a packet.
#pragma once

#include <cstdint>

struct GpuBackendOps;

// ---- the OpenGL renderer ----
struct GpuRendererHooks {
    // The OpenGL backend table (enqueuing or direct), or none when unavailable.
    const GpuBackendOps* (*ops_table)();
    // True while the renderer draws with precise depths (PGXP depth, seams,
    // perspective colour or bloom-source marking).
    bool (*precise_z_available)();
    // True when the renderer can keep retained texture banks for the session.
    bool (*retained_banks_ready)();
    // Makes a mod texture bank the texel source of textured draws (0 restores
    // VRAM); 0 when it cannot. The second reads the bank's CLUTs from live VRAM.
    int (*select_texture_bank)(uint32_t bank);
    int (*select_texture_bank_live_clut)(uint32_t bank);
    // Whether the primitive about to be drawn spans more than the GPU can
    // (counted by the renderer, in ring order, as a rescued triangle).
    void (*note_oversize_primitive)(int oversized);
    // True when the renderer accepts projective work: a textured triangle in
    // homogeneous coordinates, clipped and drawn by the renderer.
    bool (*projective_ready)();
    // A projected textured triangle: per vertex x, y, w (the screen position
    // is x / w, y / w), u, v, r, g, b (0..1); the texture page, CLUT, raw
    // flag, blend mode (-1 opaque) and whether the perspective weights are used.
    void (*projected_oversize)(const double vertices[24], int texpage, int clut_x, int clut_y, int raw, int blend,
                               int perspective);
    // Frame generation: true while it records guest frames; the GPU then
    // sends the view sample of each polygon before drawing it.
    bool (*wants_view_samples)();
    void (*push_view_sample)(const uint32_t ids[3], const int32_t positions[9], const int32_t scales[3],
                             const int32_t sx[3], const int32_t sy[3]);
};
extern const GpuRendererHooks* gpu_renderer_hooks;
void gpu_register_renderer_hooks(const GpuRendererHooks* hooks);

// ---- the HD-texture tracker ----
// Which palette entries a textured primitive can sample (u_min, v_min, u_max, v_max).
struct HdtexUvBox {
    int u_min, v_min, u_max, v_max;
};
struct GpuTextureHooks {
    // Gives the tracker the VRAM address and drops all tracking.
    void (*attach_vram)(uint16_t* vram);
    // True while replacement or dumping tracks VRAM activity.
    bool (*tracking_active)();
    // True while texture dumping records texture use.
    bool (*dump_active)();
    // A rectangle of VRAM was drawn, filled or poked.
    void (*note_write)(int x, int y, int w, int h);
    // A CPU-to-VRAM transfer is about to overwrite a rectangle.
    void (*note_fill)(int x, int y, int w, int h);
    // A CPU-to-VRAM upload finished.
    void (*note_upload)(int x, int y, int w, int h, const uint16_t* pixels);
    // A VRAM-to-VRAM copy begins / ended.
    void (*note_copy)(int sx, int sy, int dx, int dy, int w, int h);
    void (*note_copy_end)();
    void (*note_palette)(int texpage, int clut_x, int clut_y, HdtexUvBox box, uint32_t texture_window,
                         int semi_transparent);
};
extern const GpuTextureHooks* gpu_texture_hooks;
void gpu_register_texture_hooks(const GpuTextureHooks* hooks);

inline bool gpu_hdtex_tracking() { return gpu_texture_hooks && gpu_texture_hooks->tracking_active(); }
inline bool gpu_hdtex_dumping() { return gpu_texture_hooks && gpu_texture_hooks->dump_active(); }

// ---- the mods ----
struct GpuModHooks {
    // Runs every loaded mod's VBlank callback.
    void (*vblank)();
    // Tells the translation overlay about a rectangle written by a CPU-to-VRAM upload.
    void (*vram_upload)(int x, int y, int w, int h);
    // Texture bank of a mod-tagged shaded textured triangle packet, else 0.
    uint32_t (*packet_bank_tag)(uint32_t address, const uint32_t* packet, int length);
    // The tagged trailer after such a packet: three perspective factors and
    // the three vertices as floats; false when there is none.
    bool (*read_tagged_packet)(uint32_t address, float factors[3], float coordinates[6]);
};
extern const GpuModHooks* gpu_mod_hooks;
void gpu_register_mod_hooks(const GpuModHooks* hooks);

// ---- the debug server's diagnostics ----
struct GpuDebugHooks {
    // Records the reason, writes the reports and stops emulation; does not return.
    void (*fatal_halt)(const char* text);
    // Appends a guest event to the event ring (kind 10, detail 16: GPUSTAT poll hack).
    void (*event_record)(uint32_t kind, uint32_t detail, uint32_t aux);
    // Appends a GPU timeline event (1 vblank, 2 disp_start, 3 draw_area, 9 fill).
    uint64_t (*timeline_record)(uint32_t kind, uint32_t a, uint32_t b);
};
extern const GpuDebugHooks* gpu_debug_hooks;
void gpu_register_debug_hooks(const GpuDebugHooks* hooks);

// Stops on a fault the GPU cannot go on from: through the debug server's
// halt when it is there, else with "FATAL: <text>" on stderr and status 1.
[[noreturn]] void gpu_fatal_halt(const char* text);

inline void gpu_timeline_note(uint32_t kind, uint32_t a, uint32_t b)
{
    if (gpu_debug_hooks) gpu_debug_hooks->timeline_record(kind, a, b);
}
