/*
 * Copies the running accumulators into a ring slot for each frame and leaves them running, so a
 * record covers the traffic since the last reset, not one frame alone. A reset takes two steps: a
 * request arms it, and the next load notification carries it out once. A load without a request
 * changes nothing.
 */
#include "debug/rings/frame_digest.h"

namespace {

struct Accumulators {
    uint64_t wr = kFrameDigestSeed, pc = kFrameDigestSeed, wc = 0, ws = 0, mmio = kFrameDigestSeed, mc = 0,
             sp = kFrameDigestSeed, sc = 0, qc = 0;
};

Accumulators acc;
FrameDigestRecord ring[kFrameDigestSlots];
uint32_t write_index = 0;
uint64_t total = 0;
bool reset_armed = false;

}  // namespace

void dbg_frame_digest_record(uint32_t frame, uint64_t cycle) {
    ring[write_index] = {frame, acc.wr, acc.pc, acc.wc, acc.ws, acc.mmio, acc.mc, acc.sp, acc.sc, acc.qc, cycle};
    write_index = (write_index + 1) & (kFrameDigestSlots - 1);
    ++total;
}

uint64_t dbg_frame_digest_total() { return total; }

const FrameDigestRecord& dbg_frame_digest_oldest(uint32_t age) {
    // Until the ring has filled, the oldest record is in slot 0; afterwards it is in the slot due
    // to be overwritten next.
    const uint32_t first = total < kFrameDigestSlots ? 0 : write_index;
    return ring[(first + age) & (kFrameDigestSlots - 1)];
}

void dbg_frame_digest_reset_on_load() { reset_armed = true; }

void dbg_frame_digest_on_load() {
    if (!reset_armed) return;
    reset_armed = false;
    // Brings back the seeds from the member initialisers, not zeros.
    acc = {};
    write_index = 0;
    total = 0;
}
