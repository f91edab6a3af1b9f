// Packet hints and the edge-stretch switch of the native-wide picture
// extension. Hints are per-packet facts that mods (through the mod services)
// or the game's configuration give about the packets of the current frames,
// read by the GPU core's widescreen stages. Each hint is keyed by the packet's link word in guest memory (the
// address a display list names it by) and lives for two frames.
#pragma once

#include <cstdint>

enum WsHintKind : int {
    kWsHintBackdropClass = 0,  // value < 0 left piece, 0 both, > 0 right piece
    kWsHintFullWidth,          // a flat bar or side panel that reaches across the picture
    kWsHintQuadScale,          // factor about the picture centre
    kWsHintTilePeriod,         // a textured rectangle repeating every value columns
    kWsHintFramebufferCopy,    // a textured rectangle copying a displayed buffer
    kWsHintMarginClear,        // a textured rectangle whose rows clear the margins
    kWsHintKinds
};

struct WsPacketHint {
    int32_t value;
    double factor;
    uint32_t length;  // packet words when the hint was given (0: not read)
    uint64_t hash;    // ws_packet_hash of those words
};

// Records a hint for the packet whose link word is at `address`. The
// packet's words are read from guest memory now, so that a hint only ever
// applies to the packet it was given for. False when the address is not a
// readable packet.
bool ws_hint_packet(int kind, uint32_t address, int32_t value, double factor);
// The hint of the packet being drawn (known source address, at most two
// frames old); false when none.
bool ws_hint_for_packet(int kind, WsPacketHint* out);
// Set once any backdrop-class hint was given; cleared by ws_hints_reset.
bool ws_hint_backdrop_flag();
// The edge-stretch switch of the game configuration (off at power-on).
void ws_set_edge_stretch(int on);
bool ws_edge_stretch();
// Drops every hint and the backdrop-class flag (reset and GPU state load:
// hints name packets of frames that are gone).
void ws_hints_reset();
