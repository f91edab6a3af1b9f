// game.toml: every table the reader knows, the runtime sections included.
#include "config/game/game_config.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = kxfuzz::write_input("game.toml", data, size);
    kxfuzz::refusing([&] { load_game_config(path); });
    return 0;
}
