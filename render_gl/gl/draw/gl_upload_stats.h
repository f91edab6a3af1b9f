#pragma once
// Counters of the OpenGL renderer's texture uploads, for the runtime perf
// lines: VRAM rectangles taken from the CPU copy and CPU pictures sent for
// presentation. Any thread; relaxed counters that only ever grow.

#include <cstdint>

struct GlUploadStats {
    uint64_t calls;      // upload batches (one VRAM sync, one CPU picture)
    uint64_t rects;      // rectangles sent
    uint64_t pixels;     // pixels sent
    uint64_t cpu_ticks;  // pace-clock ticks converting pixels for the upload
    uint64_t tex_ticks;  // pace-clock ticks in the texture transfer calls
    uint64_t draw_ticks; // pace-clock ticks drawing the main thread's presents
};
void gl_upload_stats(GlUploadStats* out);
// One batch: its rectangles, pixels and the time spent converting and sending them.
void gl_upload_note(uint64_t rects, uint64_t pixels, uint64_t cpu_ticks, uint64_t tex_ticks);

// The VRAM texture sync's own counters, kept only while PSX_RUNTIME_PERF_DIAG
// is set to a value that does not begin with "0": syncs, dirty spans,
// texels converted, pace-clock ticks converting, ticks uploading, and a
// sixth that is always 0.
struct VramSyncStats {
    uint64_t syncs, spans, texels, convert_ticks, upload_ticks, unused;
};
void gl_vram_sync_stats_copy(VramSyncStats* out);
