// Hands the OpenGL renderer's VRAM sync and restage to the save-state code:
// the OpenGL backend keeps VRAM on the GPU, so a save first reads it back
// and a load hands the loaded VRAM to the GPU surface. Both are no-ops while
// the software renderer draws.
#include "host/display/state_renderer.h"

#include "render_gl/gl/context/gl_settings.h"
#include "state/image/savestate.h"

namespace {

// The loaded VRAM goes to the GPU surface, and the picture presented before
// the load (with its interpolation history) is forgotten.
int restage_after_load() {
    const int modes = restage_vram_after_savestate();
    invalidate_present();
    return modes;
}

}  // namespace

void host_attach_state_renderer(bool opengl) {
    static const StateRendererHooks gl_hooks{sync_cpu, restage_after_load};
    savestate_set_renderer_hooks(opengl ? &gl_hooks : nullptr);
}
