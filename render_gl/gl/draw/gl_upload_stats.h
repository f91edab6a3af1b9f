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
