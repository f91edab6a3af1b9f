// Optional per-frame reports of the host frame: the periodic frame report
// (PSX_FRAME_REPORT_MS) on standard output.
#pragma once

#include <cstdint>

void frame_report_frame();
// With audio-buffer telemetry on and the resampler path playing, one line a
// second of the buffer's fill against its target, on standard error.
void audio_buffer_report_frame();
// The interval is read again on the next call (tests).
void frame_report_reset();
