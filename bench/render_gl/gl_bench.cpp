// The OpenGL renderer's frame rate on a fixed scene: a 320x240 frame of 2000
// textured, semi-transparent, shaded triangles sent through GP0, at internal
// scales 1 and 4, beside the software renderer on the same frame; the same
// frames presented with the renderer on its render thread and directly
// (BM_Frames: scale, threaded, present, where present 2 hands the swaps to
// the present thread); and the render ring's throughput
// in records per second (no OpenGL); the present's cost with post-processing
// off, with FXAA and with bloom (BM_Present: scale, effect); one generated
// frame's cost against one real frame's (BM_FrameGeneration: scale, method
// 0 redraw or 1 reprojection); the draw path's cost with a texture pack on
// against off (BM_HdCompose: pack), 2000 triangles from one 4-bit texture at
// 4x, the pack replacing it with an image four times its size. Needs a
// display (run it under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1 for llvmpipe).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <stb/stb_image_write.h>

#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "hdtex/key/replacement_key.h"
#include "hdtex/session/session.h"
#include "host/startup/machine_hooks.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/hd/hd_textures.h"
#include "render_gl/post/post_chain.h"
#include "render_gl/present/present.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/present_thread.h"
#include "render_gl/thread/render_executor.h"
#include "render_gl/thread/render_thread.h"
#include "framegen/control/fg_control.h"
#include "render_gl/framegen/fg_gl.h"
#include "render_gl/framegen/fg_internal.h"
#include "render_gl/thread/gl_present_slots.h"
#include "tests/render_gl/framegen/fg_grid_scene.h"

namespace {

// The OpenGL renderer and the texture tracker plug into the GPU through the
// hooks the program registers first thing; the benchmark does the same.
const bool hooks_registered = (register_machine_hooks(), true);

uint32_t xy(int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); }

void gp0(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) gpu_gp0_write(w);
}

void prepare_vram() {
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u});
    // An 8-bit 64x64 texture at page 10 and a palette at (0, 480).
    std::vector<uint32_t> up = {0xA0000000, xy(640, 0), xy(32, 64)};
    for (int i = 0; i < 32 * 64 / 2; ++i) up.push_back(0x40302010u + uint32_t(i) * 0x01010101u);
    up.insert(up.end(), {0xA0000000, xy(0, 480), xy(256, 1)});
    for (int i = 0; i < 128; ++i) up.push_back(0x80008000u | uint32_t(i * 0x00210021u) | 0x00010001u);
    gp0(up);
}

std::vector<uint32_t> scene() {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> px(0, 319), py(0, 239), d(-24, 24), t(0, 63), c(0, 0xFFFFFF);
    const uint32_t clut = 480u << 6, page = 10 | 1u << 7 | 1u << 5;
    std::vector<uint32_t> w;
    for (int i = 0; i < 2000; ++i) {
        const int x = px(rng), y = py(rng);
        const uint32_t words[9] = {0x36000000u | uint32_t(c(rng)), xy(x, y), uint32_t(t(rng) | t(rng) << 8) | clut << 16,
                                   uint32_t(c(rng)), xy(x + d(rng), y + d(rng)), uint32_t(t(rng) | t(rng) << 8) | page << 16,
                                   uint32_t(c(rng)), xy(x + d(rng), y + d(rng)), uint32_t(t(rng) | t(rng) << 8)};
        w.insert(w.end(), words, words + 9);
    }
    return w;
}

SDL_Window* window = nullptr;

bool open_gl(int scale) {
    if (window == nullptr) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        present_gl_attributes();
        window = SDL_CreateWindow("kestrelix bench", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window == nullptr) return false;
    }
    gl_shutdown();
    gpu_backend_select(1);
    gpu_backend_set_scale(scale);
    return gl_create_context(window);
}

// The window's context at the benchmark's scale (its first argument), no
// swap interval, a reset GPU and the scene's texture in VRAM.
bool start_presenting(benchmark::State& state) {
    if (!open_gl(int(state.range(0)))) {
        state.SkipWithError("no OpenGL 3.3 context (run under a display)");
        return false;
    }
    set_swap_interval(0);
    gpu_reset(1);
    prepare_vram();
    return true;
}

