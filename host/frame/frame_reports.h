// Optional per-frame reports of the host frame: the periodic frame report
// (PSX_FRAME_REPORT_MS) on standard output.
#pragma once

#include <cstdint>

void frame_report_frame();
// The interval is read again on the next call (tests).
void frame_report_reset();
