// The three root counters at 0x1F801100-0x1F80112F, advanced in closed form.
#pragma once

#include <cstdint>

struct RootCounter {
    uint16_t count;
    uint32_t mode;
    uint16_t target;
    uint32_t toggle_state;
    uint32_t oneshot_latch;
    uint8_t hold;
    uint8_t sync_released;   // sync mode 3 saw its blank: the counter runs free
    uint32_t prescale_rest;
    uint64_t irq_count;
};
extern RootCounter root_counters[3];

struct TimersSnapshot {
    uint16_t counts[3];
    // bits 0-12 mode, bit 16 one-shot latch, bits 17-18 hold, bit 19 sync
    // released; bits 20-31 of modes[0] and modes[1] carry the low and high
    // 12 bits of the beam's position within a cycle (VideoTiming's
    // frame_residue), which the counters' blank timing depends on.
    uint32_t modes[3];
    uint16_t targets[3];
    uint32_t toggles[3];
    uint32_t rests[3];
};

uint32_t timer_read(uint32_t address);
// The register as timer_read returns it, without the read's side effect (a
// mode read clears the reached flags): for the merge of a byte store.
uint32_t timer_peek(uint32_t address);
void timer_write(uint32_t address, uint32_t value);
void timer_advance(uint32_t cycles);
// Cycles until a counter in irq_mask raises its interrupt; 0xFFFFFFFF when
// none will. Asked at every device step: that no counter raises anything
// (the common case) is told inline, from the three modes' IRQ bits.
uint32_t timer_next_irq_event(uint32_t irq_mask);
inline uint32_t timer_next_event(uint32_t irq_mask) {
    constexpr uint32_t kIrqAtTargetOrWrap = 0x30;
    if (!((root_counters[0].mode | root_counters[1].mode | root_counters[2].mode) & kIrqAtTargetOrWrap))
        return 0xFFFFFFFFu;
    return timer_next_irq_event(irq_mask);
}
void timers_reset();
void timers_get(uint32_t index, uint32_t* count, uint32_t* target, uint32_t* mode,
                uint64_t* irq_count);
void timers_state_save(TimersSnapshot* out);
bool timers_state_restore(const TimersSnapshot* in);
