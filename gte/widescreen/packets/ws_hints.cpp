// Packet hint tables: one open-addressed table per hint kind, keyed by the
// resolved link word address of the packet, four probes, two-frame life.
#include "gte/widescreen/packets/ws_hints.h"

#include <cstring>

#include "core/mem/regions.h"
#include "gpu/ports/gpu.h"
#include "gpu/ports/packet_tags.h"
#include "gte/widescreen/widescreen.h"

namespace {

// Stores facts about packets and hands them back for the packet being drawn. ws_hint_packet files
// a hint under the packet's resolved link word; ws_hint_for_packet rebuilds that key from the
// address of the first packet word, one word later. Both walk the same probe slots, so kSlots,
// kProbes and the home formula must stay common to them.
constexpr uint32_t kSlots = 1024;
constexpr uint32_t kProbes = 4;

struct Entry {
    uint32_t address, frame;
    uint8_t used;
    WsPacketHint hint;
};

struct Hints {
    Entry table[kWsHintKinds][kSlots];
    int32_t backdrop_flag;
};

Hints hints{};
int32_t edge_stretch = 0;

// Unsigned subtraction keeps the age right when the frame counter wraps: 1 - 0xFFFFFFFF is 2,
// still fresh.
bool fresh(uint32_t frame) { return ws_frame() - frame <= 2; }

uint32_t resolve(uint32_t address) { return bus_dma_address_resolve(address).offset; }

}  // namespace

bool ws_hint_packet(int kind, uint32_t address, int32_t value, double factor)
{
    // A link word at 0xFFFFFFFC would make address + 4 wrap to 0.
    if (kind < 0 || kind >= kWsHintKinds || (address & 3) != 0 || address >= 0xFFFFFFFCu) return false;
    uint32_t words[16], n = 0;
    if (!ws_read_packet(address + 4, words, &n)) return false;
    const uint32_t key = resolve(address);
    Entry* row = hints.table[kind];
    // The shift drops the alignment bits: key 0x1004 gives 1025 % 1024, slot 1.
    const uint32_t home = (key >> 2) % kSlots;
    Entry* slot = nullptr;
    for (uint32_t i = 0; i < kProbes && !slot; ++i) {
        Entry& e = row[(home + i) % kSlots];
        if (!e.used || e.address == key || !fresh(e.frame)) slot = &e;
    }
    if (!slot) slot = &row[home];  // four live hints of other packets: the first gives way
    *slot = Entry{key, ws_frame(), 1, WsPacketHint{value, factor, n, ws_packet_hash(words, n)}};
    // Stays set after the hints themselves expire, until ws_hints_reset.
    if (kind == kWsHintBackdropClass) hints.backdrop_flag = 1;
    return true;
}

bool ws_hint_for_packet(int kind, WsPacketHint* out)
{
    uint32_t src;
    if (kind < 0 || kind >= kWsHintKinds || !ws_packet_source(&src)) return false;
    const uint32_t key = resolve(src - 4);
    const Entry* row = hints.table[kind];
    const uint32_t home = (key >> 2) % kSlots;
    // Matching is by address and age; the stored length and hash go out with the hint.
    for (uint32_t i = 0; i < kProbes; ++i) {
        const Entry& e = row[(home + i) % kSlots];
        if (e.used && e.address == key && fresh(e.frame)) {
            if (out) *out = e.hint;
            return true;
        }
    }
    return false;
}

bool ws_hint_backdrop_flag() { return hints.backdrop_flag != 0; }

void ws_set_edge_stretch(int on) { edge_stretch = on != 0; }

bool ws_edge_stretch() { return edge_stretch != 0; }

void ws_hints_reset() { std::memset(&hints, 0, sizeof hints); }
