// VBlank generation from a cycle accumulator, NTSC/PAL frame timing and the
// SPU sample events every 768 cycles.
#pragma once

#include <cstdint>

// The GPU's video clock runs at 11/7 of the CPU clock. A line takes 3413
// (NTSC) or 3406 (PAL) video cycles; a progressive frame has 263 or 314
// lines, an interlaced field alternately 263/262 or 313/312. Frame positions
// are kept in sub-cycles, eleven to a CPU cycle and seven to a video cycle,
// so that lines and frames are whole numbers of them and the VBlank period
// averages the console's exactly (about 571212.1 CPU cycles NTSC, 680580.7
// PAL); each frame's whole cycles are rounded up from where the last one
// ended.
inline constexpr uint32_t kSubcyclesPerCycle = 11;
inline constexpr uint32_t kSubcyclesPerVideoCycle = 7;
inline constexpr uint32_t kNtscLineVideoCycles = 3413;
inline constexpr uint32_t kPalLineVideoCycles = 3406;
inline constexpr uint32_t kNtscLines = 263;
inline constexpr uint32_t kPalLines = 314;
inline constexpr uint32_t kNtscShownLines = 240;   // displayed lines before the VBlank interrupt
inline constexpr uint32_t kPalShownLines = 288;
// The display area of a line: the rest of the line is its horizontal blank.
inline constexpr uint32_t kLineDisplayVideoCycles = 2560;
constexpr uint32_t subcycles_to_cycles_up(uint64_t sub) {
    return static_cast<uint32_t>((sub + kSubcyclesPerCycle - 1) / kSubcyclesPerCycle);
}
// A frame that starts on a whole cycle, and the nearest whole line.
inline constexpr uint32_t kNtscFrameCycles =
    subcycles_to_cycles_up(uint64_t{kNtscLines} * kNtscLineVideoCycles * kSubcyclesPerVideoCycle);
inline constexpr uint32_t kPalFrameCycles =
    subcycles_to_cycles_up(uint64_t{kPalLines} * kPalLineVideoCycles * kSubcyclesPerVideoCycle);
inline constexpr uint32_t kNtscLineCycles =
    (kNtscLineVideoCycles * kSubcyclesPerVideoCycle + kSubcyclesPerCycle / 2) / kSubcyclesPerCycle;
inline constexpr uint32_t kPalLineCycles =
    (kPalLineVideoCycles * kSubcyclesPerVideoCycle + kSubcyclesPerCycle / 2) / kSubcyclesPerCycle;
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
    uint32_t frame_residue;     // sub-cycles the current frame began before phase 0 (0..10)
};
extern VideoTiming video_timing;

void vblank_process();
void vblank_add_cycles(uint32_t n);
uint32_t vblank_cycles_until_next();
int32_t vblank_get_phase();
void vblank_set_phase(int32_t phase);
void vblank_reset();
int video_set_standard(int pal);
// Sub-cycles of a line and of the current frame, and the position within
// the frame at the current phase (0 = the VBlank interrupt).
uint32_t video_line_subcycles();
uint64_t video_frame_subcycles();
uint64_t video_frame_position();
// Lines before the displayed ones in the current frame: the vertical blank
// after the VBlank interrupt.
uint32_t video_blank_lines();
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
