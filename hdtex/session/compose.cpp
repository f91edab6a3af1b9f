// The compose path: resolves the replacements of a sampled page through the
// pack, hands out a single decoded image when one covers the whole request,
// and otherwise composes the decoded ones over the native texels.
#include "hdtex/session/compose.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "hdtex/assetroot/asset_root.h"
#include "hdtex/pack/tracking.h"
#include "hdtex/session/renderer.h"
#include "hdtex/session/session.h"

namespace {

// hdtex_compose turns a draw into a request, records it and fills the result from one of three
// sources: an asset-root image, a single pack image that spans the request, or a composition of
// the available pack images over decoded native texels. Compositions are cached in the session,
// keyed by VRAM content and candidate placement, and evicted by last use. Images that are not
// ready are requested and the call returns 0, unless another candidate can already be composed.
// The result borrows its pixels through a holder, so the caller must end with
// hdtex_compose_release.
constexpr size_t kMaxCandidates = 64;
constexpr uint64_t kMaxCompositionBytes = 64ull << 20;
constexpr size_t kMaxCompositions = 256;

std::atomic<uint64_t> composition_counter{0};

// Widens 5 bits to 8 with rounding: 31 gives 255, and 16 gives 4095 / 31 = 132.
uint8_t expand5(uint16_t c) { return static_cast<uint8_t>((c * 255 + 15) / 31); }

enum AlphaClass { kTransparent, kSemi, kOpaque };

// Without the flag, alpha alone decides, at 128. With it, black above alpha 242 counts as
// transparent, and a pixel at 242 or below is semi unless all four bytes are zero. So (0,0,0,255)
// is opaque without the flag and transparent with it, while (10,0,0,0) is transparent without it
// and semi with it.
AlphaClass alpha_class(const uint8_t* p, bool alpha_flag) {
  if (!alpha_flag) return p[3] >= 128 ? kOpaque : kTransparent;
  if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) return kTransparent;
  if (p[3] > 242) return (p[0] | p[1] | p[2]) ? kOpaque : kTransparent;
  return kSemi;
}

// Borrows its data from the running hdtex_compose call, so it must not be stored. images runs
// parallel to cands, with null pixels where an image is not ready.
struct Build {
  const HdtexDrawUse& req;
  const std::vector<HdtexCandidate>& cands;
  const ImageRef* images;
  const uint16_t* palette;
  bool linear;
};

void base_layer(const Build& b, Composition& c) {
  const HdtexDrawUse& r = b.req;
  const int s = 2 - r.mode;
  const int U = r.u_max - r.u_min + 1, V = r.v_max - r.v_min + 1;
  for (uint32_t y = 0; y < c.height; ++y)
    for (uint32_t x = 0; x < c.width; ++x) {
      // Takes the texel under the centre of the output pixel. With U = 16 and a width of 64, x = 5
      // gives 16 * 11 / 128 = 1.
      const int u = r.u_min + static_cast<int>(static_cast<uint64_t>(U) * (2 * x + 1) / (2 * c.width));
      const int row = static_cast<int>(static_cast<uint64_t>(V) * (2 * y + 1) / (2 * c.height));
      uint16_t v = r.vram[static_cast<size_t>(r.page_y + r.v_min + row) * 1024 + r.page_x + (u >> s)];
      // A halfword holds several indexes, lowest bits first: in mode 0, u = 6 reads halfword 1 of
      // the page row and shifts it by 8.
      if (r.mode == 0) v = b.palette[(v >> (4 * (u & 3))) & 15];
      else if (r.mode == 1) v = b.palette[(v >> (8 * (u & 1))) & 255];
      uint8_t* p = &c.pixels[(static_cast<size_t>(y) * c.width + x) * 4];
      p[0] = expand5(v & 31);
      p[1] = expand5((v >> 5) & 31);
      p[2] = expand5((v >> 10) & 31);
      // Only the all-zero texel is transparent; the top bit selects 128, the value overlay also
      // writes for semi.
      p[3] = v == 0 ? 0 : (v & 0x8000) ? 128 : 255;
    }
}

