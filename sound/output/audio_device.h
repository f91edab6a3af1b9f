// The host's audio device as the audio pump drives it: a table of operations
// the host registers at start-up (SDL's audio device, host/glue/sdl_audio.cpp).
// With none registered there is no device: the stream functions do nothing,
// audio_host_start answers false and the run goes on silent, the pump still
// rendering and draining the SPU's output.
#pragma once

#include <cstdint>

#include "sound/output/host_audio.h"

struct AudioDeviceOps {
    bool (*start)();   // the audio subsystem up; false: no audio at all
    void (*stop)();
    // The device opened for `wanted` (pull: the callback that fills its
    // buffer, null to queue frames instead); 0 when none could be opened.
    uint32_t (*open)(const AudioSpec* wanted, AudioPullCallback pull, void* user);
    void (*pause)(uint32_t device, int paused);
    void (*close)(uint32_t device);
    void (*clear)(uint32_t device);
    uint32_t (*queued_bytes)(uint32_t device);
    int (*queue)(uint32_t device, const void* frames, uint32_t bytes);   // 0 when queued
    void (*lock)(uint32_t device);
    void (*unlock)(uint32_t device);
    const char* (*error)();   // the last failure's text
};

void audio_register_device(const AudioDeviceOps* ops);   // null: none
const AudioDeviceOps* audio_registered_device();
