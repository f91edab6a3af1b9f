// A fresh GPU showing the display most widescreen figures are worked for:
// 320 x 240 NTSC, 15-bit, enabled, from VRAM (0, 0). Header-only: the suites
// that use it link the GPU.
#pragma once

#include "core/mem/bus.h"
#include "gpu/ports/gpu.h"

namespace kxtest {

// Only the display registers.
inline void ntsc_320_registers()
{
    GpuState& s = gpu_state;
    s.hres1 = 1;
    s.hres2 = 0;
    s.h_display_x1 = 0x260;
    s.h_display_x2 = 0xC60;
    s.v_display_y1 = 16;
    s.v_display_y2 = 256;
    s.display_depth = 0;
    s.display_disabled = 0;
}

// RAM cleared, the GPU powered on, then the display.
inline void ntsc_320_display()
{
    bus_reset_memory();
    gpu_init();
    ntsc_320_registers();
}

}  // namespace kxtest
