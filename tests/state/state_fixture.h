// A guest machine that runs "frames" of a small program touching RAM, the
// scratchpad, the GTE, the root counters and the interrupt controller, and
// a digest of the whole machine (its uncompressed snapshot image).
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "core/interp_fixture.h"
#include "gpu/ports/gpu.h"
#include "input/pad.h"
#include "state/image/savestate.h"
#include "image_diff.h"

inline constexpr uint32_t kBios = 0x1234ABCDu;
inline constexpr uint32_t kEntry = 0x80010000u;

class StateTest : public InterpTest {
protected:
    std::vector<uint32_t> frame_code;

    void SetUp() override {
        InterpTest::SetUp();
        frame_code = assemble_mips(R"(
            lui $t0, 0x8011
            lui $t5, 0x1f80
            lw $t1, 0($t0)
            addiu $t2, $zero, 40
        1:  addu $t1, $t1, $t2
            sll $t3, $t1, 3
            xor $t1, $t1, $t3
            mtc2 $t1, $30
            nop
            nop
            mfc2 $t4, $31
            lw $t6, 0x1100($t5)
            addu $t1, $t1, $t6
            sw $t4, 4($t0)
            sw $t6, 8($t0)
            sw $t1, 0($t5)
            mult $t1, $t4
            mflo $t7
            sw $t7, 12($t0)
            addiu $t2, $t2, -1
            bnez $t2, 1b
            nop
            sw $t1, 0($t0)
            lw $t8, 0x1070($t5)
            sw $t8, 16($t0)
        )");
        gpu_init();
        gpu_reset(1);
        pad_ports_reset();
        cpu.cop0[COP0_SR] = 0x40000000u;   // COP2 usable
        // The root counter 0 runs from the system clock.
        timer_write(0x1F801104u, 0);
    }

    void run_frames(int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(run(0x80100000u, frame_code));
    }

    std::vector<uint8_t> digest() {
        uint8_t* data = nullptr;
        size_t size = 0;
        EXPECT_TRUE(savestate_write_snapshot(&cpu, kBios, kEntry, &data, &size));
        std::vector<uint8_t> out(data, data + size);
        std::free(data);
        return out;
    }

    std::vector<uint8_t> image() {
        uint8_t* data = nullptr;
        size_t size = 0;
        EXPECT_TRUE(savestate_write_buffer(&cpu, kBios, kEntry, &data, &size));
        std::vector<uint8_t> out(data, data + size);
        std::free(data);
        return out;
    }
};