void overlay(const Build& b, Composition& c, const HdtexCandidate& cand, const ImageRef& img) {
  const HdtexDrawUse& r = b.req;
  const double U = r.u_max - r.u_min + 1, V = r.v_max - r.v_min + 1;
  const double W = c.width, H = c.height;
  const bool flag = cand.rkey.st != 0;
  // Gives a half-open range of output pixels, rounded outwards and clamped to the output. It may
  // include a pixel whose centre is outside the clip, which the exact test in the loop drops.
  auto span = [](double lo, double len, double base, double out, double in) {
    const int a = std::clamp(static_cast<int>(std::floor((lo - base) * out / in)), 0, static_cast<int>(out));
    const int z = std::clamp(static_cast<int>(std::ceil((lo + len - base) * out / in)), 0, static_cast<int>(out));
    return std::pair<int, int>{a, z};
  };
  const auto [y0, y1] = span(cand.clip_v, cand.clip_h, r.v_min, H, V);
  const auto [x0, x1] = span(cand.clip_u, cand.clip_w, r.u_min, W, U);
  const int iw = static_cast<int>(img.width), ih = static_cast<int>(img.height);
  auto at = [&](int px, int py) {
    return img.pixels + static_cast<size_t>(std::clamp(py, 0, ih - 1)) * img.stride +
           static_cast<size_t>(std::clamp(px, 0, iw - 1)) * 4;
  };
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const double su = (x + 0.5) * U / W + r.u_min, sv = (y + 0.5) * V / H + r.v_min;
      if (su < cand.clip_u || su >= cand.clip_u + cand.clip_w || sv < cand.clip_v || sv >= cand.clip_v + cand.clip_h)
        continue;
      // Scales texels to image pixels. A 256-pixel image over a span of 64 puts 10.125 texels past
      // the origin at 40.5, so pixel 40 is nearest.
      const double ix = iw * (su - cand.origin_u) / cand.span_w, iy = ih * (sv - cand.origin_v) / cand.span_h;
      const uint8_t* nearest = at(static_cast<int>(std::floor(ix)), static_cast<int>(std::floor(iy)));
      const AlphaClass cls = alpha_class(nearest, flag);
      uint8_t* out = &c.pixels[(static_cast<size_t>(y) * c.width + x) * 4];
      if (cls == kTransparent) {
        // A transparent replacement pixel clears what lies below, so the native texel does not
        // show through.
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      out[3] = cls == kSemi ? 128 : 255;
      out[0] = nearest[0];
      out[1] = nearest[1];
      out[2] = nearest[2];
      if (!b.linear) continue;
      // Bilinear over the neighbours of the same alpha class only, so edges
      // of cut-out sprites do not bleed their transparent colour.
      const double fx = ix - 0.5, fy = iy - 0.5;
      const int bx = static_cast<int>(std::floor(fx)), by = static_cast<int>(std::floor(fy));
      const double ax = fx - bx, ay = fy - by;
      double sum[3] = {0, 0, 0}, weight = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          const uint8_t* p = at(bx + i, by + j);
          if (flag && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) continue;
          if (alpha_class(p, flag) != cls) continue;
          const double w = (i ? ax : 1 - ax) * (j ? ay : 1 - ay);
          for (int k = 0; k < 3; ++k) sum[k] += w * p[k];
          weight += w;
        }
      // Dividing by the weight actually used keeps the brightness when neighbours were left out.
      if (weight > 0)
        for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(std::clamp(sum[k] / weight + 0.5, 0.0, 255.0));
    }
}

