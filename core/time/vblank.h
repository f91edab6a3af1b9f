// VBlank generation from a cycle accumulator, NTSC/PAL frame timing and the
// SPU sample events every 768 cycles.
#pragma once

#include <cstdint>

// The GPU's video clock is a multiple of the colour subcarrier: 53.693175
// MHz on NTSC consoles (15 x 3.579545 MHz), 53.203425 MHz on PAL ones (12 x
// 4.43361875 MHz), against the CPU's 33.8688 MHz. A line takes 3413 (NTSC)
// or 3406 (PAL) video cycles; a progressive frame has 263 or 314 lines, an
// interlaced field alternately 263/262 or 313/312 (about 59.82 and 49.75
// frames a second). Beam positions are kept in units in which both a CPU
// cycle (the video clock / 75) and a video cycle (the CPU clock / 75; 75 Hz
// is the clocks' greatest common divisor) are whole numbers, so the VBlank
// period averages the console's exactly (about 566203.8 CPU cycles NTSC,
// 680823.5 PAL); each VBlank falls on the first whole CPU cycle at or past
// its time.
inline constexpr uint32_t kUnitsPerVideoCycle = 451584;   // 33868800 / 75
inline constexpr uint32_t kNtscUnitsPerCycle = 715909;    // 53693175 / 75
inline constexpr uint32_t kPalUnitsPerCycle = 709379;     // 53203425 / 75
inline constexpr uint32_t kNtscLineVideoCycles = 3413;
inline constexpr uint32_t kPalLineVideoCycles = 3406;
inline constexpr uint32_t kNtscLines = 263;
inline constexpr uint32_t kPalLines = 314;
inline constexpr uint32_t kNtscShownLines = 240;   // displayed lines before the VBlank interrupt
inline constexpr uint32_t kPalShownLines = 288;
// The display area of a line: the rest of the line is its horizontal blank.
inline constexpr uint32_t kLineDisplayVideoCycles = 2560;
constexpr uint32_t units_to_cycles_up(uint64_t units, uint32_t per_cycle) {
    return static_cast<uint32_t>((units + per_cycle - 1) / per_cycle);
}
// A frame that starts on a whole cycle, and the nearest whole line.
inline constexpr uint32_t kNtscFrameCycles =
    units_to_cycles_up(uint64_t{kNtscLines} * kNtscLineVideoCycles * kUnitsPerVideoCycle, kNtscUnitsPerCycle);
inline constexpr uint32_t kPalFrameCycles =
    units_to_cycles_up(uint64_t{kPalLines} * kPalLineVideoCycles * kUnitsPerVideoCycle, kPalUnitsPerCycle);
inline constexpr uint32_t kNtscLineCycles = static_cast<uint32_t>(
    (uint64_t{kNtscLineVideoCycles} * kUnitsPerVideoCycle + kNtscUnitsPerCycle / 2) / kNtscUnitsPerCycle);
inline constexpr uint32_t kPalLineCycles = static_cast<uint32_t>(
    (uint64_t{kPalLineVideoCycles} * kUnitsPerVideoCycle + kPalUnitsPerCycle / 2) / kPalUnitsPerCycle);
inline constexpr uint32_t kSpuSampleCycles = 768;

struct VideoTiming {
    uint32_t frame_cycles;      // whole cycles from phase 0 to this frame's VBlank
    uint32_t line_cycles;       // a line, rounded to whole cycles (for display)
    uint32_t lines_per_frame;   // a progressive frame's lines
    bool pal;
    uint32_t standard_changes;
    int32_t vblank_phase;
    uint32_t sio_seen_value;
    uint64_t sio_change_cycle;
    uint64_t cycle_paced_raise;
    uint32_t frame_irq_deliveries;
    uint32_t frame_lines;       // lines of the current frame (one fewer in every second interlaced field)
    uint32_t frame_residue;     // units the current frame began before phase 0 (below a cycle)
};
extern VideoTiming video_timing;

void vblank_process();
void vblank_add_cycles(uint32_t n);
// Cycles until the next VBlank is due (0: due now); asked at every device step.
inline uint32_t vblank_cycles_until_next() {
    const int64_t left = static_cast<int64_t>(video_timing.frame_cycles) - video_timing.vblank_phase;
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}
int32_t vblank_get_phase();
void vblank_set_phase(int32_t phase);
void vblank_reset();
int video_set_standard(int pal);
// Units of a CPU cycle (the current standard's), of a line and of the
// current frame, and the beam's position within the frame at the current
// phase (0 = the VBlank interrupt).
uint32_t video_units_per_cycle();
uint64_t video_line_units();
uint64_t video_frame_units();
uint64_t video_frame_position();
// Lines before the displayed ones in the current frame: the vertical blank
// after the VBlank interrupt.
uint32_t video_blank_lines();
// State loads: the part of a cycle by which the current frame began before
// phase 0 (below video_units_per_cycle; larger values are cut).
void video_set_frame_residue(uint32_t units);
// The displayed line the beam is on, counted from the first displayed line
// (240 NTSC or 288 PAL lines end at the VBlank interrupt); -1 during the
// vertical blank, the lines after the interrupt.
int32_t video_display_line();
int video_is_pal();
uint32_t video_standard_changes();

using AudioTickHook = void (*)();
void audio_set_tick_hook(AudioTickHook hook);
uint32_t spu_sample_next_event();
bool spu_sample_tick();   // true when it ran the audio tick hook
void spu_sample_events_reread_env();   // tests: read PSX_SPU_SAMPLE_EVENTS again

struct SpuSampleStats {
    uint64_t calls, disabled, no_hook, irq_off, boundary_hits;
    uint32_t last_phase;
};
SpuSampleStats spu_sample_stats();
