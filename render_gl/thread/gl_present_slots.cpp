// Slot images of the present thread and the window swap.
//
// While the present thread is active the present path draws each finished
// frame into the current slot's framebuffer (window-sized, on the main
// context), fences it and queues the slot; the present thread, on a context
// that shares textures with the main one, waits for that fence on the GPU,
// blits the slot's texture to the window through its own framebuffer
// (framebuffers are not shared between contexts) and swaps. Its own fence
// comes back with the slot, and the drawing side waits for it on the GPU
// before drawing into that slot again.
#include "render_gl/thread/gl_present_slots.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/thread/present_thread.h"
#include "render_gl/thread/render_thread.h"

namespace {

constexpr int kSlots = 4;

struct Slot {
    GLuint fbo = 0, texture = 0, depth = 0;
    int w = 0, h = 0;
    uint32_t generation = 0;  // raised when the texture is replaced
    uint64_t rebuilds = 0;
};

struct Presenter {
    // Written by the set-up and shutdown on the thread that holds the main
    // context, while neither the render thread nor the present thread runs.
    bool active = false;
    SDL_GLContext shared = nullptr;
    GLenum format = GL_RGBA8;
    // The swap interval the present thread applies to its own swaps: asked
    // for by any thread, applied at its next present.
    std::atomic<int> swap_interval{0};
    std::atomic<uint32_t> interval_generation{0};
    uint32_t interval_applied_generation = 0;
    // Drawing side (main context).
    Slot slots[kSlots];
    // Present thread side (shared context).
    GLuint read_fbo[kSlots] = {};
    uint32_t read_generation[kSlots] = {};
} pr;

// The present timing histogram: whole milliseconds between swaps, 0..63.
struct SwapTiming {
    int decided = -1;  // -1 undecided, 0 off, 1 on
    uint64_t last_ns = 0;
    std::atomic<uint64_t> buckets[64] = {};
} swaps;

bool routing() { return pr.active; }

void build_slot(Slot& s, int w, int h) {
    GLint texture = 0, renderbuffer = 0;
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    gl.GetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
    if (s.texture != 0) gl.DeleteTextures(1, &s.texture);
    if (s.depth != 0) gl.DeleteRenderbuffers(1, &s.depth);
    const GLenum format = pr.format == GL_RGBA8 ? GL_RGBA : GL_RGB;
    s.texture = gl_texture_create(pr.format, w, h, format, GL_UNSIGNED_BYTE);
    gl.GenRenderbuffers(1, &s.depth);
    gl.BindRenderbuffer(GL_RENDERBUFFER, s.depth);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    if (s.fbo == 0) gl.GenFramebuffers(1, &s.fbo);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, s.fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.texture, 0);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s.depth);
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        std::fprintf(stderr, "kestrelix: present thread: slot FBO incomplete\n");
    s.w = w;
    s.h = h;
    s.generation++;
    s.rebuilds++;
    gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    gl.BindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbuffer));
}

// ---- present thread callbacks (shared context) ----

int32_t cb_acquire(void*, int32_t on) {
    if (on != 0) {
        if (SDL_GL_MakeCurrent(glc.window, pr.shared) != 0) {
            std::printf("kestrelix: present thread: cannot take the shared context (%s)\n", SDL_GetError());
            return 0;
        }
        pr.interval_applied_generation = pr.interval_generation.load() - 1;  // applied at the first present
        return 1;
    }
    for (int i = 0; i < kSlots; ++i)
        if (pr.read_fbo[i] != 0) {
            gl.DeleteFramebuffers(1, &pr.read_fbo[i]);
            pr.read_fbo[i] = 0;
            pr.read_generation[i] = 0;
        }
    gl.Finish();
    SDL_GL_MakeCurrent(glc.window, nullptr);
    return 1;
}

uint64_t cb_present(void*, int32_t slot, uint64_t sync) {
    if (const uint32_t g = pr.interval_generation.load(); g != pr.interval_applied_generation) {
        const int interval = pr.swap_interval.load();
        // Adaptive vsync refused: plain vsync.
        if (SDL_GL_SetSwapInterval(interval) != 0 && interval == -1) SDL_GL_SetSwapInterval(1);
        pr.interval_applied_generation = g;
    }
    if (sync != 0) {
        auto fence = reinterpret_cast<GLsync>(static_cast<uintptr_t>(sync));
        gl.WaitSync(fence, 0, GL_TIMEOUT_IGNORED);
        gl.DeleteSync(fence);
    }
    // The slot's size and texture were written before it was queued (the
    // queue's mutex orders them before this read).
    const Slot& s = pr.slots[slot];
    if (pr.read_fbo[slot] == 0) gl.GenFramebuffers(1, &pr.read_fbo[slot]);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, pr.read_fbo[slot]);
    if (pr.read_generation[slot] != s.generation) {
        gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.texture, 0);
        pr.read_generation[slot] = s.generation;
    }
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(glc.window, &w, &h);
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, 0);
    gl.Disable(GL_SCISSOR_TEST);
    if (w == s.w && h == s.h) {
        gl.BlitFramebuffer(0, 0, s.w, s.h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        gl.Viewport(0, 0, w, h);
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        gl.BlitFramebuffer(0, 0, s.w, s.h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    GLsync done = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    present_swap_window();
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(done));
}

void cb_release(void*, uint64_t value) {
    if (value != 0) gl.DeleteSync(reinterpret_cast<GLsync>(static_cast<uintptr_t>(value)));
}

void destroy_shared() {
    SDL_GL_DeleteContext(pr.shared);
    pr.shared = nullptr;
    SDL_GL_MakeCurrent(glc.window, glc.context);
}

}  // namespace

