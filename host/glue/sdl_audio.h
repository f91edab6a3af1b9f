// SDL2's audio device as the table the audio pump drives
// (sound/output/audio_device.h); the host registers it at start-up.
#pragma once

struct AudioDeviceOps;

const AudioDeviceOps* sdl_audio_device();
void sdl_audio_register();   // audio_register_device(sdl_audio_device())
