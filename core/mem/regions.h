// The two extra guest memory regions that mods and runtime services use (a
// high region behind physical 0x00800000 and an expansion region behind
// 0x1F000000), their save-state blob, and the page-undo log that makes their
// stores undoable while a render pass re-simulates a frame.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kExpCapacity = 0x100000;
inline constexpr uint32_t kHighCapacity = 0x800000;
inline constexpr uint32_t kExpBase = 0x9F000000u;
inline constexpr uint32_t kHighBase = 0x80800000u;

extern uint8_t* exp_region;     // 1 MiB
extern uint8_t* high_region;    // 8 MiB
extern uint32_t exp_size;
extern uint32_t high_size;
extern bool resim_mode;         // a render pass re-simulates a guest frame

uint32_t bus_alloc_exp1(uint32_t size, uint32_t alignment);
uint32_t bus_alloc_high(uint32_t size, uint32_t alignment);

uint32_t bus_dma_word_address(uint32_t address);
struct DmaAddress {
    uint32_t offset;
    bool outside_high;
};
DmaAddress bus_dma_address_resolve(uint32_t address);

bool bus_extra_range_valid(uint32_t address, uint32_t length);
uint8_t* bus_extra_high_ptr(uint32_t address, uint32_t length);
bool bus_extra_high_write(uint32_t address, const void* source, uint32_t length);

uint32_t bus_extra_state_size();
uint32_t bus_extra_state_hash();
void bus_extra_state_save(uint8_t* blob);
bool bus_extra_state_check(const uint8_t* blob, size_t length);
bool bus_extra_state_load(const uint8_t* blob, size_t length);
uint64_t bus_extra_hash();
bool bus_extra_reset(bool do_it);
bool bus_extra_reset_now();

void bus_set_resim_mode(bool on);
void bus_page_undo_rollback();
uint32_t bus_page_undo_count();
uint64_t bus_page_undo_total();
void bus_resim_store(uint32_t address, uint32_t value, uint32_t width);
uint64_t bus_resim_class_count(uint32_t cls);

struct DmaHoldWindow {
    uint32_t offset;
    uint32_t length;
    uint8_t* ptr;   // null when the slot is off
};
extern DmaHoldWindow dma_hold_windows[2];
extern uint64_t dma_host_draw_nodes;
extern uint64_t dma_host_draw_words;
bool bus_dma_hold_window_set(uint32_t slot, uint32_t address, uint32_t length);
void bus_dma_hold_stats(uint64_t* nodes, uint64_t* words);
