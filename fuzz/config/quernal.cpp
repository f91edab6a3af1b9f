// quernal's readers: its own TOML subset (game.toml's [game] and
// [prepare_disc] keys) and its cue sheet reader, on the same input.
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "tools/quernal/check/image_path.h"
#include "tools/quernal/input/toml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    quernal::tool_toml_parse(text);
    quernal::tool_toml_load(kxfuzz::write_input("game.toml", data, size));
    quernal::tool_parse_cue(text);
    quernal::tool_resolve_image(kxfuzz::write_input("disc.cue", data, size));
    return 0;
}
