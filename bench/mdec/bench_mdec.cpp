// MDEC macroblocks decoded per second through the DMA entry points: channel 0
// feeds a frame's run-length stream, channel 1 drains the pixels. A 320x240
// movie at 30 fps is 300 macroblocks a frame, 9000 a second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/mdec/mdec.h"

namespace {

constexpr int kFrameMacroblocks = 300;  // 320 x 240

void upload_tables()
{
    mdec_write(0x24, 0x80000000u);
    mdec_write(0x20, 0x40000001u);
    for (int i = 0; i < 32; ++i) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b)
            w |= uint32_t(2 + ((i * 4 + b) % 64) / 3) << (8 * b);
        mdec_write(0x20, w);
    }
    // The cosine table games upload: 32768 c(f) cos((2p + 1) f pi / 16).
    const double pi = std::acos(-1.0);
    int16_t u[64];
    for (int f = 0; f < 8; ++f)
        for (int p = 0; p < 8; ++p)
            u[f * 8 + p] = int16_t(std::lround(32768.0 * (f ? 1.0 : std::sqrt(0.5)) * std::cos((2 * p + 1) * f * pi / 16)));
    mdec_write(0x20, 0x60000000u);
    for (int i = 0; i < 64; i += 2)
        mdec_write(0x20, uint16_t(u[i]) | uint32_t(uint16_t(u[i + 1])) << 16);
}

// One frame: the decode command, then blocks of a DC value and `ac` codes
// spread over the low frequencies, as a movie at moderate quality has.
std::vector<uint32_t> frame_words(int ac, bool depth24)
{
    uint32_t x = 0x12345678u;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    std::vector<uint16_t> s;
    for (int b = 0; b < kFrameMacroblocks * 6; ++b) {
        s.push_back(uint16_t(4 << 10 | ((next() >> 20) & 0x1FF)));
        for (int k = 0; k < ac; ++k) {
            const uint32_t r = next();
            s.push_back(uint16_t((r >> 31) << 10 | ((r >> 8) % 41 + 0x3EC) % 0x400));
        }
        s.push_back(0xFE00);
    }
    if (s.size() & 1)
        s.push_back(0xFE00);
    std::vector<uint32_t> w = {1u << 29 | (depth24 ? 2u : 3u) << 27 | uint32_t(s.size() / 2)};
    for (size_t i = 0; i < s.size(); i += 2)
        w.push_back(s[i] | uint32_t(s[i + 1]) << 16);
    return w;
}

void decode_frames(benchmark::State& state, int ac, bool depth24)
{
    upload_tables();
    const std::vector<uint32_t> words = frame_words(ac, depth24);
    std::vector<uint32_t> out(kFrameMacroblocks * 768 / 4);
    for (auto _ : state) {
        // The program writes the command word; the rest go in while the
        // decoder asks for them and come out while there are some, as
        // channels 0 and 1 move them.
        mdec_write(0x20, words[0]);
        uint32_t taken = 1, given = 0;
        for (;;) {
            const uint32_t in = mdec_dma_write_block(words.data() + taken, uint32_t(words.size()) - taken);
            taken += in;
            const uint32_t n = mdec_dma_read_block(out.data() + given, uint32_t(out.size()) - given);
            given += n;
            if (in + n == 0)
                break;
        }
        benchmark::DoNotOptimize(out.data());
        if (taken != words.size() || mdec_state.decode_macroblocks != kFrameMacroblocks || mdec_out_pending()) {
            state.SkipWithError("frame did not decode whole");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrameMacroblocks);
    state.counters["macroblocks/s"] =
        benchmark::Counter(double(state.iterations()) * kFrameMacroblocks, benchmark::Counter::kIsRate);
}

void BM_MdecDecode24(benchmark::State& state) { decode_frames(state, int(state.range(0)), true); }
void BM_MdecDecode15(benchmark::State& state) { decode_frames(state, int(state.range(0)), false); }

BENCHMARK(BM_MdecDecode24)->Arg(0)->Arg(8)->Arg(24);
BENCHMARK(BM_MdecDecode15)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
