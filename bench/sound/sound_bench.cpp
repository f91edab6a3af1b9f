// The SPU's render cost and the resampler's cost. Counters:
// "emulated_s_per_s" is emulated seconds of output rendered per wall second
// (the console needs 1); "output_s_per_s" is seconds of resampled device
// output produced per wall second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/time/clock.h"
#include "sound/output/resampler.h"
#include "sound/spu/spu.h"

namespace {

void reg_w(uint32_t off, uint16_t v) { spu_reg_write(0x1F801C00 + off, v); }

// 24 voices looping ADPCM at different pitches and envelopes, every voice
// into the reverb, noise on two voices, pitch modulation on four, reverb
// writes on.
void busy_spu() {
    sched_cycle_counter = 0;
    spu_init();
    reg_w(0x1AA, 0xC080 | (6 << 10) | (1 << 8));
    reg_w(0x180, 0x3FFF);
    reg_w(0x182, 0x3FFF);
    reg_w(0x184, 0x3000);
    reg_w(0x186, 0x3000);
    static const uint16_t room[32] = {
        0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6, 0x0333,
        0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
        0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000,
    };
    for (int r = 0; r < 32; r++) reg_w(0x1C0 + 2 * r, room[r]);
    reg_w(0x1A2, 0xFB28);
    // 64 blocks of a filtered, looping waveform at 0x1000.
    reg_w(0x1A6, 0x1000 / 8);
    for (int b = 0; b < 64; b++) {
        const uint8_t flags = b == 0 ? 0x04 : b == 63 ? 0x03 : 0x00;
        reg_w(0x1A8, static_cast<uint16_t>((0x11 + (b % 3) * 0x10 + (b & 3)) | flags << 8));
        for (int k = 0; k < 7; k++) reg_w(0x1A8, static_cast<uint16_t>(0x1F2E + 0x1111 * ((b + k) & 3)));
    }
    for (int v = 0; v < 24; v++) {
        const uint32_t base = 0x10u * v;
        reg_w(base + 0x0, 0x1000);
        reg_w(base + 0x2, static_cast<uint16_t>(v & 1 ? 0x1000 : 0xC07F));
        reg_w(base + 0x4, static_cast<uint16_t>(0x0800 + v * 0x180));
        reg_w(base + 0x6, 0x1000 / 8);
        reg_w(base + 0x8, static_cast<uint16_t>(0x0A0F | (v & 1) << 15));
        reg_w(base + 0xA, 0x0000);
    }
    reg_w(0x190, 0x0F00);   // PMON on voices 8-11
    reg_w(0x194, 0x0003);   // noise on voices 0-1
    reg_w(0x198, 0xFFFF);
    reg_w(0x19A, 0x00FF);
    reg_w(0x188, 0xFFFF);
    reg_w(0x18A, 0x00FF);
}

void BM_SpuRender24VoicesReverb(benchmark::State& state) {
    busy_spu();
    std::vector<int16_t> sink(2 * kSpuOutputRing);
    constexpr uint32_t kFrame = 735;   // one NTSC frame of samples
    uint64_t samples = 0;
    for (auto _ : state) {
        sched_cycle_counter += kFrame * 768ull;
        spu_render();
        spu_output_read(sink.data(), kSpuOutputRing);
        samples += kFrame;
    }
    state.counters["emulated_s_per_s"] =
        benchmark::Counter(static_cast<double>(samples) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpuRender24VoicesReverb)->Unit(benchmark::kMicrosecond);

void BM_ResamplerPull(benchmark::State& state) {
    AudioResamplerConfig c;
    audio_resampler_defaults(&c);
    c.input_rate = 44100;
    c.output_rate = 48000;
    c.target_ms = 70;
    AudioResampler r{};
    audio_resampler_init(&r, &c);
    std::vector<int16_t> in(2 * 1024), out(2 * 1024);
    for (int i = 0; i < 1024; i++) in[2 * i] = in[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(i * 0.07));
    // Keep the ring near its target: push what the pull consumes.
    for (int k = 0; k < 8; k++) audio_resampler_push(&r, in.data(), 1024);
    uint64_t frames = 0;
    for (auto _ : state) {
        audio_resampler_push(&r, in.data(), 941);
        audio_resampler_pull(&r, out.data(), 1024);
        frames += 1024;
    }
    state.counters["output_s_per_s"] =
        benchmark::Counter(static_cast<double>(frames) / 48000.0, benchmark::Counter::kIsRate);
    audio_resampler_destroy(&r);
}
BENCHMARK(BM_ResamplerPull)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
