// The frame digest ring: one record per completed frame with the running
// digests of memory traffic, so that two runs can be compared frame by frame.
#pragma once

#include <cstdint>

struct FrameDigestRecord {
    uint32_t frame;  // the frame counter after the advance
    uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
    uint64_t cyc;  // guest cycle count when the record was written
};

inline constexpr uint32_t kFrameDigestSlots = 32768;
inline constexpr uint64_t kFrameDigestSeed = 0x14650FB0739D0383ull;

// Appends the accumulators as they stand for `frame`.
void dbg_frame_digest_record(uint32_t frame, uint64_t cycle);
uint64_t dbg_frame_digest_total();
// The record `age` places after the oldest one still held (0 = oldest).
const FrameDigestRecord& dbg_frame_digest_oldest(uint32_t age);
// The next save-state load starts the ring and the accumulators again.
void dbg_frame_digest_reset_on_load();
// Called after a save-state load: runs the reset once when it was asked for.
void dbg_frame_digest_on_load();
