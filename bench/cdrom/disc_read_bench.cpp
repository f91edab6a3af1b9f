// Sequential raw sector reads (2352 bytes each) through disc_image_read_raw_sector,
// from a bin and from chdman-made CHDs of the same disc. A 1x drive needs 75
// sectors per second, a 2x drive 150.
//
// The disc: 9000 Mode 2 Form 1 sectors (two minutes) of mixed content with
// real EDC and parity, as a game's data track would be, made once per run in
// a temporary folder (chdman must be on the PATH).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdrom/image/reader/cd_ecc.h"
#include "cdrom/image/reader/disc_image.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kSectors = 9000;

struct Fixture {
    fs::path dir;
    bool ok = false;
    Fixture() {
        char tmpl[] = "/tmp/kxbench-cdrom-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        std::vector<uint8_t> bin(size_t(kSectors) * 2352, 0);
        uint32_t x = 12345;
        for (uint32_t lba = 0; lba < kSectors; ++lba) {
            uint8_t* s = &bin[size_t(lba) * 2352];
            std::memcpy(s, kCdSyncPattern, 12);
            const uint32_t t = lba + 150;
            s[12] = disc_bcd(t / 4500);
            s[13] = disc_bcd((t / 75) % 60);
            s[14] = disc_bcd(t % 75);
            s[15] = 2;
            s[18] = s[22] = 0x08;
            // A third noise, a third repeated text, a third zeros.
            for (int i = 0; i < 2048; ++i) {
                uint8_t v = 0;
                if (lba % 3 == 0) { x = x * 1664525u + 1013904223u; v = uint8_t(x >> 24); }
                else if (lba % 3 == 1) v = uint8_t("kestrelix disc bench "[i % 21]);
                s[24 + i] = v;
            }
            const uint32_t edc = cd_edc_compute(s + 16, 2056);
            for (int i = 0; i < 4; ++i) s[2072 + i] = uint8_t(edc >> (8 * i));
            cd_ecc_generate(s);
        }
        std::ofstream(dir / "bench.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
        std::ofstream(dir / "bench.cue") << "FILE \"bench.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        for (const char* codec : {"cdlz", "cdzl"}) {
            const std::string cmd = "chdman createcd -f -c " + std::string(codec) + " -i '" +
                                    (dir / "bench.cue").string() + "' -o '" + (dir / (std::string(codec) + ".chd")).string() +
                                    "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) return;
        }
        ok = true;
    }
    ~Fixture() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void read_sequential(benchmark::State& state, const char* name) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture could not be built (chdman missing?)");
        return;
    }
    DiscImage img;
    disc_image_init(&img);
    if (!disc_image_load(&img, (f.dir / name).string())) {
        state.SkipWithError("image does not load");
        return;
    }
    uint8_t sector[2352];
    uint32_t lba = 0;
    for (auto _ : state) {
        if (!disc_image_read_raw_sector(&img, lba, sector)) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(sector);
        lba = lba + 1 == kSectors ? 0 : lba + 1;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * 2352);
    state.counters["x_speed"] = benchmark::Counter(double(state.iterations()) / 75.0, benchmark::Counter::kIsRate);
    disc_image_destroy(&img);
}

void BM_SequentialRawReads_Bin(benchmark::State& state) { read_sequential(state, "bench.cue"); }
void BM_SequentialRawReads_ChdCdlz(benchmark::State& state) { read_sequential(state, "cdlz.chd"); }
void BM_SequentialRawReads_ChdCdzl(benchmark::State& state) { read_sequential(state, "cdzl.chd"); }

BENCHMARK(BM_SequentialRawReads_Bin);
BENCHMARK(BM_SequentialRawReads_ChdCdlz);
BENCHMARK(BM_SequentialRawReads_ChdCdzl);

}  // namespace

BENCHMARK_MAIN();
