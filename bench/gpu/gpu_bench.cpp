// Software renderer throughput: a 320x240 frame of 2000 textured, blended,
// gouraud-modulated triangles sent through GP0, undithered (argument 0) and
// dithered (1), reported as pixels per second; and the frames of the
// GPU-heavy guest program of bench/modules (a clear, then gouraud triangles
// and scaled, blended, 15-bit textured quads) drawn without the guest.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/swr/swr.h"

namespace {

uint32_t xy(int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); }

void setup_gpu()
{
    gpu_backend_select(0);
    swr_set_scale(1);
    gpu_reset(1);
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u}) gpu_gp0_write(w);
    // 8-bit 64x64 texture at page 10 and a palette at (0, 480).
    gpu_gp0_write(0xA0000000);
    gpu_gp0_write(xy(640, 0));
    gpu_gp0_write(xy(32, 64));
    for (int i = 0; i < 32 * 64 / 2; ++i) gpu_gp0_write(0x40302010u + uint32_t(i) * 0x01010101u);
    gpu_gp0_write(0xA0000000);
    gpu_gp0_write(xy(0, 480));
    gpu_gp0_write(xy(256, 1));
    for (int i = 0; i < 128; ++i) gpu_gp0_write(0x80008000u | uint32_t(i * 0x00210021u) | 0x00010001u);
}

std::vector<uint32_t> make_frame(int triangles)
{
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> px(0, 319), py(0, 239), d(-24, 24), uv(0, 63), col(0, 0xFFFFFF);
    std::vector<uint32_t> words;
    const uint32_t clut = 0 | 480u << 6, page = 10 | 1u << 7 | 1u << 5;
    for (int i = 0; i < triangles; ++i) {
        const int x = px(rng), y = py(rng);
        words.push_back(0x36000000u | uint32_t(col(rng)));  // shaded, textured, semi-transparent
        words.push_back(xy(x, y));
        words.push_back(uint32_t(uv(rng) | uv(rng) << 8) | clut << 16);
        words.push_back(uint32_t(col(rng)));
        words.push_back(xy(x + d(rng), y + d(rng)));
        words.push_back(uint32_t(uv(rng) | uv(rng) << 8) | page << 16);
        words.push_back(uint32_t(col(rng)));
        words.push_back(xy(x + d(rng), y + d(rng)));
        words.push_back(uint32_t(uv(rng) | uv(rng) << 8));
    }
    return words;
}

// Pixels the frame covers, counted per triangle (overdraw included).
int64_t covered_pixels(const std::vector<uint32_t>& frame)
{
    int64_t total = 0;
    for (size_t i = 0; i < frame.size(); i += 9) {
        swr_set_blend(0, 0);
        swr_fill(0, 0, 1024, 300, 0);
        int xs[3], ys[3];
        for (int k = 0; k < 3; ++k) {
            xs[k] = int32_t(frame[i + 1 + 3 * k] << 21) >> 21;
            ys[k] = int32_t(frame[i + 1 + 3 * k] << 5) >> 21;
        }
        swr_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], 0x7FFF);
        const uint16_t* v = gpu_vram();
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) total += v[y * 1024 + x] != 0;
    }
    return total;
}