void gl_bind_window(unsigned target) { gl.BindFramebufferDriver(target, routing() ? present_slot_fbo() : 0); }

void gl_read_window() {
    const GLuint fbo = routing() ? present_slot_fbo() : 0;
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, fbo);
    gl.ReadBuffer(fbo != 0 ? GL_COLOR_ATTACHMENT0 : GL_BACK);
}

uint32_t present_slot_fbo() {
    int slot = present_thread_current_slot();
    if (slot < 0 || slot >= kSlots) slot = 0;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(glc.window, &w, &h);
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    Slot& s = pr.slots[slot];
    if (s.fbo == 0 || s.w != w || s.h != h) build_slot(s, w, h);
    return s.fbo;
}

void present_swap_window() {
    SDL_GL_SwapWindow(glc.window);
    if (swaps.decided < 0) {
        const char* v = std::getenv("PSX_PRESENT_TIMING");
        swaps.decided = v != nullptr && v[0] == '1' ? 1 : 0;
    }
    if (swaps.decided == 1) {
        const uint64_t now = gl_monotonic_ns();
        if (swaps.last_ns != 0) {
            const uint64_t ms = (now - swaps.last_ns) / 1000000;
            swaps.buckets[ms > 63 ? 63 : ms].fetch_add(1, std::memory_order_relaxed);
        }
        swaps.last_ns = now;
    }
}

void present_swap() {
    if (!routing()) {
        present_swap_window();
        return;
    }
    present_slot_fbo();
    GLsync fence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl.Flush();
    uint64_t value = 0;
    present_thread_submit(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(fence)), &value, nullptr);
    if (value != 0) {
        auto last = reinterpret_cast<GLsync>(static_cast<uintptr_t>(value));
        gl.WaitSync(last, 0, GL_TIMEOUT_IGNORED);
        gl.DeleteSync(last);
    }
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
}

void gl_present_thread_start_if_wanted() {
    if (present_thread_wanted() == 0 || pr.active || glc.window == nullptr || glc.context == nullptr) return;
    if (!gl.FenceSync || !gl.WaitSync || !gl.DeleteSync) {
        std::printf("kestrelix: present thread: no sync objects; swaps stay on the render thread\n");
        return;
    }
    // The slots take alpha only when the window's back buffer has it (or
    // that cannot be told).
    pr.format = GL_RGBA8;
    using AttachmentQuery = void (*)(GLenum, GLenum, GLenum, GLint*);
    if (auto query = reinterpret_cast<AttachmentQuery>(SDL_GL_GetProcAddress("glGetFramebufferAttachmentParameteriv"))) {
        while (gl.GetError() != GL_NO_ERROR) {
        }
        GLint alpha = 0;
        gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
        query(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
        if (gl.GetError() == GL_NO_ERROR && alpha <= 0) pr.format = GL_RGB8;
    }
    present_thread_swap_interval(SDL_GL_GetSwapInterval());
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    pr.shared = SDL_GL_CreateContext(glc.window);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (pr.shared == nullptr) {
        std::printf("kestrelix: present thread: shared context failed (%s); swaps stay on the render thread\n",
                    SDL_GetError());
        SDL_GL_MakeCurrent(glc.window, glc.context);
        return;
    }
    // Creation made the new context current here; the present thread takes it.
    SDL_GL_MakeCurrent(glc.window, nullptr);
    SDL_GL_MakeCurrent(glc.window, glc.context);
    for (Slot& s : pr.slots) s = Slot{};
    for (int i = 0; i < kSlots; ++i) pr.read_fbo[i] = 0, pr.read_generation[i] = 0;
    const PresentThreadConfig config{present_thread_slots_wanted(), 0, cb_acquire, cb_present, cb_release, nullptr};
    if (present_thread_start(&config) == 1) {
        pr.active = true;
        std::printf("kestrelix: present thread on (%d slots)\n", config.slot_count);
        return;
    }
    std::printf("kestrelix: present thread: start failed; swaps stay on the render thread\n");
    destroy_shared();
}

void gl_present_thread_shutdown() {
    if (!pr.active) return;
    gl.Flush();
    present_thread_stop();
    pr.active = false;
    for (Slot& s : pr.slots) {
        if (s.fbo != 0) {
            gl.DeleteFramebuffers(1, &s.fbo);
            if (s.depth != 0) gl.DeleteRenderbuffers(1, &s.depth);
            if (s.texture != 0) gl.DeleteTextures(1, &s.texture);
        }
        s = Slot{};
    }
    destroy_shared();
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
}

int32_t present_thread_active() { return pr.active ? 1 : 0; }

void present_thread_swap_interval(int interval) {
    pr.swap_interval.store(interval);
    pr.interval_generation.fetch_add(1);
}

uint64_t present_slot_rebuilds(int slot) { return slot >= 0 && slot < kSlots ? pr.slots[slot].rebuilds : 0; }

int present_timing_json(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    size_t used = 0;
    auto put = [&](const char* fmt, auto... v) {
        const int n = std::snprintf(buffer + used, size - used, fmt, v...);
        if (n < 0 || used + static_cast<size_t>(n) >= size) {
            buffer[used] = 0;  // the piece that did not fit is left out whole
            return false;
        }
        used += static_cast<size_t>(n);
        return true;
    };
    buffer[0] = 0;
    if (!put("\"measured\":%d,\"gap_ms\":[", swaps.decided == 1 ? 1 : 0)) return static_cast<int>(used);
    for (int i = 0; i < 64; ++i)
        if (!put("%s%llu", i == 0 ? "" : ",", static_cast<unsigned long long>(swaps.buckets[i].load())))
            return static_cast<int>(used);
    put("]");
    return static_cast<int>(used);
}
