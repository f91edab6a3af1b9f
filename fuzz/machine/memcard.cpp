// Memory-card files: the slot loader (the 128 KiB image and the extra data
// kept after it), the file summary the launcher shows, and the card protocol
// over the serial port reading and writing that image, with the writes going
// through to the file in the scratch folder; then the slot is read back from
// the file as a reload does.
//
// Input: a little-endian 16-bit length n, n bytes the guest sends to the card
// on port 1 (a byte the card does not acknowledge ends the transfer, and the
// next byte starts a new one), then the card file itself.
#include <string>

#include "fuzz/fuzz_util.h"
#include "fuzz/machine/machine.h"
#include "input/memcard.h"
#include "tests/input/sio_fixture.h"

namespace {

constexpr size_t kScriptMax = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::machine();
    if (size < 2) return 0;
    size_t script = size_t(data[0]) | size_t(data[1]) << 8;
    if (script > kScriptMax || script > size - 2) script = size - 2 < kScriptMax ? size - 2 : kScriptMax;
    const uint8_t* bytes = data + 2;
    const std::string path = kxfuzz::write_input("card1.mcd", bytes + script, size - 2 - script);

    siotest::reset_port();
    const CardSlotSelection only_first[2] = {{path.c_str(), 1}, {nullptr, 0}};
    card_load_slots(nullptr, only_first);
    CardFileSummary summary;
    card_file_summary(path.c_str(), &summary);

    // Driven as the input tests drive the port.
    siotest::select();
    for (size_t i = 0; i < script; ++i) {
        if (!siotest::exchange(bytes[i]).ack) {
            siotest::deselect();
            siotest::select();
        }
    }
    siotest::deselect();

    static uint8_t out[kCardImageSize];
    card_copy_image(0, out);
    card_read_bytes(0, 0x1FF00, 0x200, out);
    card_flush_all();
    card_reload_slots();
    card_file_summary(path.c_str(), &summary);
    return 0;
}