void BM_Software(benchmark::State& state) {
    gl_shutdown();
    gpu_backend_select(0);
    gpu_reset(1);
    prepare_vram();
    const std::vector<uint32_t> frame = scene();
    for (auto _ : state) gp0(frame);
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OpenGL(benchmark::State& state) {
    if (!open_gl(int(state.range(0)))) {
        state.SkipWithError("no OpenGL 3.3 context (run under a display)");
        return;
    }
    gpu_reset(1);
    prepare_vram();
    const std::vector<uint32_t> frame = scene();
    for (auto _ : state) {
        gp0(frame);
        // The frame is done when the GPU has drawn it.
        gl_flush_untextured();
        gl_flush_textured();
        gl.Finish();
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Emulated frames per wall second: each frame is the scene sent through GP0,
// optionally presented (the host's present of the display area), then the
// VBlank hand-over. Threaded, the GP0 work of the emulation thread overlaps
// the render thread's OpenGL work, and the present is queued like a draw.
void BM_Frames(benchmark::State& state) {
    if (!start_presenting(state)) return;
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u});
    const bool threaded = state.range(1) != 0, present = state.range(2) != 0;
    if (!threaded && state.range(2) == 2) {
        state.SkipWithError("the present thread runs only beside the render thread");
        return;
    }
    present_thread_configure(state.range(2) == 2 ? 1 : 0, 3);
    if (threaded && gl_threading_setup(2) != 1) {
        state.SkipWithError("threaded mode did not start");
        return;
    }
    ineligible();
    const uint64_t stale_before = gl_render_stale_presents();
    const std::vector<uint32_t> frame = scene();
    DisplayGeometry g{};
    g.width = 320;
    g.visible_height = g.frame_height = 240;
    for (auto _ : state) {
        gp0(frame);
        if (present) gl_present_frame(&g, 240, 4, 3, false);
        ineligible();
    }
    // Everything queued is drawn before the clock stops.
    gl_borrow_for_caller("bench");
    gl_flush_untextured();
    gl_flush_textured();
    gl.Finish();
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    if (threaded) {
        RenderThreadStats st{};
        render_thread_stats(&st);
        state.counters["borrows"] = double(st.borrows);
        state.counters["stale_presents"] = double(gl_render_stale_presents() - stale_before);
    }
    gl_threading_teardown();
    present_thread_configure(0, 3);
}

// The present alone, with post-processing off (0), FXAA (1), FXAA high
// quality (2) and bloom at strength 1 (3): the scene is drawn once (after
// the effect is chosen, so that its additive triangles are marked as bloom
// sources), and every present draws it into the window again (nothing is
// skipped as unchanged) and swaps.
void BM_Present(benchmark::State& state) {
    if (!start_presenting(state)) return;
    const int effect = int(state.range(1));
    if (effect == 3)
        set_bloom(1.0f, -1.0f);
    else
        set_post_aa(effect);
    gp0(scene());
    DisplayGeometry g{};
    g.width = 320;
    g.visible_height = g.frame_height = 240;
    // The scene's drawing and the effect's first build stay out of the clock.
    gl_present_frame(&g, 240, 4, 3, false);
    gl.Finish();
    for (auto _ : state) {
        invalidate_present();
        gl_present_frame(&g, 240, 4, 3, false);
        gl.Finish();
    }
    set_post_aa(0);
    set_bloom(0.0f, -1.0f);
    PostChainCounters counters{};
    post_chain_counters(&counters);
    state.counters["bloom_runs"] = double(counters.bloom_runs);
    state.counters["presents_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A 64 x 32 4-bit texture at (640, 0) with its CLUT at (0, 480), and a pack
// in a temporary folder replacing it with a 256 x 128 image.
struct HdScene {
    std::vector<uint16_t> texels = std::vector<uint16_t>(16 * 32), clut = std::vector<uint16_t>(16);
    std::filesystem::path root;
    HdScene() {
        for (int i = 0; i < 16 * 32; ++i) texels[i] = uint16_t(0x1234 + 3 * (i % 16) + 7 * (i / 16));
        for (int i = 0; i < 16; ++i) clut[i] = uint16_t(0x8000 | (i * 2 + 1) | (31 - i) << 5 | ((i * 5) & 31) << 10);
        char pattern[] = "/tmp/kx-bench-hd-XXXXXX";
        root = mkdtemp(pattern);
        std::vector<uint16_t> vram(1024 * 512);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 16; ++x) vram[size_t(y) * 1024 + 640 + x] = texels[y * 16 + x];
        for (int i = 0; i < 16; ++i) vram[480 * 1024 + i] = clut[i];
        ReplacementKey k;
        k.texel_hash = hdtex_hash_vram_rect(vram.data(), vram.size(), 640, 0, 16, 32);
        k.palette_hash = hdtex_hash_halfwords(&vram[480 * 1024], 16);
        k.area_width = 16;
        k.area_height = 32;
        k.width = 64;
        k.height = 32;
        k.palette_max = 15;
        char name[kKeyTextSize];
        hdtex_format_key(k, name, sizeof name);
        std::vector<uint8_t> rgba(256 * 128 * 4);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7 + 3) | ((i & 3) == 3 ? 0xFF : 0);
        std::filesystem::create_directories(root / "replacements");
        stbi_write_png((root / "replacements" / (std::string(name) + ".png")).string().c_str(), 256, 128, 4,
                       rgba.data(), 256 * 4);
    }
    ~HdScene() { std::filesystem::remove_all(root); }
    void upload() const {
        std::vector<uint32_t> w = {0xA0000000u, xy(640, 0), xy(16, 32)};
        for (int i = 0; i < 16 * 32; i += 2) w.push_back(texels[i] | uint32_t(texels[i + 1]) << 16);
        w.insert(w.end(), {0xA0000000u, xy(0, 480), xy(16, 1)});
        for (int i = 0; i < 16; i += 2) w.push_back(clut[i] | uint32_t(clut[i + 1]) << 16);
        gp0(w);
    }
    // 2000 raw-textured triangles over the texture's whole area.
    static std::vector<uint32_t> frame() {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> px(0, 319), py(0, 239), d(-24, 24), u(0, 63), v(0, 31);
        const uint32_t clut = 480u << 6, page = 10u;
        std::vector<uint32_t> w;
        for (int i = 0; i < 2000; ++i) {
            const int x = px(rng), y = py(rng);
            const uint32_t words[7] = {0x25000000u, xy(x, y), uint32_t(u(rng) | v(rng) << 8) | clut << 16,
                                       xy(x + d(rng), y + d(rng)), uint32_t(u(rng) | v(rng) << 8) | page << 16,
                                       xy(x + d(rng), y + d(rng)), uint32_t(u(rng) | v(rng) << 8)};
            w.insert(w.end(), words, words + 7);
        }
        return w;
    }
};

void BM_HdCompose(benchmark::State& state) {
    if (!open_gl(4)) {
        state.SkipWithError("no OpenGL 3.3 context (run under a display)");
        return;
    }
    gpu_reset(1);
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u});
    static HdScene hd;
    const bool pack = state.range(0) != 0;
    char message[512] = "";
    if (hdtex_session_open(hd.root.string().c_str(), pack ? 1 : 0, 0, message, sizeof message) != 1) {
        state.SkipWithError(message);
        return;
    }
    hd.upload();
    const std::vector<uint32_t> frame = HdScene::frame();
    // The replacement decodes in the background: frames are drawn until the
    // GPU cache holds it, outside the clock.
    for (int i = 0; pack && i < 400 && gl_hd_cache_stats().live == 0; ++i) {
        gp0(frame);
        gl_flush_textured();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (pack && gl_hd_cache_stats().live == 0) {
        hdtex_session_close();
        state.SkipWithError("the replacement never reached the GPU cache");
        return;
    }
    const uint64_t applied_before = hdtex_session()->applied_draws;
    for (auto _ : state) {
        gp0(frame);
        gl_flush_untextured();
        gl_flush_textured();
        gl.Finish();
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["applied_draws"] = double(hdtex_session()->applied_draws - applied_before);
    hdtex_session_close();
}

// Frame generation: the cost of one generated frame against one real frame
// of the same scene (a turning 24 x 24 vertex grid, 1058 shaded triangles
// with their view samples), both ratio and times from one run. The real
// frame: its draws and the present of the display area with its swap. The
// generated frame: the camera solve and geometry warp of the last two
// recorded frames, the real picture copied under it, the replay of the
// recorded draws at their moved positions, the present of the generated
// target and the swap. Each is timed to glFinish.
void BM_FrameGeneration(benchmark::State& state) {
    if (!start_presenting(state)) return;
    if (gl_threading_setup(2) != 1) {
        state.SkipWithError("threaded mode did not start");
        return;
    }
    ineligible();
    const int method = int(state.range(1));
    frame_generation_method(method);
    frame_generation(1);
    ineligible();
    constexpr int kGrid = 24;
    DisplayGeometry g{};
    g.width = 320;
    g.visible_height = g.frame_height = 240;
    // Two recorded frames (each shown for two VBlanks) for the solve.
    for (int k = 0; k < 3; ++k) {
        const int by = (k & 1) ? 256 : 0;
        fg_grid_frame(k, by, kGrid);
        g.display_y = by;
        for (int v = 0; v < 2; ++v) {
            gl_present_frame(&g, 240, 4, 3, false);
            ineligible();
        }
    }
    render_ring_drain();
    gl_borrow_for_caller("bench");
    // Reprojection reads the newer real picture from its source copy, made
    // at each flip that starts a plan (none here: no display rate is set).
    if (method == 1) framegen_copy_source(fgr.newer);
    using clock = std::chrono::steady_clock;
    double real_s = 0, gen_s = 0;
    int k = 4;
    for (auto _ : state) {
        // The real frame, drawn directly into the spare buffer.
        const auto a = clock::now();
        fg_grid_frame(k, 0, kGrid);
        g.display_y = 0;
        invalidate_present();
        gl_present_frame(&g, 240, 4, 3, false);
        gl.Finish();
        const auto b = clock::now();
        if (framegen_debug_render(0.5, 1, 1) != 1 || (method == 1 && fgc.reprojected == 0)) {
            state.SkipWithError("no generated frame");
            break;
        }
        present_swap();
        gl.Finish();
        const auto c = clock::now();
        real_s += std::chrono::duration<double>(b - a).count();
        gen_s += std::chrono::duration<double>(c - b).count();
        k ^= 1;
    }
    const double n = double(state.iterations());
    state.counters["real_ms"] = n > 0 ? real_s * 1000.0 / n : 0;
    state.counters["generated_ms"] = n > 0 ? gen_s * 1000.0 / n : 0;
    state.counters["generated_per_real"] = real_s > 0 ? gen_s / real_s : 0;
    frame_generation(0);
    gl_threading_teardown();
}

void ring_execute(void*, const RenderRingRecordHeader*, const uint8_t*, uint64_t) {}
void ring_make_current(void*, int32_t) {}

// Records of a draw's size through the 32 MiB ring to a render thread that
// only reads them, a frame fence every 1000 records.
void BM_RenderRing(benchmark::State& state) {
    const RenderThreadConfig c{32ull << 20, 2, ring_execute, ring_make_current, nullptr, nullptr};
    if (render_thread_start(&c) != 1) {
        state.SkipWithError("render thread did not start");
        return;
    }
    uint64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            if (uint8_t* p = render_ring_reserve(11, 0, 60)) {
                std::memset(p, int(n), 60);
                render_ring_commit();
            }
            ++n;
        }
        render_ring_end_frame();
    }
    render_ring_drain();
    render_thread_stop();
    state.counters["records_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_RenderRing)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Frames)->ArgsProduct({{1, 4}, {0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Present)->ArgsProduct({{1, 4}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameGeneration)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Software)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenGL)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HdCompose)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
