// The renderer's calls as the session makes them; nothing without a renderer.
#include "hdtex/session/renderer.h"

namespace {

// Forwards the session's requests to a table of renderer callbacks, checking both the table and
// the entry first, so single entries may be null. The table is kept by pointer, so it must outlive
// its use here.
const HdRendererCalls* renderer = nullptr;

}  // namespace

void hdtex_set_renderer(const HdRendererCalls* calls) { renderer = calls; }

void hdtex_renderer_set_mode(int on) {
  if (renderer && renderer->set_mode) renderer->set_mode(on);
}

void hdtex_renderer_clear_cache() {
  if (renderer && renderer->clear_cache) renderer->clear_cache();
}

int hdtex_renderer_resident(uint64_t identity, uint64_t generation, uint32_t* width, uint32_t* height) {
  if (renderer && renderer->resident) return renderer->resident(identity, generation, width, height);
  return 0;
}

void hdtex_renderer_borrow(const char* label) {
  if (renderer && renderer->borrow) renderer->borrow(label);
}
