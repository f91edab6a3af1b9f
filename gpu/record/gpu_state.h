// The GPU register record as one flat 288-byte little-endian record (save
// states, rollback digests, render-pass checkpoints) and its text dump.
#pragma once

#include <cstddef>
#include <cstdint>

struct GpuStateCursor {
    uint8_t* data;  // null: only count the size
    const uint8_t* end;
    uint64_t count;
};

int gpu_state_serialize(GpuStateCursor* cursor);
uint32_t gpu_state_size();
uint32_t gpu_state_record_size();
void gpu_state_save(uint8_t* buffer);
int gpu_state_save_checked(uint8_t* buffer);
// Reads a record; every field is checked before any is applied.
int gpu_state_deserialize(GpuStateCursor* cursor);
int gpu_state_load(const uint8_t* data, size_t length);
int gpu_state_dump_text(char* buffer, size_t size);
int gpu_checkpoint_save();
void gpu_checkpoint_restore();
uint64_t gpu_state_digest();
