#include "gpu/gpu_hooks.h"

const GpuRendererHooks* gpu_renderer_hooks = nullptr;
const GpuTextureHooks* gpu_texture_hooks = nullptr;
const GpuModHooks* gpu_mod_hooks = nullptr;

void gpu_register_renderer_hooks(const GpuRendererHooks* hooks) { gpu_renderer_hooks = hooks; }
void gpu_register_texture_hooks(const GpuTextureHooks* hooks) { gpu_texture_hooks = hooks; }
void gpu_register_mod_hooks(const GpuModHooks* hooks) { gpu_mod_hooks = hooks; }
