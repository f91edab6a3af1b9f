// MDEC throughput: macroblocks per second decoded to 24-bit output, on a
// frame of 300 macroblocks (320x240) with movie-like sparse coefficients.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gpu/mdec.h"

namespace {

// Times MDEC decoding by writing to its registers directly. The scale and quantisation tables are
// sent once, two halfwords per word, and one fixed-seed run-length stream is packed before timing
// starts. Each timed pass issues a decode command, feeds that stream and reads the pixels back,
// relying on the tables already loaded.
void send(const std::vector<uint16_t>& h)
{
    for (size_t i = 0; i < h.size(); i += 2)
        mdec_write(0x20, uint32_t(h[i]) | uint32_t(i + 1 < h.size() ? h[i + 1] : 0xFE00) << 16);
}

void setup_tables()
{
    mdec_write(0x24, 0x80000000);
    mdec_write(0x20, 0x60000000);
    std::vector<uint16_t> u(64);
    // Row f = 0 has the extra factor sqrt(0.5), giving 23170. The largest entry, 32768 *
    // cos(pi/16), is about 32138, so every value fits int16_t.
    for (int f = 0; f < 8; ++f)
        for (int p = 0; p < 8; ++p)
            u[f * 8 + p] = uint16_t(int16_t(std::lround(32768.0 * (f ? 1.0 : std::sqrt(0.5)) *
                                                        std::cos((2 * p + 1) * f * M_PI / 16.0))));
    send(u);
    mdec_write(0x20, 0x40000001);
    std::vector<uint16_t> q(64);
    for (int i = 0; i < 64; ++i) q[i] = uint16_t((8 + i) | (9 + i) << 8);
    send(q);
}

std::vector<uint16_t> make_stream(int macroblocks)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> val(-60, 60), run(0, 4), count(4, 16);
    std::vector<uint16_t> s;
    for (int b = 0; b < macroblocks * 6; ++b) {
        s.push_back(uint16_t(2 << 10 | (val(rng) & 0x3FF)));
        int k = 0;
        for (int n = count(rng); n > 0; --n) {
            const int r = run(rng);
            // A block ends at position 63: with k = 60 and r = 3 the next coefficient would land
            // on 64, so the block stops early but still gets its end marker.
            if (k + r + 1 > 63) break;
            k += r + 1;
            s.push_back(uint16_t(r << 10 | (val(rng) & 0x3FF)));
        }
        s.push_back(0xFE00);
    }
    if (s.size() % 2) s.push_back(0xFE00);
    return s;
}

void BM_MdecDecode24(benchmark::State& state)
{
    setup_tables();
    const int macroblocks = 300;
    const std::vector<uint16_t> stream = make_stream(macroblocks);
    std::vector<uint32_t> words;
    for (size_t i = 0; i < stream.size(); i += 2) words.push_back(stream[i] | uint32_t(stream[i + 1]) << 16);
    // A macroblock is 16 x 16 pixels of 3 bytes, 768 bytes, so 300 of them fill 57,600 words.
    std::vector<uint32_t> out(macroblocks * 768 / 4);
    for (auto _ : state) {
        mdec_write(0x20, 0x30000000u | uint32_t(words.size()));
        mdec_dma_write_block(words.data(), uint32_t(words.size()));
        benchmark::DoNotOptimize(mdec_dma_read_block(out.data(), uint32_t(out.size())));
    }
    state.SetItemsProcessed(state.iterations() * macroblocks);
    state.counters["macroblocks_per_second"] =
        benchmark::Counter(double(state.iterations()) * macroblocks, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MdecDecode24)->Unit(benchmark::kMicrosecond);

}  // namespace
