// Packet tag tables shared with the widescreen engine, GP0 vertex decoding,
// packet shape tests and the display crop and aspect hooks.
#pragma once

#include <cstdint>

#include "gpu/neighbours.h"

// One slot of a WsPacketTagTable (32 bytes).
struct WsPacketTagEntry {
    uint32_t address;
    uint32_t frame;
    int8_t side;
    uint8_t used;
    uint8_t tag;
    uint8_t reserved0[5];
    uint32_t word_count;
    uint32_t reserved1;
    uint64_t packet_hash;
};
static_assert(sizeof(WsPacketTagEntry) == 32);

struct WsPacketTagTable {
    WsPacketTagEntry entries[4096];
};
static_assert(sizeof(WsPacketTagTable) == 131072);

// The 16 bytes copied into an entry by ws_tag_insert.
struct WsPacketTagRecord {
    uint32_t word_count;
    uint32_t reserved;
    uint64_t packet_hash;
};
static_assert(sizeof(WsPacketTagRecord) == 16);

// FNV-1a 64 over the words (low byte first), then the word count folded in.
uint64_t ws_packet_hash(const uint32_t* words, uint32_t n);
void ws_tag_insert(WsPacketTagTable* table, uint32_t address, int side, int tag, const WsPacketTagRecord* record,
                   uint32_t frame);
// 1 found, 0 none, -1 stale, -2 the packet changed.
int ws_tag_lookup(const WsPacketTagTable* table, uint32_t address, uint32_t word_count, uint32_t frame, int* side,
                  int* tag);

// A vertex word's coordinates, 11-bit signed each. While the widescreen
// packet buffer is set up, a packet of it may carry a 16-bit x instead: the
// out-of-line part decides. Inline, since every polygon decodes three or four.
void gpu_decode_vertex_wide(uint32_t word, int* x, int* y);
inline void gpu_decode_vertex(uint32_t word, int* x, int* y)
{
    if (ws_wide_packet_buffer.size != 0) {
        gpu_decode_vertex_wide(word, x, y);
        return;
    }
    *y = int32_t(word << 5) >> 21;
    *x = int32_t(word << 21) >> 21;
}
uint32_t ws_wide_buffer_packet();
bool quad_is_axis_rect(const int* xs, const int* ys);

struct DisplayCrop {
    int32_t top, height, aspect_w, aspect_h;
};
using DisplayCropHook = int (*)(const DisplayGeometry* geometry, DisplayCrop* crop);
using DisplayAspectHook = int (*)(int width, int height, int* aspect_w, int* aspect_h);
void display_crop_set_hook(DisplayCropHook hook);
void display_aspect_set_hook(DisplayAspectHook hook);
int display_crop_apply(DisplayGeometry* geometry, int aspect_w, int aspect_h, int* out_w, int* out_h);
void aspect_reduce(int aspect_w, int aspect_h, int full_height, int cropped_height, int* out_w, int* out_h);
int display_aspect_override(int width, int height, int* aspect_w, int* aspect_h);

int u32_compare(const void* a, const void* b);
// Compares two 16-bit indices into 24-byte records by the records' first
// 32-bit field, then by index. The records are set with ws_record_index_base.
int ws_record_index_compare(const void* a, const void* b);
void ws_record_index_base(const uint8_t* records);

uint16_t* gpu_vram_pixels();
uint32_t gpu_vram_bytes();
