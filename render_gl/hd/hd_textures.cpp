// HD replacement textures on the GPU: a cache of GL textures keyed by the
// two words the compose path names each replacement with, found through a
// hashed index with a linear scan behind it, filled on demand and emptied
// least recently used first under a byte budget.
#include "render_gl/hd/hd_textures.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gpu/neighbours.h"
#include "hdtex/session/compose.h"
#include "hdtex/session/renderer.h"
#include "hdtex/session/session.h"
#include "hdtex/session/vram_notes.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/draw/gl_internal.h"

namespace {

// Keeps HD replacements as GL textures and tells each textured triangle what to sample.
// gl_hd_lookup takes a composed result, looks its identity and generation up with find, and on a
// miss goes through gl_hd_record_bytes, make_room and upload; a refusal at any step leaves texture
// 0, so the native texels are drawn. All of them share cache, whose clock stamps an entry on
// upload and on every hit, which is how make_room knows the oldest. A smaller part forwards VRAM
// tracking events to the HD session and carries out a deferred mode switch once a transfer ends.
struct Entry {
    uint64_t key = 0, second = 0, stamp = 0;
    GLuint texture = 0;  // 0: free
    uint64_t bytes = 0;
    uint32_t width = 0, height = 0;
};

// An index slot holds the entry number plus one, so zeroed memory means no hint. bytes is the sum
// over the live entries and has to move with uploads and evictions. clock is not reset by a clear,
// so a non-zero value means that some texture was once held.
struct Cache {
    Entry entries[kGlHdEntries];
    int16_t index[kGlHdIndexSlots] = {};
    uint64_t clock = 0;
    uint64_t bytes = 0;
    uint64_t budget = 0;  // 0 until first use
    GLint max_size = -1;  // the GPU's texture size limit, asked once per context
} cache;

bool upload_active = false;
bool mode_on_pending = false;

// The shift keeps the top 13 bits of the product, 0..8191, which matches kGlHdIndexSlots; a new
// slot count needs a new shift.
int slot_of(uint64_t key, uint64_t second) {
    return static_cast<int>(((second * 0x9E3779B97F4A7C15ull) ^ key) * 0xD6E8FEB86659FD93ull >> 51);
}

// The index is only a hint. Colliding pairs overwrite each other's slot and an eviction leaves its
// slot behind, so a hinted entry counts only when it is live and both words match. Otherwise the
// scan decides and repairs the slot.
int find(uint64_t key, uint64_t second) {
    const int slot = slot_of(key, second);
    const int hint = cache.index[slot] - 1;
    if (hint >= 0) {
        const Entry& e = cache.entries[hint];
        if (e.texture != 0 && e.key == key && e.second == second) return hint;
    }
    for (int i = 0; i < kGlHdEntries; ++i) {
        const Entry& e = cache.entries[i];
        if (e.texture != 0 && e.key == key && e.second == second) {
            cache.index[slot] = static_cast<int16_t>(i + 1);
            return i;
        }
    }
    return -1;
}

// The GPU's texture size limit (lowered by PSX_GL_MAX_DIM as the surfaces are).
GLint gpu_texture_limit() {
    // -1 means not asked yet, while 0 is a stored answer that makes gl_hd_record_bytes refuse
    // everything. The setting can only lower the limit: 16384 from the driver with gpu_max_dim
    // 4096 gives 4096.
    if (cache.max_size < 0) {
        GLint v = 0;
        gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        if (glc.gpu_max_dim > 0 && glc.gpu_max_dim < v) v = glc.gpu_max_dim;
        cache.max_size = v > 0 ? v : 0;
    }
    return cache.max_size;
}

// The cap of 16 ends the loop even if the context reports an error on every call.
void drain_gl_errors() {
    for (int i = 0; i < 16 && gl.GetError() != GL_NO_ERROR; ++i) {
    }
}

// Leaves cache.bytes and the index alone. make_room subtracts the entry's size beforehand, because
// the reset wipes it.
void free_entry(Entry& e) {
    if (e.texture != 0 && glc.context != nullptr) gl.DeleteTextures(1, &e.texture);
    e = Entry{};
}

// The entry a new texture of `bytes` goes into, evicting least recently
// used ones (the lowest number on a tie) until it fits; -1 when nothing is
// left to evict.
int make_room(uint64_t bytes) {
    int free_slot = -1;
    for (int i = 0; i < kGlHdEntries && free_slot < 0; ++i)
        if (cache.entries[i].texture == 0) free_slot = i;
    // The loop serves two needs, a free entry and room in the budget. With a budget of 64 MiB, 60
    // held and 8 wanted, it evicts until at most 56 remain. gl_hd_record_bytes has already refused
    // anything larger than the whole budget, so an emptied cache has room.
    while (free_slot < 0 || cache.bytes + bytes > cache.budget) {
        int oldest = -1;
        for (int i = 0; i < kGlHdEntries; ++i) {
            const Entry& e = cache.entries[i];
            if (e.texture != 0 && (oldest < 0 || e.stamp < cache.entries[oldest].stamp)) oldest = i;
        }
        if (oldest < 0) return -1;
        // Queued triangles may sample the texture: draw them first.
        gl_flush_untextured();
        gl_flush_textured();
        gl_flush_wide_queue();
        hdtex_count_gl_texture(1);
        cache.bytes -= cache.entries[oldest].bytes;
        free_entry(cache.entries[oldest]);
        if (free_slot < 0) free_slot = oldest;
    }
    return free_slot;
}

}  // namespace