std::shared_ptr<Composition> find_composition(HdTextureSession& s, const std::vector<uint64_t>& key, uint64_t mask) {
  // The mask must match too: a composition built while some images were missing is not served once
  // more are ready.
  for (const std::shared_ptr<Composition>& c : s.compositions)
    if (c->source_mask == mask && c->key == key) {
      s.composition_hits += 1;
      c->last_use = ++s.use_clock;
      return c;
    }
  return nullptr;
}

std::shared_ptr<Composition> build(HdTextureSession& s, const Build& b, std::vector<uint64_t> key) {
  const HdtexDrawUse& r = b.req;
  const int sh = 2 - r.mode;
  // The request must lie inside the 1024x512 VRAM, since base_layer indexes it without wrapping.
  if (r.page_x + (r.u_max >> sh) > 1023 || r.page_y + r.v_max > 511) return nullptr;
  uint64_t mask = 0;
  double scale_x = 1, scale_y = 1;
  for (size_t i = 0; i < b.cands.size(); ++i) {
    if (!b.images[i].pixels) continue;
    mask |= 1ull << i;
    // The largest image-to-texel ratio sets each axis, from 1 upwards: a 256-pixel image over 64
    // texels turns a 100-texel request into 400 pixels.
    scale_x = std::max(scale_x, static_cast<double>(b.images[i].width) / b.cands[i].span_w);
    scale_y = std::max(scale_y, static_cast<double>(b.images[i].height) / b.cands[i].span_h);
  }
  // hdtex_compose has looked only for the full mask; this finds an earlier composition of the same
  // partial set.
  if (auto hit = find_composition(s, key, mask)) return hit;
  const int U = r.u_max - r.u_min + 1, V = r.v_max - r.v_min + 1;
  const double wd = std::ceil(scale_x * U), hd = std::ceil(scale_y * V);
  if (wd > 8192 || hd > 8192 || wd * hd * 4 > static_cast<double>(kMaxCompositionBytes)) return nullptr;
  const uint64_t bytes = static_cast<uint64_t>(wd) * static_cast<uint64_t>(hd) * 4;
  // Evicts the least recently used entries until both limits hold. The size test above guarantees
  // that the loop ends, at the latest with an empty cache.
  while (!s.compositions.empty() &&
         (s.compositions.size() >= kMaxCompositions || s.composition_bytes + bytes > kMaxCompositionBytes)) {
    auto oldest = std::min_element(s.compositions.begin(), s.compositions.end(),
                                   [](const auto& a, const auto& z) { return a->last_use < z->last_use; });
    s.composition_bytes -= (*oldest)->pixels.size();
    s.compositions.erase(oldest);
  }
  auto c = std::make_shared<Composition>();
  c->key = std::move(key);
  c->width = static_cast<uint32_t>(wd);
  c->height = static_cast<uint32_t>(hd);
  c->source_mask = mask;
  c->pixels.assign(bytes, 0);
  s.composition_builds += 1;
  s.composition_pixels += static_cast<uint64_t>(c->width) * c->height;
  base_layer(b, *c);
  for (size_t i = 0; i < b.cands.size(); ++i)
    if (b.images[i].pixels) overlay(b, *c, b.cands[i], b.images[i]);
  // A rebuild gets a new identity even for a key seen before, because the counter only rises.
  c->identity = ++composition_counter | (1ull << 63);
  c->last_use = ++s.use_clock;
  s.compositions.push_back(c);
  s.composition_bytes += bytes;
  return c;
}

}  // namespace

void hdtex_compose_release(HdComposeResult* result) {
  if (result == nullptr) return;
  // The holder keeps the pixels the result points to, so both go together; after the reset a
  // second call finds no holder.
  if (result->holder) {
    hdpack_release_image(&result->holder->image);
    delete result->holder;
  }
  *result = HdComposeResult{};
}

