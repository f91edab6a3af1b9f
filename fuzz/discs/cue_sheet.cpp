// Cue sheets: the input is the sheet; the track files it may name ("a.bin"
// raw, "b.iso" cooked, "c.wav") wait beside it.
#include <cstring>
#include <vector>

#include "fuzz/discs/disc_walk.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool files = [] {
        std::vector<uint8_t> raw(2352 * 40, 0);
        for (size_t s = 0; s < 40; ++s) {
            std::memset(&raw[s * 2352 + 1], 0xFF, 10);  // sync pattern
            raw[s * 2352 + 15] = 2;
        }
        kxfuzz::write_input("a.bin", raw.data(), raw.size());
        std::vector<uint8_t> cooked(2048 * 20, 0x5A);
        kxfuzz::write_input("b.iso", cooked.data(), cooked.size());
        kxfuzz::write_input("c.wav", cooked.data(), 44);
        return true;
    }();
    (void)files;
    walk_disc(kxfuzz::write_input("disc.cue", data, size));
    return 0;
}
