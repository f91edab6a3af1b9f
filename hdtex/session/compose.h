// The compose path: the replacement texture for a sampled texture page,
// asked for by the OpenGL texture cache for each textured draw.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hdtex/pack/pack.h"

struct Composition {
  std::vector<uint64_t> key;
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  uint64_t identity = 0;
  uint64_t last_use = 0;
  uint64_t source_mask = 0;
};

// Keeps the returned image alive until the result is released.
struct HdComposeHolder {
  ImageRef image;
  std::shared_ptr<const Composition> composition;
};

struct HdComposeResult {
  const uint8_t* pixels;
  uint32_t width, height, row_bytes;
  uint64_t identity;
  uint64_t generation;
  int32_t origin_u, origin_v;
  uint32_t extent_u, extent_v;
  int32_t kind;  // 0 none, 1 asset-root image, 2 pack image, 3 pack image with PS1 alpha, 4 composition,
                 // 5 asset-root index image (red holds the palette index)
  HdComposeHolder* holder;
};

// 1 with `result` filled, 0 with it zeroed (draw the native texels).
int hdtex_compose(int texpage, int clut_x, int clut_y, const int* bounds, uint32_t texture_window,
                  int blend, HdComposeResult* result, int check_resident);
void hdtex_compose_release(HdComposeResult* result);