namespace {

// An asset-root replacement belongs to a whole upload: placed by where the
// sampled texels lie inside that upload.
int compose_from_asset_root(HdTextureSession* s, const HdtexDrawUse& req, HdComposeResult* result) {
  AssetRootMatch match;
  if (hdtex_asset_root_lookup(s->asset_root_set, &req, &match) != 1) return 0;
  s->matched_draws += 1;
  // The request comes first, so that an image that is not ready can be used by a later draw; this
  // draw then returns 0.
  hdtex_asset_root_request_image(s->asset_root_set, match.texel_crc, match.palette_crc);
  auto holder = std::make_unique<HdComposeHolder>();
  if (hdtex_asset_root_acquire_image(s->asset_root_set, match.texel_crc, match.palette_crc, &holder->image) != 1)
    return 0;
  const int texels_per_pixel = 4 >> req.mode;
  result->pixels = holder->image.pixels;
  result->width = holder->image.width;
  result->height = holder->image.height;
  result->row_bytes = holder->image.stride;
  result->extent_u = static_cast<uint32_t>(texels_per_pixel * match.upload_width);
  result->extent_v = match.upload_height;
  // offset_x counts halfwords, so u_min is first rounded down to a halfword boundary. In mode 0,
  // u_min = 10 and offset_x = 3 give 8 - 12 = -4, an origin left of the page.
  result->origin_u = (req.u_min / texels_per_pixel) * texels_per_pixel - texels_per_pixel * match.offset_x;
  result->origin_v = req.v_min - match.offset_y;
  result->identity = hdtex_asset_key(match.texel_crc, match.palette_crc);
  result->generation = hdtex_generation();
  result->kind = match.palette_crc == kIndexPaletteCrc ? 5 : 1;
  result->holder = holder.release();
  s->ready_draws += 1;
  return 1;
}

}  // namespace

