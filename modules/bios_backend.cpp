// BIOS backend registry and activation.
#include "modules/bios_backend.h"

#include <cstring>

#include "modules/neighbours.h"
#include "modules/translated_code.h"

namespace {

// Keeps a fixed array of backend pointers and answers lookups by scanning it in registration
// order. Queries and registrations first run register_compiled_in, so the compiled-in entries take
// the lowest indices whichever call comes first. Both ways in refuse a null descriptor, which is
// why the searches dereference it unchecked. The array stores bare pointers, so a backend must
// outlive its registration.
const BiosBackend* g_registry[kMaxBiosBackends];
uint32_t g_count = 0;
bool g_compiled_in_done = false;

void append(const BiosBackend* b) {
    for (uint32_t i = 0; i < g_count; ++i)
        if (g_registry[i] == b) return;
    if (g_count < kMaxBiosBackends) g_registry[g_count++] = b;
}

// The backends compiled into the program join the registry before anything
// looks at it, in the order of the compiled-in list.
void register_compiled_in() {
    if (g_compiled_in_done) return;
    g_compiled_in_done = true;
    uint32_t n = compiled_bios_backend_count;
    if (n > kMaxBiosBackends) n = kMaxBiosBackends;
    for (uint32_t i = 0; i < n; ++i)
        if (compiled_bios_backends[i] != nullptr && compiled_bios_backends[i]->descriptor != nullptr)
            append(compiled_bios_backends[i]);
}

// Fills the registry during static initialisation. If another file's initialiser calls in earlier,
// that call does the filling and this constructor finds the flag set.
struct CompiledInRegistration {
    CompiledInRegistration() { register_compiled_in(); }
} g_static_registration;

}  // namespace

void bios_backend_registry_reset() {
    g_count = 0;
    // The flag has to be cleared before register_compiled_in runs below; otherwise that call
    // returns at once and the registry stays empty.
    g_compiled_in_done = false;
    bios_backend_deactivate();
    register_compiled_in();
}

int register_bios_backend(const BiosBackend* backend) {
    register_compiled_in();
    if (backend == nullptr || backend->descriptor == nullptr) return 0;
    // This test precedes the capacity test, so registering a known backend again succeeds even
    // when the array is full.
    for (uint32_t i = 0; i < g_count; ++i)
        if (g_registry[i] == backend) return 1;
    if (g_count >= kMaxBiosBackends) return 0;
    g_registry[g_count++] = backend;
    return 1;
}

uint32_t bios_backend_count() {
    register_compiled_in();
    return g_count;
}

const BiosBackend* bios_backend_at(uint32_t index) {
    register_compiled_in();
    return index < g_count ? g_registry[index] : nullptr;
}

const BiosBackend* bios_backend_find(const char* image_id) {
    register_compiled_in();
    if (image_id == nullptr) return nullptr;
    for (uint32_t i = 0; i < g_count; ++i) {
        const char* id = g_registry[i]->descriptor->image_id;
        if (id != nullptr && std::strcmp(id, image_id) == 0) return g_registry[i];
    }
    return nullptr;
}

const BiosBackend* bios_backend_find_bundled() {
    register_compiled_in();
    for (uint32_t i = 0; i < g_count; ++i)
        if (g_registry[i]->descriptor->bundled != 0) return g_registry[i];
    return nullptr;
}

int bios_backend_have_retail() {
    register_compiled_in();
    for (uint32_t i = 0; i < g_count; ++i)
        if (g_registry[i]->descriptor->bundled == 0) return 1;
    return 0;
}

const BiosBackend* bios_backend_find_image(uint32_t size, uint32_t crc32) {
    register_compiled_in();
    for (uint32_t i = 0; i < g_count; ++i) {
        const BiosModuleDescriptor* d = g_registry[i]->descriptor;
        if (d->size == size && d->crc32 == crc32) return g_registry[i];
    }
    return nullptr;
}