// upload uses this on unit 2 with mipmaps, the texture banks on unit 0 with nearest filtering. The
// texture stays bound, so the caller unbinds it and, after another unit than 0, makes unit 0
// active again.
GLuint gl_hd_new_texture(GLenum unit, GLint min_filter, GLint mag_filter) {
    drain_gl_errors();
    GLuint texture = 0;
    gl.GenTextures(1, &texture);
    gl.ActiveTexture(unit);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

namespace {

// Uploads the replacement into entry `slot`; false (entry left free) on a GL error.
bool upload(int slot, const HdComposeResult& r, uint64_t bytes) {
    Entry& e = cache.entries[slot];
    GLuint texture = gl_hd_new_texture(GL_TEXTURE2, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
    if (glc.anisotropic > 1) {
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, glc.anisotropic);
        drain_gl_errors();  // a driver without anisotropic filtering still takes the texture
    }
    // Row length 0 means tightly packed rows, which holds because gl_hd_record_bytes accepts only
    // rows of 4 x width bytes. A value left by another upload would skew the image.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(r.width), static_cast<GLsizei>(r.height), 0,
                  GL_RGBA, GL_UNSIGNED_BYTE, r.pixels);
    gl.GenerateMipmap(GL_TEXTURE_2D);
    // One check covers the image and its mipmaps, as older errors were drained before; running out
    // of memory for the texture also shows up here.
    const bool failed = gl.GetError() != GL_NO_ERROR;
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.ActiveTexture(GL_TEXTURE0);
    if (failed) {
        gl.DeleteTextures(1, &texture);
        drain_gl_errors();
        e = Entry{};
        return false;
    }
    e.key = r.identity;
    e.second = r.generation;
    e.stamp = ++cache.clock;
    e.texture = texture;
    e.bytes = bytes;
    e.width = r.width;
    e.height = r.height;
    cache.bytes += bytes;
    // This may displace another pair's hint; find still reaches that pair through its scan.
    cache.index[slot_of(r.identity, r.generation)] = static_cast<int16_t>(slot + 1);
    hdtex_count_gl_texture(0);
    return true;
}


void set_mode_hook(int on) { set_hd_texture_mode(on); }

const HdRendererCalls session_calls{set_mode_hook, clear_hd_texture_cache, gl_hd_texture_resident,
                                    gl_borrow_for_caller};

// Linked in with the renderer, so the session reaches it from the start.
const bool hooks_installed = (gl_hd_install_session_hooks(), true);

}  // namespace

void gl_hd_install_session_hooks() { hdtex_set_renderer(&session_calls); }