int hdtex_compose(int texpage, int clut_x, int clut_y, const int* bounds, uint32_t texture_window, int blend,
                  HdComposeResult* result, int check_resident) {
  if (result == nullptr) return 0;
  *result = HdComposeResult{};
  HdTextureSession* s = hdtex_session();
  if (s == nullptr) return 0;
  s->draw_queries += 1;
  HdtexDrawUse req;
  if (!hdtex_build_request(texpage, clut_x, clut_y, bounds, texture_window, &req)) return 0;
  // Recorded before the replace_on test, so draws are tracked even while replacement is off.
  hdtex_record_draw_use(s, req, blend);
  if (!s->replace_on) return 0;
  ImageRef images[kMaxCandidates];
  auto release_all = [&] {
    for (ImageRef& ref : images) hdpack_release_image(&ref);
  };
  try {
    if (s->asset_root_set != nullptr) return compose_from_asset_root(s, req, result);
    HdtexCandidate found[kMaxCandidates];
    size_t count = 0;
    if (hdpack_find_candidates(s->pack, &req, blend != 0, found, kMaxCandidates, &count) != 1 || count == 0)
      return 0;
    s->matched_draws += 1;
    auto holder = std::make_unique<HdComposeHolder>();
    const HdtexCandidate& first = found[0];
    // Clip ends are exclusive and the request's bounds inclusive, so a clip from 0 with width 64
    // covers a u_max of 63.
    if (count == 1 && first.clip_u <= req.u_min && first.clip_v <= req.v_min && req.u_max < first.clip_u + first.clip_w &&
        req.v_max < first.clip_v + first.clip_h) {
      uint32_t width = 0, height = 0;
      if (check_resident && hdtex_renderer_resident(first.key, hdtex_generation(), &width, &height) == 1) {
        // The renderer holds this texture already: no decode, no pixels.
        result->width = width;
        result->height = height;
        result->row_bytes = width * 4;
      } else {
        hdpack_request_image(s->pack, first.key);
        if (hdpack_acquire_image(s->pack, first.key, &holder->image) != 1) return 0;
        result->pixels = holder->image.pixels;
        result->width = holder->image.width;
        result->height = holder->image.height;
        result->row_bytes = holder->image.stride;
      }
      result->origin_u = first.origin_u;
      result->origin_v = first.origin_v;
      result->extent_u = first.span_w;
      result->extent_v = first.span_h;
      result->identity = first.key;
      result->kind = first.rkey.st ? 3 : 2;
    } else {
      const int sh = 2 - req.mode;
      uint16_t palette[256] = {};
      const int entries = req.mode == 0 ? 16 : req.mode == 1 ? 256 : 0;
      for (int i = 0; i < entries; ++i)
        palette[i] = req.vram[static_cast<size_t>(req.clut_y % 512) * 1024 + (req.clut_x + i) % 1024];
      // Texels and palette enter by hash, so changed VRAM content leads to a new key instead of a
      // stale composition.
      std::vector<uint64_t> key = {
          (static_cast<uint64_t>(req.mode) << 32) | req.page_x | (static_cast<uint64_t>(req.page_y) << 16),
          static_cast<uint64_t>(req.u_min) | (req.v_min << 8) | (req.u_max << 16) |
              (static_cast<uint64_t>(req.v_max) << 24),
          hdtex_hash_vram_rect(req.vram, req.vram_pixels, req.page_x + (req.u_min >> sh), req.page_y + req.v_min,
                               (req.u_max >> sh) - (req.u_min >> sh) + 1, req.v_max - req.v_min + 1),
          hdtex_hash_halfwords(palette, static_cast<size_t>(entries)),
          hdpack_linear_filter(s->pack) ? 1u : 0u};
      std::vector<HdtexCandidate> cands(found, found + count);
      for (const HdtexCandidate& c : cands) {
        // Placement and clip belong in the key beside the image, since they decide where overlay
        // draws. The casts through 32 bits stop a negative origin from filling the upper half.
        const uint64_t words[10] = {c.key, static_cast<uint64_t>(static_cast<uint32_t>(c.origin_u)),
                                    static_cast<uint64_t>(static_cast<uint32_t>(c.origin_v)), c.span_w, c.span_h,
                                    static_cast<uint64_t>(static_cast<uint32_t>(c.clip_u)),
                                    static_cast<uint64_t>(static_cast<uint32_t>(c.clip_v)), c.clip_w, c.clip_h,
                                    c.rkey.st};
        key.insert(key.end(), words, words + 10);
      }
      // A shift by 64 is undefined, hence the separate case; 3 candidates give binary 111.
      const uint64_t all = count >= 64 ? ~0ull : (1ull << count) - 1;
      // Tried before an image is requested, because a complete composition needs none of its
      // sources.
      std::shared_ptr<Composition> comp = find_composition(*s, key, all);
      if (!comp) {
        bool any = false;
        // One ready image is enough to compose. Later calls search for the full mask again, so the
        // output is rebuilt as more images arrive.
        for (size_t i = 0; i < count; ++i) {
          hdpack_request_image(s->pack, cands[i].key);
          any |= hdpack_acquire_image(s->pack, cands[i].key, &images[i]) == 1;
        }
        if (!any) return 0;
        comp = build(*s, Build{req, cands, images, palette, hdpack_linear_filter(s->pack)}, std::move(key));
        release_all();
        if (!comp) return 0;
      }
      holder->composition = comp;
      result->pixels = comp->pixels.data();
      result->width = comp->width;
      result->height = comp->height;
      result->row_bytes = comp->width * 4;
      result->origin_u = req.u_min;
      result->origin_v = req.v_min;
      result->extent_u = static_cast<uint32_t>(req.u_max - req.u_min + 1);
      result->extent_v = static_cast<uint32_t>(req.v_max - req.v_min + 1);
      result->identity = comp->identity;
      result->kind = 4;
    }
    result->generation = hdtex_generation();
    // Ownership passes to the result here, and hdtex_compose_release deletes the holder.
    result->holder = holder.release();
    s->ready_draws += 1;
    return 1;
  } catch (const std::exception&) {
    release_all();
    hdtex_compose_release(result);
    return 0;
  }
}
