// HD replacement textures on the GPU: the cache of replacement textures
// that the HD-texture subsystem composes for a sampled texture page, the
// lookup a textured triangle makes while HD texture mode is on, and the
// direct side of the HD-tracking and HD-upload operations of the backend
// tables. Only the thread that owns the GL context touches the cache; the
// entry points callable from the emulation thread borrow it first.
#pragma once

#include <cstdint>

#include "render_gl/gl/context/gl_api.h"

inline constexpr int kGlHdEntries = 4096;
inline constexpr int kGlHdIndexSlots = 8192;

// What a textured triangle samples in place of its VRAM texels: texture 0
// draws the native texels. source = texture-page origin u, v and the native
// extent the whole texture covers; mode 1..5 as the textured program reads it.
struct GlHdBinding {
    GLuint texture = 0;
    float source[4] = {0, 0, 0, 0};
    int mode = 0;
};

// The replacement for one textured triangle: texpage word, CLUT position,
// the texel clamp rectangle {u min, v min, u max, v max}, the packed texture
// window and whether the draw blends. Flushes the batches before it evicts
// a texture they may still sample.
GlHdBinding gl_hd_lookup(uint16_t texpage, int clut_x, int clut_y, const int* bounds, uint32_t texture_window,
                         int blend);

// The texel clamp rectangle of a triangle: the extremes of its texture
// coordinates (the whole 0..255 on an axis that spans past one page), each
// axis narrowed by one texel on the side it grows toward when it varies
// along one screen axis only, so a sprite never samples past its last
// drawn pixel. Perspective-weighted triangles keep the extremes.
void gl_hd_triangle_bounds(const int* xs, const int* ys, const int* us, const int* vs, bool perspective, int* out);

// The bytes a replacement missing from the cache would take as a texture,
// or 0 when it cannot be one: no pixels, a zero size or extent, rows other
// than 4 x width bytes, a side over the GPU's texture size limit, or more
// than the whole budget. Player packs decide these sizes.
struct HdComposeResult;
uint64_t gl_hd_record_bytes(const HdComposeResult& r, int max_size, uint64_t budget);

// A new texture bound on `unit` (which stays active) with these filters,
// clamped at its edges; pending GL errors are cleared first so the caller's
// upload check sees its own.
GLuint gl_hd_new_texture(GLenum unit, GLint min_filter, GLint mag_filter);

// Deletes every cached replacement texture.
void clear_hd_texture_cache();
// 1 with the uploaded texture's size when {key, second key} is cached.
int hd_texture_cache_size(uint64_t key, uint64_t second_key, uint32_t* width, uint32_t* height);
// The same question as the compose path asks it.
int gl_hd_texture_resident(uint64_t identity, uint64_t generation, uint32_t* width, uint32_t* height);
// The context is going: forget the textures without deleting them.
void gl_hd_forget_textures();

// The byte budget (PSX_HD_GL_CACHE_MIB, 64..16384 MiB, default 2048 MiB),
// read once per context; gl_hd_budget_from_env reads it afresh.
uint64_t gl_hd_budget_bytes();
uint64_t gl_hd_budget_from_env();

struct GlHdCacheStats {
    int live = 0;
    uint64_t bytes = 0, budget = 0, uses = 0;
};
GlHdCacheStats gl_hd_cache_stats();

// Direct side of ring record 40: kind 1 upload note, 2 upload begin, 3 copy
// (a, b the source corner), 4 copy end, anything else a write note.
void gl_hd_tracking_event(int kind, int x, int y, int w, int h, int a, int b);
// The HD-upload flag (enqueuing table slot 43): on while a CPU-to-VRAM
// transfer is in progress. A switch of HD texture mode on, asked for while
// it is set, waits until it clears.
void gl_hd_upload(int active);
bool gl_hd_upload_active();
// A backend init ends any transfer: clears the flag and the deferred
// switch-on, which the caller applies after the init when this returns true.
bool gl_hd_upload_reset();
// Set by set_hd_texture_mode when it defers a switch-on.
void gl_hd_defer_mode_on();
// Installs the renderer's calls into the HD-texture session.
void gl_hd_install_session_hooks();