// Runs before make_room, so a refused size evicts nothing. The products are 64-bit and cannot
// wrap: 1024 x 512 with 4096 bytes a row gives 2097152.
uint64_t gl_hd_record_bytes(const HdComposeResult& r, int max_size, uint64_t budget) {
    if (r.pixels == nullptr || r.width == 0 || r.height == 0 || r.extent_u == 0 || r.extent_v == 0) return 0;
    if (static_cast<uint64_t>(r.row_bytes) != 4ull * r.width) return 0;
    if (max_size <= 0 || r.width > static_cast<uint32_t>(max_size) || r.height > static_cast<uint32_t>(max_size))
        return 0;
    const uint64_t bytes = static_cast<uint64_t>(r.height) * r.row_bytes;
    return bytes <= budget ? bytes : 0;
}

uint64_t gl_hd_budget_from_env() {
    const char* text = std::getenv("PSX_HD_GL_CACHE_MIB");
    if (text == nullptr) return 2048ull << 20;
    // strtoll reports overflow only through errno, so errno is cleared first. Out-of-range text
    // becomes 0 or 16384 by its sign, and text without a number parses as 0. The clamps raise 0 to
    // 64 MiB, so the result is never 0 and gl_hd_budget_bytes can use 0 as its unread mark.
    errno = 0;
    long long mib = std::strtoll(text, nullptr, 10);
    if (errno == ERANGE) mib = mib < 0 ? 0 : 16384;
    if (mib < 65) mib = 64;
    if (mib > 16384) mib = 16384;
    return static_cast<uint64_t>(mib) << 20;
}

uint64_t gl_hd_budget_bytes() {
    if (cache.budget == 0) cache.budget = gl_hd_budget_from_env();
    return cache.budget;
}

GlHdBinding gl_hd_lookup(uint16_t texpage, int clut_x, int clut_y, const int* bounds, uint32_t texture_window,
                         int blend) {
    GlHdBinding out;
    HdComposeResult r;
    if (hdtex_compose(texpage, clut_x, clut_y, bounds, texture_window, blend, &r, 1) != 1) return out;
    // Called for its effect: the code below reads cache.budget directly, and while that is still 0
    // every replacement would be refused.
    gl_hd_budget_bytes();
    if (r.kind >= 1 && r.kind <= 5) {
        int slot = find(r.identity, r.generation);
        if (slot >= 0) {
            cache.entries[slot].stamp = ++cache.clock;
        } else {
            const uint64_t bytes = gl_hd_record_bytes(r, gpu_texture_limit(), cache.budget);
            if (bytes != 0) {
                slot = make_room(bytes);
                if (slot >= 0 && !upload(slot, r, bytes)) slot = -1;
            }
        }
        // A hit has not passed gl_hd_record_bytes this time, so the extent is checked here as
        // well.
        if (slot >= 0 && r.extent_u > 0 && r.extent_v > 0) {
            hdtex_count_gl_bind();
            out.texture = cache.entries[slot].texture;
            out.source[0] = static_cast<float>(r.origin_u);
            out.source[1] = static_cast<float>(r.origin_v);
            out.source[2] = static_cast<float>(r.extent_u);
            out.source[3] = static_cast<float>(r.extent_v);
            out.mode = r.kind;
        }
    }
    // Released only now, because upload reads r.pixels.
    hdtex_compose_release(&r);
    return out;
}

void gl_hd_triangle_bounds(const int* xs, const int* ys, const int* us, const int* vs, bool perspective, int* out) {
    const int64_t area = int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) - int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
    for (int axis = 0; axis < 2; ++axis) {
        const int* t = axis == 0 ? us : vs;
        int lo = std::min({t[0], t[1], t[2]}), hi = std::max({t[0], t[1], t[2]});
        // Both ends must lie in the same 256-texel page. 256 and 300 do and become 0 and 44; 250
        // and 260 do not, so the axis opens to 0..255.
        if (((lo ^ hi) & ~0xFF) != 0) {
            lo = 0;
            hi = 255;
        } else {
            lo &= 255;
            hi &= 255;
        }
        if (!perspective && area != 0) {
            // The gradient's numerators over the screen axes; the sign of
            // the area turns them into the gradient's signs.
            const int64_t dt1 = t[1] - t[0], dt2 = t[2] - t[0];
            const int64_t nx = dt1 * (ys[2] - ys[0]) - dt2 * (ys[1] - ys[0]);
            const int64_t ny = dt2 * (xs[1] - xs[0]) - dt1 * (xs[2] - xs[0]);
            int s = 0;
            // Corners (0,0), (16,0), (0,16) with u 0, 16, 0 give area 256, nx 256 and ny 0: u
            // grows along x only, and 0..16 becomes 0..15. Mirrored u of 16, 0, 16 gives nx -256
            // and the range 1..16. With both numerators zero or both non-zero, s stays 0 and the
            // extremes stand.
            if (nx == 0 && ny != 0) s = ny > 0 ? 1 : -1;
            else if (ny == 0 && nx != 0) s = nx > 0 ? 1 : -1;
            // The true gradient is the numerator divided by the area, so the opposite winding
            // flips its sign; this trims the same side for both windings.
            if (area < 0) s = -s;
            if (s > 0 && hi > lo) --hi;
            else if (s < 0 && hi > lo) ++lo;
        }
        out[axis] = lo;
        out[axis + 2] = hi;
    }
}

