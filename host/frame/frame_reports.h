// Optional per-frame reports of the host frame, in the order the host frame
// runs them: the readiness receipt for an external OpenXR launcher
// (PSX_OPENXR_READY_FILE), the periodic frame report (PSX_FRAME_REPORT_MS),
// the runtime perf diagnostics with their cadence line and benchmark window
// (PSX_RUNTIME_PERF_DIAG), the audio-buffer line.
#pragma once

#include <cstdint>

void ready_receipt_frame();
void frame_report_frame();
void perf_diag_frame();
// With audio-buffer telemetry on and the resampler path playing, one line a
// second of the buffer's fill against its target, on standard error.
void audio_buffer_report_frame();
// The interval is read again on the next call (tests).
void frame_report_reset();

// The receipt and the perf diagnostics read their variables again (tests).
void ready_receipt_reset();
void perf_diag_reset();

// Accumulators of the perf diagnostics (counter ticks): guest work between
// host frames, the present, the autocapture tick and the compile provider's
// poll.
extern uint64_t perf_guest_work_ticks;
extern uint64_t perf_present_ticks;
extern uint64_t perf_autocapture_ticks;
extern uint64_t perf_provider_poll_ticks;

// The netplay present-gap samples since the last call: the 95th percentile
// and the largest, in ms (both 0 without samples); the samples are dropped.
void present_gap_stats(uint32_t* p95, uint32_t* max);
