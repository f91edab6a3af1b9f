// BIOS backends: the registry of translated BIOS modules (the one compiled
// into the program and those loaded at run time) and the active one, through
// which all guest dispatch goes and whose descriptor gives the address model.
#pragma once

#include <cstdint>

#include "modules/dispatch.h"

inline constexpr uint32_t kMaxBiosBackends = 8;

int register_bios_backend(const BiosBackend* backend);
// Back to start-up: only the compiled-in backends registered, none active.
void bios_backend_registry_reset();
uint32_t bios_backend_count();
// The registered backend at index (registration order), or null.
const BiosBackend* bios_backend_at(uint32_t index);
const BiosBackend* bios_backend_find(const char* image_id);
const BiosBackend* bios_backend_find_bundled();
int bios_backend_have_retail();
// Activation, dispatch through the active backend and its descriptor and
// kernel tables are the machine's: core/run/code_backend.h.

// The registered backend whose descriptor has this image size and CRC-32.
const BiosBackend* bios_backend_find_image(uint32_t size, uint32_t crc32);
