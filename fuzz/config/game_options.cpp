// The game options: the declarations in game_options.toml and the saved
// "<game id>.options" values, the same input read as each.
#include <climits>
#include <cstdint>

#include "config/options/game_options_decl.h"
#include "config/options/game_options_store.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string decl = kxfuzz::write_input("game_options.toml", data, size);
    // Only this reader runs inside refusing; an exception from the calls on the saved values below
    // would end the run.
    kxfuzz::refusing([&] { load_game_options(decl); });

    const std::string saved = kxfuzz::write_input("GAME.options", data, size);
    static const uint32_t addrs[] = {0x800F0000, 0x800F0010, 0x800F0020};
    static const int sizes[] = {1, 2, 1};
    static const char* const names[] = {"volume", "speed mode", "caf\xC3\xA9"};
    static const int32_t mins[] = {0, -5, INT32_MIN};
    static const int32_t maxs[] = {10, 1000, INT32_MAX};
    // Entry i of the five arrays describes one option: entry 1 is two bytes at 0x800F0010, from -5
    // to 1000. The count 3 must match their length.
    load_game_options_file(saved.c_str(), addrs, sizes, names, mins, maxs, 3);
    game_options_lookup(0x800F0010, 0);
    char json[1024];
    // The callback answers 0 for every address, so no guest memory is needed.
    game_options_probe_json_from(json, sizeof json, [](uint32_t) -> uint8_t { return 0; });
    return 0;
}
