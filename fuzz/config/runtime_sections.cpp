// The runtime sections of game.toml ([localization], [runtime], [video],
// [audio], [controller] and their neighbours) on their own, without the
// [game] table the whole-file reader checks first.
#include <filesystem>

#include <toml.hpp>

#include "config/runtime/runtime_options.h"
#include "config/shared/toml_text.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kxfuzz::refusing([&] {
        const toml::value root = parse_toml_text(text, "game.toml");
        GameRuntimeOptions options;
        load_runtime_video_audio_controller_sections(options, root, kxfuzz::scratch_dir());
    });
    return 0;
}
