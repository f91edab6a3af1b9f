// parse_toml_text on a game.toml-like file whose one array of hex strings
// sits on a single line, at several lengths: the reported time per entry
// (items per second) stays flat when the reading grows linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "config/shared/toml_text.h"
#include "config/shared/toml_parse.h"

namespace {

std::string one_line_array(int64_t entries) {
    std::string text = "[game]\nname = \"bench\"\nsites = [";
    char item[16];
    for (int64_t i = 0; i < entries; ++i) {
        std::snprintf(item, sizeof item, "%s\"0x%08X\"", i ? ", " : "", static_cast<unsigned>(0x80010000 + i * 4));
        text += item;
    }
    return text + "]\n";
}

void BM_OneLineArray(benchmark::State& state) {
    const std::string text = one_line_array(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(parse_toml_text(text, "game.toml"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OneLineArray)->RangeMultiplier(4)->Range(1000, 64000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
