// Rollback digests: the guest machine reduced to CRC-32 words, one per part
// ("cpu", "ram", "cd" ...), so two runs of the same frame can be compared
// cheaply and a difference named by the part it lies in. Each device part is
// hashed over its own save-state serialisation: the digest covers exactly
// what a save state covers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/netplay/netplay_session.h"

struct CpuState;

enum RollbackCpuWord { kDigCpu, kDigClk, kDigTim, kDigRam, kDigDirty, kDigProfile, kDigCore, kDigCpuWords };

// One frame of a rollback self-check window: the pad samples of the frame
// and the digests of the machine after it.
struct FrameDigest {
    NetplayPadRecord pads[8];
    uint32_t cpu[kDigCpuWords];
    uint32_t av, aux, cd, spad, dma;
    uint32_t sio[5];   // sioR, sioP, sioM, sioT, tail
};

void rollback_digest_cpu(const CpuState* cpu, uint32_t out[kDigCpuWords]);
uint32_t rollback_digest_gpu();
uint32_t rollback_digest_aux();
uint32_t rollback_digest_cd();
uint32_t rollback_digest_spad();
uint32_t rollback_digest_dma();
void rollback_digest_sio(uint32_t out[5]);
uint32_t rollback_spu_regs_only();
uint32_t rollback_digest_core(const CpuState* cpu);
uint32_t rollback_digest_spu_state();
uint32_t rollback_digest_mdec();
uint32_t rollback_digest_sio_all();
uint32_t rollback_digest_devices();
uint32_t rollback_digest_core_cd(const CpuState* cpu);

// Fills every digest of `out` (the pads are left as they are). The CPU
// digest is taken with pc 0: a frame boundary reached at another resume
// point is the same machine.
void rollback_digest_frame(const CpuState* cpu, FrameDigest* out);
// The number of differing parts, their names joined by "," in `text`.
int selfcheck_digest_parts(const FrameDigest* a, const FrameDigest* b, char* text, size_t size);

// Forgets the cached PSX_RB_SPU_DIG_REGS_ONLY switch (tests).
void rollback_digest_reset_switches();
