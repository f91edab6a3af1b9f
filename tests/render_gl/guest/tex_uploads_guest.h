// The texture-upload guest (guest/programs/devices/tex_uploads.c) run by the
// interpreter for the HD-texture tests: its text loaded into guest RAM, each
// step called like a function, and the HD session, render thread and window
// gone after the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/test_util.h"
#include "core/interp_fixture.h"
#include "hdtex/session/session.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/thread/gl_threaded.h"
#include "tests/render_gl/display_env.h"
#include "tex_uploads.h"

class TexUploadsGuest : public InterpTest {
protected:
    static constexpr uint32_t kReturn = 0x801F0000u;
    kxtest::TempDir dir;
    uint32_t entry = 0;

    void SetUp() override {
        InterpTest::SetUp();
        const std::vector<uint8_t> exe = kxtest::read_file(KX_TEX_UPLOADS_EXE);
        ASSERT_GT(exe.size(), 0x800u);
        uint32_t load = 0, size = 0;
        std::memcpy(&entry, &exe[0x10], 4);
        std::memcpy(&load, &exe[0x18], 4);
        std::memcpy(&size, &exe[0x1C], 4);
        ASSERT_LE(size_t(size) + 0x800, exe.size());
        std::memcpy(bus_ram_base() + (load & 0x1FFFFF), &exe[0x800], size);
        bus_invalidate_code_range(load & 0x1FFFFF, size);
    }
    void TearDown() override {
        hdtex_session_close();
        if (gl_threading_active()) gl_threading_teardown();
        gltest::close_gl_window();
        InterpTest::TearDown();
    }

    // With the render thread: what it has queued runs, and the HD session
    // stays still while the test reads it.
    static void sync() {
        if (gl_threading_active()) ineligible();
    }

    // Runs one step of the program; its return value.
    int32_t step(uint32_t n) {
        cpu.gpr[4] = n;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = kReturn;
        cpu.pc = entry;
        for (int i = 0; i < 2000000 && cpu.pc != kReturn; ++i) {
            if (cpu.pc == 0 || !dispatch_miss(&cpu, cpu.pc, kReturn)) break;
        }
        EXPECT_EQ(cpu.pc, kReturn);
        sync();
        return static_cast<int32_t>(cpu.gpr[2]);
    }

    // The sprites (TEX_COUNT + 1 of them side by side) at `scale` as
    // 0xRRGGBB, after every queued draw ran.
    static std::vector<uint32_t> sprites_at(int scale) {
        const int side = SPRITE_SIZE * scale;
        std::vector<uint32_t> out(size_t(TEX_COUNT + 1) * side * side);
        int w = 0, h = 0;
        EXPECT_EQ(read_display_hires(SPRITE_X, SPRITE_Y, (TEX_COUNT + 1) * SPRITE_SIZE, SPRITE_SIZE, out.data(),
                                     static_cast<int>(out.size()), &w, &h),
                  static_cast<int>(out.size()));
        sync();  // the read's borrow goes back
        for (uint32_t& p : out) p &= 0xFFFFFFu;
        return out;
    }
};
