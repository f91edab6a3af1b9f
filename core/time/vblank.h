// VBlank generation from a cycle accumulator, NTSC/PAL frame timing and the
// SPU sample events every 768 cycles.
#pragma once

#include <cstdint>

struct VideoTiming {
    uint32_t frame_cycles;
    uint32_t line_cycles;
    uint32_t lines_per_frame;
    bool pal;
    uint32_t standard_changes;
    int32_t vblank_phase;
    uint32_t sio_seen_value;
    uint64_t sio_change_cycle;
    uint64_t cycle_paced_raise;
    uint32_t frame_irq_deliveries;
};
extern VideoTiming video_timing;

inline constexpr uint32_t kNtscFrameCycles = 564480;
inline constexpr uint32_t kNtscLineCycles = 2146;
inline constexpr uint32_t kNtscLines = 263;
inline constexpr uint32_t kPalFrameCycles = 677376;
inline constexpr uint32_t kPalLineCycles = 2157;
inline constexpr uint32_t kPalLines = 314;
inline constexpr uint32_t kSpuSampleCycles = 768;

void vblank_process();
void vblank_add_cycles(uint32_t n);
uint32_t vblank_cycles_until_next();
int32_t vblank_get_phase();
void vblank_set_phase(int32_t phase);
void vblank_reset();
int video_set_standard(int pal);
// The displayed line the beam is on, counted from the first displayed line
// (240 NTSC or 288 PAL lines end at the VBlank interrupt); -1 during the
// vertical blank, the lines after the interrupt.
int32_t video_display_line();
int video_is_pal();
uint32_t video_standard_changes();

using AudioTickHook = void (*)();
void audio_set_tick_hook(AudioTickHook hook);
uint32_t spu_sample_next_event();
void spu_sample_tick();
void spu_sample_events_reread_env();   // tests: read PSX_SPU_SAMPLE_EVENTS again

struct SpuSampleStats {
    uint64_t calls, disabled, no_hook, irq_off, boundary_hits;
    uint32_t last_phase;
};
SpuSampleStats spu_sample_stats();
