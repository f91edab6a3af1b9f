// CHD images: the header, the hunk map, the metadata chain and every hunk
// codec, through the disc image loader and its sector reads.
#include "fuzz/discs/disc_walk.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    walk_disc(kxfuzz::write_input("disc.chd", data, size));
    return 0;
}
