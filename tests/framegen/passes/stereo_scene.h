// What both stereo-pair tests share: the guest routine they run for each
// eye, and the switch that keeps the shedding policy out of their way.
//
// The guest routine projects the point (0, 0, 0) with an identity rotation,
// TRZ = 1000 and H = 1000 (so one translation unit is one pixel), then draws
// a 4 x 4 white rectangle at the projected position.
#pragma once

#include <cstdint>

#include "framegen/stereo/stereo_pairs.h"

// A pair's cost is wall time: on a loaded machine one pair may cost more
// than any budget, and the next be shed. Tests of what a pair does, rather
// than of shedding, switch shedding off while they run.
struct NoShedding {
    const uint32_t was = stereo_shed_policy()->enabled;
    NoShedding() { stereo_shed_policy()->enabled = 0; }
    ~NoShedding() { stereo_shed_policy()->enabled = was; }
};

inline constexpr const char* kStereoSceneAsm = R"(
    lui $t0, 0x4000
    mtc0 $t0, $12
    nop
    li $t0, 0x1000
    ctc2 $t0, $0
    ctc2 $zero, $1
    ctc2 $t0, $2
    ctc2 $zero, $3
    ctc2 $t0, $4
    ctc2 $zero, $5
    ctc2 $zero, $6
    li $t0, 1000
    ctc2 $t0, $7
    li $t0, 160 << 16
    ctc2 $t0, $24
    li $t0, 120 << 16
    ctc2 $t0, $25
    li $t0, 1000
    ctc2 $t0, $26
    mtc2 $zero, $0
    mtc2 $zero, $1
    nop
    .word 0x4a180001
    nop
    mfc2 $t1, $14
    nop
    lui $t2, 0x1f80
    li $t3, 0x60ffffff
    sw $t3, 0x1810($t2)
    sw $t1, 0x1810($t2)
    li $t3, (4 << 16) | 4
    sw $t3, 0x1810($t2)
)";
