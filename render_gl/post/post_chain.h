// The post-processing chain: after a present has drawn its picture into the
// window viewport, up to four effects run over that viewport in a fixed
// order - bloom (slot 0), the user's post shader (1), FXAA (2) and FXAA
// high quality (3) - each a preset of passes (post_preset.h). Runs on the
// thread that holds the OpenGL context.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs the active effects over the window viewport (x, y, w, h; origin
// bottom left). capture_allowed 0 keeps the last mask and depth;
// real_frame 0 (a generated frame) skips the anti-aliasing slots and reuses
// passes marked for it.
void post_chain_run(int32_t capture_allowed, int32_t real_frame, int32_t x, int32_t y, int32_t w, int32_t h);
// The surface a present drew its picture from, for the effects that read
// the bloom-source mask or the view depth: the surface's framebuffer and
// colour texture, the shown rectangle in source units and the texture's size
// in those units. A framebuffer that is not a drawing surface leaves the
// source unusable. Recorded before each run and forgotten after it; nothing
// is recorded while no active effect reads either input.
void post_source_record(uint32_t fbo, uint32_t texture, float src_x, float src_y, float src_w, float src_h,
                        float tex_w, float tex_h);
// A second surface shown inside the band [margin, w + margin) of a picture
// wide_w units wide (the 4:3 centre of a native-wide frame).
void post_source_record_wide(uint32_t fbo, uint32_t texture, float x, float y, float w, float h, float tex_w,
                             float tex_h, float margin, float wide_w);
// Whether any effect is switched on: bloom strength above 0, a post shader
// set, or anti-aliasing mode 1 or 2.
bool post_chain_wanted();
// Loads an effect slot once; 1 when it is usable.
int32_t post_effect_load(int32_t slot);

// Settings (named entries: each borrows the context from the render thread).
// Anti-aliasing mode: 0 off, 1 FXAA, 2 FXAA high quality (other values 0).
void set_post_aa(int32_t mode);
int32_t post_aa_mode();
// Bloom strength (0 off; taken when 0..2) and threshold (taken when above
// 0); a value outside its range keeps the one in force.
void set_bloom(float strength, float threshold);
float bloom_strength();
float bloom_threshold();
// The user's post shader preset (empty or null: none). PSX_POST_SHADER, when
// set, owns the path for the whole run.
void post_shader(const char* path);
int32_t post_shader_active();
// Re-derives what the effects need of the draw path: switches the bloom
// generation of the geometry path and the bloom-source marking (returned:
// whether the bloom-source mask is needed), and whether view depth is.
int32_t post_bloom_apply();
bool post_depth_needed();
// The debug command's body: "path":..,"status":..,"uniforms":{..}. The
// length written, or 0 (empty buffer) when it does not fit.
int32_t post_shader_debug(char* buffer, size_t size);

struct PostChainCounters {
    uint64_t programs_built, bloom_runs, aa_runs, passes_reused, effect_runs;
};
void post_chain_counters(PostChainCounters* out);
// Frees every program and target (the context is going away or changes).
void post_chain_release();
