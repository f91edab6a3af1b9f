// In-memory throughput of quernal's digest kernels on one 1 MiB read
// buffer, with the x86 SHA extensions and with the portable SHA-1, so a
// regression in either path shows without a 700 MB file.
#include <benchmark/benchmark.h>

#include <vector>

#include "tools/quernal/check/digests.h"

using namespace quernal;

namespace {

std::vector<uint8_t> chunk()
{
    std::vector<uint8_t> v(1 << 20);
    uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 24);
    }
    return v;
}

void BM_Crc32(benchmark::State& state)
{
    auto buf = chunk();
    uint32_t crc = 0xFFFFFFFFu;
    for (auto _ : state)
        benchmark::DoNotOptimize(crc = tool_crc32_update(crc, buf.data(), buf.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_Crc32);

void BM_Md5(benchmark::State& state)
{
    auto buf = chunk();
    Md5Context m;
    tool_md5_init(m);
    for (auto _ : state)
        tool_md5_update(m, buf.data(), buf.size());
    benchmark::DoNotOptimize(m.h);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_Md5);

// Argument 1: force the portable SHA-1.
void BM_Sha1(benchmark::State& state)
{
    tool_sha1_force_portable(state.range(0) != 0);
    auto buf = chunk();
    Sha1Context s;
    tool_sha1_init(s);
    for (auto _ : state)
        tool_sha1_update(s, buf.data(), buf.size());
    benchmark::DoNotOptimize(s.h);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
    state.SetLabel(tool_sha1_engine() == Sha1Engine::ShaNi ? "sha-ni" : "portable");
    tool_sha1_force_portable(false);
}
BENCHMARK(BM_Sha1)->Arg(0)->Arg(1);

// What one read of the image costs: CRC-32, then MD5 and SHA-1 block by block.
void BM_AllThree(benchmark::State& state)
{
    tool_sha1_force_portable(state.range(0) != 0);
    auto buf = chunk();
    Md5Context m;
    Sha1Context s;
    tool_md5_init(m);
    tool_sha1_init(s);
    uint32_t crc = 0xFFFFFFFFu;
    for (auto _ : state) {
        crc = tool_crc32_update(crc, buf.data(), buf.size());
        md5_sha1_update(m, s, buf.data(), buf.size());
    }
    benchmark::DoNotOptimize(crc);
    benchmark::DoNotOptimize(m.h);
    benchmark::DoNotOptimize(s.h);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
    state.SetLabel(tool_sha1_engine() == Sha1Engine::ShaNi ? "sha-ni" : "portable");
    tool_sha1_force_portable(false);
}
BENCHMARK(BM_AllThree)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
