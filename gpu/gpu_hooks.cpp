/*
 * Stores the hook tables that outer layers register, each pointer null until then, and provides
 * the fatal stop.
 */
#include "gpu/gpu_hooks.h"

#include <cstdio>
#include <cstdlib>

const GpuRendererHooks* gpu_renderer_hooks = nullptr;
const GpuTextureHooks* gpu_texture_hooks = nullptr;
const GpuModHooks* gpu_mod_hooks = nullptr;
const GpuDebugHooks* gpu_debug_hooks = nullptr;

void gpu_register_renderer_hooks(const GpuRendererHooks* hooks) { gpu_renderer_hooks = hooks; }
void gpu_register_texture_hooks(const GpuTextureHooks* hooks) { gpu_texture_hooks = hooks; }
void gpu_register_mod_hooks(const GpuModHooks* hooks) { gpu_mod_hooks = hooks; }
void gpu_register_debug_hooks(const GpuDebugHooks* hooks) { gpu_debug_hooks = hooks; }

void gpu_fatal_halt(const char* text)
{
    // A registered halt is not expected to come back; if it does, the code below still ends the
    // process, keeping the [[noreturn]] promise.
    if (gpu_debug_hooks) gpu_debug_hooks->fatal_halt(text);
    std::fprintf(stderr, "FATAL: %s\n", text ? text : "(fatal)");
    std::fflush(stderr);
    std::exit(1);
}
