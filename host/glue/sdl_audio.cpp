/*
 * Wraps SDL2's audio calls in the function table that the audio pump drives. An open with a pull
 * callback makes SDL fetch samples through the trampoline, while an open without one leaves the
 * device to be fed through the queue function. The callback and its user pointer sit in one
 * file-wide slot, so only one pulling device can be open at a time.
 */
#include "host/glue/sdl_audio.h"

#include <SDL.h>

#include "sound/output/audio_device.h"

namespace {

AudioPullCallback sdl_pull_callback = nullptr;
void* sdl_pull_user = nullptr;

void SDLCALL sdl_pull_trampoline(void*, Uint8* stream, int len) {
    const AudioPullCallback cb = sdl_pull_callback;
    if (cb != nullptr) cb(sdl_pull_user, stream, len);
}

bool sdl_audio_start() { return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; }
void sdl_audio_stop() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

uint32_t sdl_audio_open(const AudioSpec* wanted, AudioPullCallback pull, void* user) {
    SDL_AudioSpec want{};
    want.freq = wanted->freq;
    want.format = AUDIO_S16SYS;   // kAudioS16Native, the only format the stream plays
    want.channels = static_cast<Uint8>(wanted->channels);
    want.samples = static_cast<Uint16>(wanted->samples);
    // Filled before the open, so the trampoline finds them from its first call.
    sdl_pull_callback = pull;
    sdl_pull_user = user;
    want.callback = pull != nullptr ? sdl_pull_trampoline : nullptr;
    SDL_AudioSpec have{};
    // Zero allowed changes makes SDL convert to the wanted format itself, so `have` needs no
    // check.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        sdl_pull_callback = nullptr;
        sdl_pull_user = nullptr;
    }
    return id;
}

void sdl_audio_pause(uint32_t device, int paused) { SDL_PauseAudioDevice(device, paused); }
void sdl_audio_close(uint32_t device) {
    // Closing comes first because SDL ends the device's callbacks there; only then can the slot be
    // emptied.
    SDL_CloseAudioDevice(device);
    sdl_pull_callback = nullptr;
    sdl_pull_user = nullptr;
}
void sdl_audio_clear(uint32_t device) { SDL_ClearQueuedAudio(device); }
uint32_t sdl_audio_queued_bytes(uint32_t device) { return SDL_GetQueuedAudioSize(device); }
int sdl_audio_queue(uint32_t device, const void* frames, uint32_t bytes) { return SDL_QueueAudio(device, frames, bytes); }
void sdl_audio_lock(uint32_t device) { SDL_LockAudioDevice(device); }
void sdl_audio_unlock(uint32_t device) { SDL_UnlockAudioDevice(device); }
const char* sdl_audio_error() { return SDL_GetError(); }

// Initialised by position, so the order must match the members of AudioDeviceOps.
const AudioDeviceOps kSdlAudio{sdl_audio_start, sdl_audio_stop, sdl_audio_open, sdl_audio_pause,
                               sdl_audio_close, sdl_audio_clear, sdl_audio_queued_bytes, sdl_audio_queue,
                               sdl_audio_lock, sdl_audio_unlock, sdl_audio_error};

}  // namespace

const AudioDeviceOps* sdl_audio_device() { return &kSdlAudio; }
void sdl_audio_register() { audio_register_device(&kSdlAudio); }
