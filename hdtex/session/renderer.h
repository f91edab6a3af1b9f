// The renderer's side of HD textures as the session sees it: the HD mode
// switch, the cache of replacement textures and the GL-context borrow. The
// OpenGL renderer installs these calls when it is linked in; without them
// (other renderers, tools, tests of the pack side) each does nothing.
#pragma once

#include <cstdint>

struct HdRendererCalls {
  void (*set_mode)(int on);
  void (*clear_cache)();
  // 1 with the texture's size when the renderer holds {identity, generation}.
  int (*resident)(uint64_t identity, uint64_t generation, uint32_t* width, uint32_t* height);
  void (*borrow)(const char* label);
};

void hdtex_set_renderer(const HdRendererCalls* calls);

void hdtex_renderer_set_mode(int on);
void hdtex_renderer_clear_cache();
int hdtex_renderer_resident(uint64_t identity, uint64_t generation, uint32_t* width, uint32_t* height);
void hdtex_renderer_borrow(const char* label);
