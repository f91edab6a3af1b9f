// Present-completion statistics and the host memory samples.
#include <cstdio>

#include "debug/commands/traces/memory/frame_access.h"
#include "debug/server/server.h"
#include "host/glue/host_control.h"
#include "render_gl/present/timing/present_timing.h"

// Answers two commands by letting a formatter fill a fixed buffer with JSON text and placing that
// text in the reply, with a fallback for an empty buffer.
void cmd_perf(int id, const char* request) {
    const long window_ms = dbg_json_int(request, "window_ms", 0);
    const bool reset = dbg_json_int(request, "reset", 0) != 0;
    char stats[512];
    const int n = present_completion_json(static_cast<double>(window_ms), reset, stats, sizeof stats);
    // Statistics that did not fit would be broken JSON, so they are dropped and the reply keeps
    // only id and ok.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof stats) stats[0] = 0;
    dbg_reply("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}

void cmd_stack_profile(int id, const char*) {
    static char samples[24576];
    if (format_memory_samples_json(samples, sizeof samples) >= sizeof samples)
        samples[sizeof samples - 1] = 0;  // the formatter closes what fits
    dbg_reply("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, samples[0] ? samples : "null");
}