void BM_TexturedBlendedFrame(benchmark::State& state)
{
    setup_gpu();
    const std::vector<uint32_t> frame = make_frame(2000);
    const int64_t pixels = covered_pixels(frame);
    setup_gpu();
    gpu_gp0_write(0xE1000000u | uint32_t(state.range(0)) << 9);
    for (auto _ : state) {
        for (uint32_t w : frame) gpu_gp0_write(w);
        benchmark::DoNotOptimize(gpu_vram()[0]);
    }
    state.SetItemsProcessed(state.iterations() * pixels);
    state.counters["pixels_per_frame"] = double(pixels);
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TexturedBlendedFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The guest program's 64x64 15-bit texture at (512, 0).
void upload_guest_texture()
{
    gpu_gp0_write(0xA0000000);
    gpu_gp0_write(xy(512, 0));
    gpu_gp0_write(xy(64, 64));
    for (uint32_t i = 0; i < 64 * 64 / 2; ++i) gpu_gp0_write((i * 0x00210421u) | 0x80008000u);
}

// The GPU-heavy guest program's drawing, word for word, with its seed
// carried from frame to frame; one iteration is one frame. The argument is
// the rasteriser's vector level (swr_set_wide_vectors: 1 the widest the CPU
// has, 2 AVX2's registers alone, 0 128-bit vectors), so a CPU with AVX-512
// also times the loops a CPU without it runs.
void BM_GuestHeavyFrame(benchmark::State& state)
{
    setup_gpu();
    swr_set_wide_vectors(int(state.range(0)));
    upload_guest_texture();
    uint32_t seed = 12345, f = 0;
    for (auto _ : state) {
        for (uint32_t w : {0x02000000u | (f++ * 4u & 0xFF) << 16, xy(0, 0), xy(320, 240)}) gpu_gp0_write(w);
        for (int n = 0; n < 240; ++n) {
            seed = seed * 1103515245u + 12345u;
            const int x = int((seed >> 8) % 280), y = int((seed >> 20) % 200);
            if (n & 1) {
                for (uint32_t w : {0x30000000u | (seed & 0xFFFFFF), xy(x, y), seed >> 8 & 0xFFFFFF, xy(x + 48, y + 8),
                                   ~seed & 0xFFFFFF, xy(x + 16, y + 40)})
                    gpu_gp0_write(w);
            } else {
                for (uint32_t w : {0x2E808080u, xy(x, y), 0u, xy(x + 40, y), (8u | 1u << 5 | 2u << 7) << 16 | 63u,
                                   xy(x, y + 40), 63u << 8, xy(x + 40, y + 40), 63u << 8 | 63u})
                    gpu_gp0_write(w);
            }
        }
        benchmark::DoNotOptimize(gpu_vram()[0]);
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    swr_set_wide_vectors(1);
}
BENCHMARK(BM_GuestHeavyFrame)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond);

// The opaque gouraud triangles of the GPU-heavy frame alone (120 a frame,
// rows of 1 to 45 pixels), undithered (second argument 0) and dithered
// (1), on the vector level of the first argument as BM_GuestHeavyFrame.
void BM_GouraudFrame(benchmark::State& state)
{
    setup_gpu();
    swr_set_wide_vectors(int(state.range(0)));
    gpu_gp0_write(0xE1000000u | uint32_t(state.range(1)) << 9);
    uint32_t seed = 12345, f = 0;
    for (auto _ : state) {
        for (uint32_t w : {0x02000000u | (f++ * 4u & 0xFF) << 16, xy(0, 0), xy(320, 240)}) gpu_gp0_write(w);
        for (int n = 0; n < 120; ++n) {
            seed = seed * 1103515245u + 12345u;
            const int x = int((seed >> 8) % 280), y = int((seed >> 20) % 200);
            for (uint32_t w : {0x30000000u | (seed & 0xFFFFFF), xy(x, y), seed >> 8 & 0xFFFFFF, xy(x + 48, y + 8),
                               ~seed & 0xFFFFFF, xy(x + 16, y + 40)})
                gpu_gp0_write(w);
        }
        benchmark::DoNotOptimize(gpu_vram()[0]);
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    gpu_gp0_write(0xE1000000u);
    swr_set_wide_vectors(1);
}
BENCHMARK(BM_GouraudFrame)->Args({1, 0})->Args({2, 0})->Args({0, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

// The blended, scaled, 15-bit textured quads of the GPU-heavy frame alone,
// each the argument's pixels a side, over a cleared frame: at 16 and 40
// pixels the rows are short and each row's setup and short last group
// weigh as much as its pixels; at 160 the pixels are most of the time.
void BM_TexturedQuadSizes(benchmark::State& state)
{
    setup_gpu();
    upload_guest_texture();
    const int side = int(state.range(0));
    for (auto _ : state) {
        for (uint32_t w : {0x02000000u, xy(0, 0), xy(320, 240)}) gpu_gp0_write(w);
        uint32_t seed = 12345;
        for (int n = 0; n < 120; ++n) {
            seed = seed * 1103515245u + 12345u;
            const int x = int((seed >> 8) % uint32_t(320 - side / 2)), y = int((seed >> 20) % uint32_t(240 - side / 2));
            for (uint32_t w : {0x2E808080u, xy(x, y), 0u, xy(x + side, y), (8u | 1u << 5 | 2u << 7) << 16 | 63u,
                               xy(x, y + side), 63u << 8, xy(x + side, y + side), 63u << 8 | 63u})
                gpu_gp0_write(w);
        }
        benchmark::DoNotOptimize(gpu_vram()[0]);
    }
    state.counters["pixels_per_second"] =
        benchmark::Counter(double(state.iterations()) * 120.0 * side * side, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TexturedQuadSizes)->Arg(16)->Arg(40)->Arg(160)->Unit(benchmark::kMicrosecond);

// The same frame with one colour at every corner of each primitive: the
// gouraud triangles and the quads, here shaded and textured, each in a
// colour of its own, dithered. The argument is swr_set_uniform_shading: 0
// steps the colour planes as for any shaded triangle, 1 draws them flat.
void BM_UniformShadedFrame(benchmark::State& state)
{
    setup_gpu();
    swr_set_uniform_shading(int(state.range(0)));
    gpu_gp0_write(0xE1000000u | 1u << 9);
    upload_guest_texture();
    uint32_t seed = 12345, f = 0;
    for (auto _ : state) {
        for (uint32_t w : {0x02000000u | (f++ * 4u & 0xFF) << 16, xy(0, 0), xy(320, 240)}) gpu_gp0_write(w);
        for (int n = 0; n < 240; ++n) {
            seed = seed * 1103515245u + 12345u;
            const int x = int((seed >> 8) % 280), y = int((seed >> 20) % 200);
            const uint32_t c = seed >> 8 & 0xFFFFFF;
            if (n & 1) {
                for (uint32_t w : {0x30000000u | c, xy(x, y), c, xy(x + 48, y + 8), c, xy(x + 16, y + 40)})
                    gpu_gp0_write(w);
            } else {
                for (uint32_t w : {0x3E000000u | c, xy(x, y), 0u, c, xy(x + 40, y),
                                   (8u | 1u << 5 | 2u << 7) << 16 | 63u, c, xy(x, y + 40), 63u << 8, c,
                                   xy(x + 40, y + 40), 63u << 8 | 63u})
                    gpu_gp0_write(w);
            }
        }
        benchmark::DoNotOptimize(gpu_vram()[0]);
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    swr_set_uniform_shading(1);
}
BENCHMARK(BM_UniformShadedFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The gouraud triangles of the GPU-heavy frame semi-transparent, in the
// blend mode of the first argument, with the mask bit set: the loops merge
// each pixel with the one behind it. With a second argument of 1, flat
// triangles in their place.
void BM_BlendedFrame(benchmark::State& state)
{
    setup_gpu();
    gpu_gp0_write(0xE1000000u | uint32_t(state.range(0)) << 5);
    gpu_gp0_write(0xE6000001u);
    uint32_t seed = 12345, f = 0;
    for (auto _ : state) {
        for (uint32_t w : {0x02000000u | (f++ * 4u & 0xFF) << 16, xy(0, 0), xy(320, 240)}) gpu_gp0_write(w);
        for (int n = 0; n < 240; ++n) {
            seed = seed * 1103515245u + 12345u;
            const int x = int((seed >> 8) % 280), y = int((seed >> 20) % 200);
            if (state.range(1))
                for (uint32_t w : {0x22000000u | (seed & 0xFFFFFF), xy(x, y), xy(x + 48, y + 8), xy(x + 16, y + 40)})
                    gpu_gp0_write(w);
            else
                for (uint32_t w : {0x32000000u | (seed & 0xFFFFFF), xy(x, y), seed >> 8 & 0xFFFFFF,
                                   xy(x + 48, y + 8), ~seed & 0xFFFFFF, xy(x + 16, y + 40)})
                    gpu_gp0_write(w);
        }
        benchmark::DoNotOptimize(gpu_vram()[0]);
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    gpu_gp0_write(0xE6000000u);
}
BENCHMARK(BM_BlendedFrame)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMicrosecond);

// A screen fade: a semi-transparent gouraud quad over the whole 320x240
// frame, four times a frame, in the blend mode of the argument. Its two
// triangles are too large for the 16-bit colour rows.
void BM_FadeFrame(benchmark::State& state)
{
    setup_gpu();
    gpu_gp0_write(0xE1000000u | uint32_t(state.range(0)) << 5);
    uint32_t f = 0;
    for (auto _ : state) {
        for (uint32_t w : {0x02000000u | (f++ * 4u & 0xFF) << 16, xy(0, 0), xy(320, 240)}) gpu_gp0_write(w);
        for (uint32_t n = 0; n < 4; ++n)
            for (uint32_t w : {0x3A000000u | n * 0x102030u, xy(0, 0), 0x405060u, xy(320, 0), 0x708090u, xy(0, 240),
                               0xA0B0C0u + n, xy(320, 240)})
                gpu_gp0_write(w);
        benchmark::DoNotOptimize(gpu_vram()[0]);
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    gpu_gp0_write(0xE1000000u);
}
BENCHMARK(BM_FadeFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
