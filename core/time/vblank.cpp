#include "core/time/vblank.h"

#include <cstdlib>
#include <cstring>

#include "core/hooks/debug_hooks.h"
#include "core/time/clock.h"
#include "core/exc/exceptions.h"
#include "core/time/irq.h"
#include "core/neighbours.h"

VideoTiming video_timing = {kNtscFrameCycles, kNtscLineCycles, kNtscLines, false, 0, 0, 0, 0, 0, 0, kNtscLines, 0};

namespace {
// Lines of a frame that starts now: an interlaced picture is scanned as
// fields of 262.5 (NTSC) or 312.5 (PAL) lines, alternately one line longer
// and one shorter; a progressive one repeats the longer field and a half
// line more on PAL.
uint32_t lines_of_next_frame() {
    const VideoTiming& v = video_timing;
    const int field = gpu_interlace_field();
    if (field < 0) return v.pal ? kPalLines : kNtscLines;
    const uint32_t longer = v.pal ? 313 : 263;
    return field ? longer - 1 : longer;
}

void refresh_frame_cycles() {
    VideoTiming& v = video_timing;
    const uint64_t units = video_frame_units();
    v.frame_cycles = units_to_cycles_up(units > v.frame_residue ? units - v.frame_residue : 0, video_units_per_cycle());
}

AudioTickHook audio_tick_hook = nullptr;
int sample_events_setting = -1;
SpuSampleStats stats{};

bool sample_events_on() {
    if (sample_events_setting < 0) {
        const char* v = std::getenv("PSX_SPU_SAMPLE_EVENTS");
        sample_events_setting = (v && std::strcmp(v, "0") == 0) ? 0 : 1;
    }
    return sample_events_setting == 1;
}
}  // namespace

void vblank_process() {
    VideoTiming& v = video_timing;
    uint32_t sio = sio_last_access_value();
    if (sio != v.sio_seen_value) {
        v.sio_seen_value = sio;
        v.sio_change_cycle = sched_current_cycle();
    }
    // Not yet due: the loop below would not start.
    if (v.vblank_phase < 0 || static_cast<uint32_t>(v.vblank_phase) < v.frame_cycles) return;
    if (exc_in_handler()) return;
    while (v.vblank_phase >= 0 && static_cast<uint32_t>(v.vblank_phase) >= v.frame_cycles) {
        uint64_t now = sched_current_cycle();
        // A VBlank waits for a pad or card exchange, at most 10 frame
        // periods after the exchange last made progress.
        if (sio_transfer_busy() && now - v.sio_change_cycle < 10ull * v.frame_cycles) break;
        // The next frame starts where this one ends, within a cycle.
        const uint32_t per_cycle = video_units_per_cycle();
        const uint64_t over =
            uint64_t(uint32_t(v.vblank_phase)) * per_cycle + v.frame_residue - video_frame_units();
        v.vblank_phase = static_cast<int32_t>(over / per_cycle);
        v.frame_residue = static_cast<uint32_t>(over % per_cycle);
        v.frame_irq_deliveries = 0;
        machine_event_record(EV_DEQ, 16, static_cast<uint32_t>(now));
        machine_event_record(EV_ENQ, 16, static_cast<uint32_t>(now + v.frame_cycles));
        irq_ctl.i_stat |= 1;
        irq_update_ip2();
        machine_devtrace_record(IRQ_VBLANK, 0);
        ++v.cycle_paced_raise;
        machine_event_record(EV_ISTAT_RAISE, 0, 0);
        gpu_vblank();
        v.frame_lines = lines_of_next_frame();
        refresh_frame_cycles();
        sched_eval_scale_conditions();
        if (audio_tick_hook) audio_tick_hook();
    }
}

void vblank_add_cycles(uint32_t n) {
    int64_t phase = static_cast<int64_t>(video_timing.vblank_phase) + n;
    video_timing.vblank_phase = phase > INT32_MAX ? INT32_MAX : static_cast<int32_t>(phase);
    vblank_process();
}

int32_t vblank_get_phase() { return video_timing.vblank_phase; }
void vblank_set_phase(int32_t phase) { video_timing.vblank_phase = phase; }

