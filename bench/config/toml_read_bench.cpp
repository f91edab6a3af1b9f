// Reading TOML from outside at several sizes: the reported time per entry
// (items per second) stays flat when the reading grows linearly.
//   BM_OneLineArray      parse_toml_text, a game.toml-like file whose array
//                        of hex strings sits on a single line
//   BM_GameTomlSizes     parse_toml_text (the runtime's reader) and
//   BM_QuernalSizes      quernal's reader, on a game.toml whose
//                        [prepare_disc] known_sizes lists one size a line
//   BM_SettingsTables    load_user_settings on a settings.toml of that many
//                        tables
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/settings/settings.h"
#include "config/shared/toml_parse.h"
#include "config/shared/toml_text.h"
#include "tools/quernal/input/toml_reader.h"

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

std::string sizes_per_line(int64_t entries) {
    std::string text = "[game]\nid = \"SLUS-00001\"\nname = \"bench\"\n[prepare_disc]\nknown_sizes = [\n";
    for (int64_t i = 0; i < entries; ++i) text += std::to_string(734003200 + i * 2352) + ",\n";
    return text + "]\n";
}

void BM_OneLineArray(benchmark::State& state) {
    const std::string text = one_line_array(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(parse_toml_text(text, "game.toml"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OneLineArray)->RangeMultiplier(4)->Range(1000, 64000)->Unit(benchmark::kMillisecond);

void BM_GameTomlSizes(benchmark::State& state) {
    const std::string text = sizes_per_line(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(parse_toml_text(text, "game.toml"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GameTomlSizes)->RangeMultiplier(4)->Range(10000, 640000)->Arg(2000000)->Unit(benchmark::kMillisecond);

void BM_QuernalSizes(benchmark::State& state) {
    const std::string text = sizes_per_line(state.range(0));
    for (auto _ : state) {
        auto config = quernal::tool_toml_parse(text);
        if (!config || config->known_sizes.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("misread");
        benchmark::DoNotOptimize(config);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QuernalSizes)->RangeMultiplier(4)->Range(10000, 640000)->Arg(2000000)->Unit(benchmark::kMillisecond);

void BM_SettingsTables(benchmark::State& state) {
    char dir[] = "/tmp/kx_settings_bench_XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(dir) + "/settings.toml";
    {
        std::ofstream out(path);
        out << "[video]\nrenderer = \"software\"\n";
        for (int64_t i = 0; i < state.range(0); ++i) out << "[t" << i << "]\n";
    }
    for (auto _ : state) {
        const UserSettings s = load_user_settings(path);
        if (s.parse_failed) state.SkipWithError("settings.toml refused");
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::remove(path.c_str());
    ::rmdir(dir);
}
BENCHMARK(BM_SettingsTables)->Arg(10000)->Arg(40000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
