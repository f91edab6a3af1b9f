// Drawing time: each primitive keeps the GPU busy for an estimate of the
// cycles it takes, and GPUSTAT's ready bits (26, 28, and 25 when it mirrors
// them) stay clear until that time has passed on the guest clock. Drawing
// itself still happens at once; only what the guest can observe waits.
// Uploads from the CPU are written as their words arrive, so only the part
// of their write time that outlasts the transfer keeps the GPU busy.
//
// The GPU runs at about 11/7 of the CPU clock (53.69 MHz against 33.87 MHz).
// Per pixel it takes about one GPU cycle to write, one more to fetch a
// texel and one more to read the pixel behind a blended or mask-checked
// write; every primitive pays a set-up time first, and every row of a fill
// or copy a row start. Fills write two pixels a cycle, copies read and
// write each pixel.
#include "gpu/ports/gpu_internal.h"
#include "gpu/neighbours.h"

namespace {

constexpr uint32_t kSetup = 32;     // GPU cycles before the first pixel of a primitive
constexpr uint32_t kRowStart = 16;  // GPU cycles per row of a fill or copy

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

void gpu_timing_draw(uint64_t pixels, bool textured, bool reads_back)
{
    charge(kSetup + pixels * (1 + (textured ? 1 : 0) + (reads_back ? 1 : 0)));
}

void gpu_timing_fill(uint32_t width, uint32_t height)
{
    charge(uint64_t(height) * (kRowStart + (width + 1) / 2));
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
    charge(uint64_t(height) * (kRowStart + 2 * uint64_t(width)));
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