void vblank_reset() {
    video_timing.vblank_phase = 0;
    video_timing.frame_irq_deliveries = 0;
    video_timing.frame_residue = 0;
    video_timing.frame_lines = lines_of_next_frame();
    refresh_frame_cycles();
}

int video_set_standard(int pal_flag) {
    VideoTiming& v = video_timing;
    bool pal = pal_flag != 0;
    if (pal == v.pal) {
        // A state load passes here with the GPU's field restored: the frame
        // under way takes its lines from it.
        v.frame_lines = lines_of_next_frame();
        refresh_frame_cycles();
        return 0;
    }
    v.pal = pal;
    v.line_cycles = pal ? kPalLineCycles : kNtscLineCycles;
    v.lines_per_frame = pal ? kPalLines : kNtscLines;
    // The frame under way takes the new standard's lines from its start,
    // and its part of a cycle stays below the new standard's cycle.
    if (v.frame_residue >= video_units_per_cycle()) v.frame_residue = video_units_per_cycle() - 1;
    v.frame_lines = lines_of_next_frame();
    refresh_frame_cycles();
    ++v.standard_changes;
    return 1;
}

uint32_t video_units_per_cycle() { return video_timing.pal ? kPalUnitsPerCycle : kNtscUnitsPerCycle; }

uint64_t video_line_units() {
    return uint64_t{video_timing.pal ? kPalLineVideoCycles : kNtscLineVideoCycles} * kUnitsPerVideoCycle;
}

uint64_t video_frame_units() { return uint64_t{video_timing.frame_lines} * video_line_units(); }

uint64_t video_frame_position() {
    const VideoTiming& v = video_timing;
    const uint64_t frame = video_frame_units();
    if (frame == 0) return 0;
    const uint64_t phase = v.vblank_phase > 0 ? uint32_t(v.vblank_phase) : 0;
    // A VBlank held back by a serial exchange: the beam has gone on.
    return (phase * video_units_per_cycle() + v.frame_residue) % frame;
}

void video_set_frame_residue(uint32_t units) {
    const uint32_t per_cycle = video_units_per_cycle();
    video_timing.frame_residue = units < per_cycle ? units : per_cycle - 1;
    refresh_frame_cycles();
}

uint32_t video_blank_lines() {
    const VideoTiming& v = video_timing;
    const uint32_t shown = v.pal ? kPalShownLines : kNtscShownLines;
    return v.frame_lines > shown ? v.frame_lines - shown : 0;
}

int32_t video_display_line() {
    if (video_timing.vblank_phase < 0) return -1;
    const uint32_t line = static_cast<uint32_t>(video_frame_position() / video_line_units());
    const uint32_t blank = video_blank_lines();
    return line < blank ? -1 : static_cast<int32_t>(line - blank);
}

int video_is_pal() { return video_timing.pal ? 1 : 0; }
uint32_t video_standard_changes() { return video_timing.standard_changes; }

void audio_set_tick_hook(AudioTickHook hook) { audio_tick_hook = hook; }

uint32_t spu_sample_next_event() {
    if (!sample_events_on() || !audio_tick_hook || !(spu_control_reg() & 0x40)) return 0xFFFFFFFFu;
    return kSpuSampleCycles - static_cast<uint32_t>(sched_current_cycle() % kSpuSampleCycles);
}

bool spu_sample_tick() {
    ++stats.calls;
    if (!sample_events_on()) {
        ++stats.disabled;
        return false;
    }
    if (!audio_tick_hook) {
        ++stats.no_hook;
        return false;
    }
    if (!(spu_control_reg() & 0x40)) {
        ++stats.irq_off;
        return false;
    }
    uint32_t phase = static_cast<uint32_t>(sched_current_cycle() % kSpuSampleCycles);
    stats.last_phase = phase;
    if (phase != 0) return false;
    ++stats.boundary_hits;
    audio_tick_hook();
    return true;
}

void spu_sample_events_reread_env() { sample_events_setting = -1; }

SpuSampleStats spu_sample_stats() { return stats; }
