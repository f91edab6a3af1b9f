// The OpenGL renderer as the GPU reaches it: its entry points behind the
// GPU's renderer hooks (gpu/gpu_hooks.h) and the registration the host's
// start-up makes before the GPU selects a renderer.
#pragma once

struct GpuBackendOps;

// The OpenGL backend table (enqueuing or direct), or none when unavailable.
const GpuBackendOps* gl_ops_table();
// True while the OpenGL renderer draws with precise depths (PGXP depth, seams,
// perspective colour or bloom-source marking).
bool gl_precise_z_available();
// True when the OpenGL renderer can keep retained texture banks for the session.
bool gl_retained_banks_ready();
// Frame generation: true while it records guest frames.
bool framegen_wants_view_samples();

// Makes the OpenGL renderer and frame generation the GPU's renderer hooks.
void render_gl_register_gpu_hooks();
