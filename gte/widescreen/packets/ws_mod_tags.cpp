// The packet tags mods give through the mod services: a side or flag for a
// packet's link word, a signature of its words with a value, a textured
// rectangle left as drawn (ws_packets.cpp), and the flat-quad, side-quad and
// scale hints that the native-wide picture extension reads (ws_hints.cpp).
// Every tag names the link word of a DMA list node; the packet's words follow
// it. Tags made outside native-wide mode, for an address off the word grid or
// for words that are not the packet the tag expects are refused.
#include <cmath>

#include "core/mem/bus.h"
#include "core/mem/regions.h"
#include "gte/widescreen/packets/ws_hints.h"
#include "gte/widescreen/widescreen.h"

namespace {

// The link word lies in guest RAM (or the extra memory the bus maps).
bool link_word_mapped(uint32_t address)
{
    return (address & 0x1FFFFFFFu) + 4 <= bus_ram_size() || bus_extra_range_valid(address, 4);
}

}  // namespace

bool ws_mod_tag_packet(uint32_t address, uint32_t* words, uint32_t* count)
{
    return ws_mode() == kWsNativeWide && ws_aspect_wider() && (address & 3) == 0 && address < 0xFFFFFFFCu &&
           ws_read_packet(address + 4, words, count);
}

int ws_tag_packet_anchor(uint32_t address, int32_t anchor)
{
    if (!link_word_mapped(address)) return 0;
    ws_set_packet_side(address, anchor < 0 ? -1 : anchor > 0 ? 1 : 0);
    return 1;
}

int ws_tag_packet_flag(uint32_t address, uint32_t flag)
{
    if (!link_word_mapped(address)) return 0;
    ws_set_packet_flag(address, flag);
    return 1;
}

void ws_tag_packet_site(uint32_t address, int32_t value, int mode)
{
    if (ws_mode() != kWsNativeWide || (address & 3) != 0 || address >= 0xFFFFFFFCu) return;
    ws_tag_packet_values(address, value, mode != 0 ? 1 : 0, 0);
}

int ws_tag_flat_quad(uint32_t address)
{
    uint32_t words[16], n = 0;
    if (!ws_mod_tag_packet(address, words, &n) || n != 5) return 0;
    const uint32_t op = words[0] >> 24;
    if (op != 0x28 && op != 0x2A) return 0;
    return ws_hint_packet(kWsHintFullWidth, address, 1, 0.0) ? 1 : 0;
}

int ws_tag_quad_side(uint32_t address, uint32_t side)
{
    side &= 3;
    uint32_t words[16], n = 0;
    if (side == 0 || !ws_mod_tag_packet(address, words, &n)) return 0;
    const uint32_t op = words[0] >> 24;
    bool quad = n == 5 && op >= 0x28 && op <= 0x2B;
    if (n == 9 && op >= 0x2C && op <= 0x2F) {
        // A textured quad counts only when it stretches one texel (all four
        // texture coordinates equal), as a side panel does.
        const uint32_t uv = words[2] & 0xFFFF;
        quad = (words[4] & 0xFFFF) == uv && (words[6] & 0xFFFF) == uv && (words[8] & 0xFFFF) == uv;
    }
    if (!quad) return 0;
    const int32_t value = side == 1 ? -1 : side == 2 ? 1 : 0;
    return ws_hint_packet(kWsHintBackdropClass, address, value, 0.0) ? 1 : 0;
}

int ws_tag_quad_scale(uint32_t address, float scale)
{
    uint32_t words[16], n = 0;
    if (!std::isfinite(scale) || scale < 1.0f || scale > 64.0f || !ws_mod_tag_packet(address, words, &n)) return 0;
    const uint32_t op = words[0] >> 24;
    if (!(n == 5 && (op == 0x28 || op == 0x2A)) && !(n == 8 && (op == 0x38 || op == 0x3A))) return 0;
    return ws_hint_packet(kWsHintQuadScale, address, 0, double(scale)) ? 1 : 0;
}