// The order matters: borrow the context, draw what is queued while its textures still exist, then
// delete.
void clear_hd_texture_cache() {
    gl_borrow_for_caller("clear_hd_texture_cache");
    gl_flush_untextured();
    gl_flush_textured();
    gl_flush_wide_queue();
    // A cache that never held a texture is still all zero: walking its
    // entries would only make their pages resident.
    if (cache.clock != 0) {
        for (Entry& e : cache.entries) free_entry(e);
        std::memset(cache.index, 0, sizeof cache.index);
    }
    cache.bytes = 0;
}

// free_entry calls GL only while glc.context is set. The size limit belongs to the context, so it
// is asked again too.
void gl_hd_forget_textures() {
    for (Entry& e : cache.entries) free_entry(e);
    std::memset(cache.index, 0, sizeof cache.index);
    cache.bytes = 0;
    cache.max_size = -1;
    cache.budget = 0;  // read again for the next context
}

// A query leaves the stamp alone, so asking about a texture does not protect it from eviction.
// Either output may be null, and a miss writes neither.
int hd_texture_cache_size(uint64_t key, uint64_t second_key, uint32_t* width, uint32_t* height) {
    const int slot = find(key, second_key);
    if (slot < 0) return 0;
    if (width) *width = cache.entries[slot].width;
    if (height) *height = cache.entries[slot].height;
    return 1;
}

int gl_hd_texture_resident(uint64_t identity, uint64_t generation, uint32_t* width, uint32_t* height) {
    return hd_texture_cache_size(identity, generation, width, height);
}

GlHdCacheStats gl_hd_cache_stats() {
    GlHdCacheStats s;
    for (const Entry& e : cache.entries) s.live += e.texture != 0 ? 1 : 0;
    s.bytes = cache.bytes;
    s.budget = gl_hd_budget_bytes();
    s.uses = cache.clock;
    return s;
}

// x, y is the destination; hdtex_note_copy takes the source corner first, hence a, b in front.
void gl_hd_tracking_event(int kind, int x, int y, int w, int h, int a, int b) {
    switch (kind) {
    case 1: hdtex_note_upload(x, y, w, h, nullptr); break;
    case 2: hdtex_note_fill(x, y, w, h); break;
    case 3: hdtex_note_copy(a, b, x, y, w, h); break;
    case 4: hdtex_note_copy_end(); break;
    default: hdtex_note_write(x, y, w, h); break;
    }
}

void gl_hd_upload(int active) {
    upload_active = active != 0;
    if (!upload_active) {
        // The transfer flag is already down and the mark is cleared before the call, so the switch
        // no longer meets the condition that deferred it.
        if (mode_on_pending) {
            mode_on_pending = false;
            set_hd_texture_mode(1);
        }
        return;
    }
    // The transfer runs on this thread with the guest-side copy; the
    // borrow stays until threading is eligible again.
    if (gsync.hd_texture_mode && gl_threading_active() && gl_on_render_thread() == 0 && gl_context_borrowed() == 0)
        gl_borrow_for_caller("hd_upload");
}

bool gl_hd_upload_active() { return upload_active; }

// The mark is read before it is cleared. Unlike gl_hd_upload(0), this leaves applying the switch
// to the caller.
bool gl_hd_upload_reset() {
    const bool deferred = mode_on_pending;
    upload_active = false;
    mode_on_pending = false;
    return deferred;
}

void gl_hd_defer_mode_on() { mode_on_pending = true; }
