// Drawing time: each primitive keeps the GPU busy for an estimate of the
// cycles it takes, and GPUSTAT's ready bits (26, 28, and 25 when it mirrors
// them) stay clear until that time has passed on the guest clock. Drawing
// itself still happens at once; only what the guest can observe waits.
// Uploads from the CPU are written as their words arrive, so only the part
// of their write time that outlasts the transfer keeps the GPU busy.
//
// The GPU runs at about 11/7 of the CPU clock (53.2 MHz against 33.87
// MHz). The rates are a console's, measured in horizontal blanks over 400
// primitives of 320 x 240 pixels: a fill writes 8 pixels a cycle, a plain
// rectangle takes 0.84 cycles a pixel, a semi-transparent one reads each
// pixel first (about 0.43 cycles more), a textured one fetches its texels
// (1.67 a pixel); a polygon adds a start to each row of each triangle, and
// textured it costs far more (4.35 a pixel: its texels are walked along a
// slope, not a row). Only the pixels inside the drawing area count. A
// copy reads and writes each pixel. Lines keep a pixel a cycle (two
// blended): no console figure tells otherwise.
#include "gpu/ports/gpu_internal.h"
#include "gpu/neighbours.h"

namespace {

constexpr uint32_t kSetup = 32;         // GPU cycles before the first pixel of a primitive
constexpr uint32_t kFillRowStart = 3;   // GPU cycles per row of a fill
constexpr uint32_t kFillPixelsPerCycle = 8;
constexpr uint32_t kCopyRowStart = 34;  // GPU cycles per row of a copy

// Per pixel in 1/256 GPU cycles: plain, textured, added when the pixel is
// read first (blending, mask test); per row of a triangle.
struct PixelCosts {
    uint32_t plain, textured, read_back, row;
};
constexpr PixelCosts kPixelCosts[3] = {
    {256, 512, 256, 0},     // GpuPrim::Line
    {214, 427, 109, 0},     // GpuPrim::Rect
    {206, 1114, 109, 1815}, // GpuPrim::Polygon
};

uint64_t busy_until = 0;
uint64_t upload_began = 0;
// When the last command given starts: until then it waits in the FIFO
// behind the drawing before it.
uint64_t last_start = 0;

// GPU cycles to guest CPU cycles, rounded up.
uint64_t cpu_cycles(uint64_t gpu) { return (gpu * 7 + 10) / 11; }

void charge(uint64_t gpu)
{
    const uint64_t now = sched_cycle_counter;
    last_start = busy_until > now ? busy_until : now;
    busy_until = last_start + cpu_cycles(gpu);
}

}  // namespace

void gpu_timing_draw(GpuPrim kind, uint64_t pixels, uint32_t rows, bool textured, bool reads_back)
{
    const PixelCosts& c = kPixelCosts[static_cast<int>(kind)];
    const uint64_t per_pixel = (textured ? c.textured : c.plain) + (reads_back ? c.read_back : 0);
    charge(kSetup + (pixels * per_pixel + uint64_t(rows) * c.row + 255) / 256);
}

void gpu_timing_fill(uint32_t width, uint32_t height)
{
    const uint32_t per_row = kFillRowStart + (width + kFillPixelsPerCycle - 1) / kFillPixelsPerCycle;
    charge(uint64_t(height) * per_row);
}

void gpu_timing_upload_begin()
{
    upload_began = sched_cycle_counter;
    last_start = busy_until > upload_began ? busy_until : upload_began;
}

void gpu_timing_upload_end(uint32_t width, uint32_t height)
{
    // A pixel a cycle: slower than DMA channel 2 brings the words in its
    // faster modes, so after those the GPU is still writing when the
    // channel is done (GPUSTAT bit 26 reads 0 on a console after 2048
    // words in blocks of 128, or in one manual run).
    const uint64_t now = sched_cycle_counter;
    const uint64_t write = cpu_cycles(uint64_t(height) * width);
    const uint64_t elapsed = now > upload_began ? now - upload_began : 0;
    const uint64_t start = busy_until > now ? busy_until : now;
    if (write > elapsed) busy_until = start + (write - elapsed);
}

void gpu_timing_copy(uint32_t width, uint32_t height)
{
    charge(uint64_t(height) * (kCopyRowStart + 2 * uint64_t(width)));
}

bool gpu_drawing() { return sched_cycle_counter < busy_until; }

bool gpu_command_waiting() { return sched_cycle_counter < last_start; }

uint64_t gpu_fifo_free_cycle() { return last_start; }

uint64_t gpu_busy_until_cycle() { return busy_until; }

void gpu_timing_reset() { busy_until = last_start = 0; }

void gpu_timing_restore(uint64_t until)
{
    busy_until = until;
    last_start = 0;
}
