// The screen as screenshots take it, checked against VRAM after a guest
// program has set up its display: for the suites that run
// guest/programs/devices/display_range.c. Header-only; the suites link the
// GPU library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gpu/neighbours.h"
#include "gpu/ports/gpu.h"

namespace kxtest {

// Every column x of the picture on the screen read-out (the one the
// screenshot commands write) shows VRAM column (display x + x), with no
// column cut off or shifted and none left black: `width` columns in all.
inline void expect_screen_shows_display_area(int width) {
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    ASSERT_EQ(g.width, width);
    ASSERT_GT(g.visible_height, 0);
    EXPECT_EQ(g.left_column, 0);
    std::vector<uint32_t> screen(size_t(g.width) * size_t(g.frame_height));
    ASSERT_GT(gpu_display_screen_convert(gpu_vram(), &g, screen.data(), g.width, 0), 0);
    const uint16_t* vram = gpu_vram();
    auto expand = [](uint32_t c) { return (c << 3) | (c >> 2); };
    int wrong = 0;
    for (int x = 0; x < g.width; ++x) {
        const uint16_t p = vram[size_t(g.display_y) * 1024 + size_t((g.display_x + x) & 0x3FF)];
        const uint32_t want =
            0xFF000000u | expand(p & 0x1F) << 16 | expand((p >> 5) & 0x1F) << 8 | expand((p >> 10) & 0x1F);
        const uint32_t seen = screen[size_t(g.top_line) * g.width + x];
        if (seen != want && wrong++ == 0)
            ADD_FAILURE() << "screen column " << x << " shows " << std::hex << seen << ", VRAM column "
                          << std::dec << g.display_x + x << " holds " << std::hex << want;
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace kxtest
