// The section table shared by the image writer and the loader: how big each
// record is, how it is saved, checked and applied.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuState;

struct SectionOps {
    uint32_t id;
    uint32_t (*size)();                                   // raw bytes this machine writes
    void (*save)(uint8_t* out, CpuState* cpu);
    // Accepts a record of `n` bytes for this machine without changing anything.
    bool (*check)(const uint8_t* data, uint64_t n);
    // Applies a checked record; false when the device still refuses it.
    bool (*apply)(const uint8_t* data, uint64_t n, CpuState* cpu);
    bool written;   // false: optional, written only when size() > 0
};

// In the order the writer emits them.
const SectionOps* state_sections(uint32_t* count);
const SectionOps* state_section_by_id(uint32_t id);
// The largest raw size a section may claim on this machine (0: unknown id).
uint64_t state_section_max_raw(uint32_t id);

// The displayed picture sampled into a 128 x 96 preview (0xFFRRGGBB, rows top
// to bottom); every pixel is `disabled_fill` while the display is off.
void state_display_preview(uint32_t* pixels, uint32_t disabled_fill);
// Save-state requests and rewind both wait for the core's next safe point:
// tells the core whether either has work queued.
void state_update_safe_point_wish();
bool rewind_wants_safe_point();
void state_show_toast(const char* text, uint32_t ms);
