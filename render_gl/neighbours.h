// What the OpenGL renderer calls in other subsystems. Plain declarations;
// each owner provides the definition.
#pragma once

#include <cstdint>

// ---- host ----
uint64_t host_frame_counter();  // the count of host frames
// A new internal resolution (host codes; -2 display-sized) and supersample
// while the game runs: the renderer rebuilt at the new scale where it can,
// else a relaunch is needed. True when the new scale took effect.
bool apply_internal_scale_change(int32_t resolution, bool dynamic, int32_t supersample);
int host_fast_forward_active();
int host_fast_forward_toggle_mode();  // 1 when the fast-forward key toggles, 0 when held

// ---- gte ----
// The projection registers H, OFX and OFY as the guest last set them; 0 when
// unknown (the outputs are left alone).
int gte_projection_read(uint32_t* h, int32_t* ofx, int32_t* ofy);

// ---- gte: PGXP and widescreen ----
// Bloom-source generation of the geometry path; returns the generation word.
uint32_t pgxp_set_bloom_generation(int on);

// ---- framegen: render passes ----
// Set while a render pass (a local view or a stereo eye) re-draws a guest
// frame; its VRAM region is what the pass may write, and writes elsewhere
// may be saved for the pass to restore when save_allowed is set.
extern bool render_pass_active;
struct RenderPassRegion {
    int32_t x, y, w, h;
    int32_t save_allowed;
};
extern RenderPassRegion render_pass_region;
// Clips rect (x, y, w, h) to the VRAM size: 0 proceed (empty, inside the
// region or inside an area already saved), 1 save it first, 2 refuse (no
// saving allowed, or 64 areas saved). The 64th save takes the whole VRAM.
int32_t rpass_classify_write(int32_t px, int32_t py, int32_t pw, int32_t ph, int32_t vram_w, int32_t vram_h,
                             int32_t save_allowed, int32_t rect[4]);
// Copies the area's rows from the CPU VRAM (row_length pixels per row) and
// records it: its slot index, or -1 when 64 are held.
int32_t rpass_save_area(const uint16_t* vram, int32_t row_length, int32_t x, int32_t y, int32_t w, int32_t h);
// Forgets every saved area: the renderer has let go of the slots that held
// them, so the next save is slot 0 again.
void rpass_release_areas();
// Copies every saved area back into the CPU VRAM, the last saved first, and
// forgets them.
void rpass_restore_areas(uint16_t* vram, int32_t row_length);

// ---- modhost: texture banks ----
// A mod texture bank's 16-bit image (loading it on demand), null when none.
extern "C" const uint16_t* get_texture_bank_image(uint32_t id, uint32_t* width, uint32_t* height);
// Who drops renderer textures of freed banks.
void set_texture_bank_forget_hook(void (*hook)(uint32_t first, uint32_t count));
// True when a semi-transparent draw from the selected bank (mask test off,
// semi-transparency mode 0, 1 or 3; ~0u for blending off) may share a batch:
// the mods' bank-blend batching switch is on.
extern "C" bool texture_bank_sampling_applies(bool bank_selected, uint32_t mask_flag, uint32_t blend_mode);

// ---- state: the trusted netplay profile ----
bool title_profile_active();            // the title's profile governs the netplay session
bool title_profile_has_loading_plan();  // the registered profile carries a loading plan
