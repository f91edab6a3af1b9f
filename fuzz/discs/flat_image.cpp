// Flat disc images and their ISO9660 tree: the input is the whole image,
// raw 2352-byte or cooked 2048-byte sectors (the reader tells them apart).
#include "fuzz/discs/disc_walk.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    walk_disc(kxfuzz::write_input("disc.bin", data, size));
    return 0;
}
