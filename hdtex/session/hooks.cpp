// VRAM tracking hooks of the GPU: every VRAM change is forwarded to the
// installed session's pack. Plain calls, so that a render ring can replay
// them on the render thread in order with the drawing around them.
#include <algorithm>
#include <new>
#include <vector>

#include "hdtex/assetroot/asset_root.h"
#include "hdtex/pack/pack.h"
#include "hdtex/pack/tracking.h"
#include "hdtex/session/session.h"
#include "hdtex/session/vram_notes.h"

namespace {

// Turns the GPU's reports of VRAM writes, uploads and copies into updates of two trackers, the
// asset-root set's and the pack's, and turns textured draws into sampling requests for the dump
// recorder. Coordinates are wrapped into the 1024 by 512 VRAM before they reach a tracker, and a
// change whose extent or content cannot be known resets the tracking instead. A copy takes two
// calls, hdtex_note_copy and then hdtex_note_copy_end, linked by the session's copy_pending flag.
constexpr size_t kVramHalfwords = 1024 * 512;

// The second modulo covers negative input: -16 % 1024 is -16 in C++, and adding 1024 gives 1008.
int wrap_x(int x) { return ((x % 1024) + 1024) % 1024; }
int wrap_y(int y) { return ((y % 512) + 512) % 512; }

constexpr size_t kMaxRecentUploads = 256;
constexpr uint64_t kMaxRecentPixels = 524288;

// Remembers an upload whose content the asset-root set knows, for replay
// after a state load; bounded in entries and pixels.
void remember_upload(HdTextureSession* s, int x, int y, int w, int h) {
  // The narrowing loses nothing, because hdtex_note_upload has wrapped x and y and bounded w and h
  // before it calls.
  const RecentUpload rect{static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(w),
                          static_cast<uint16_t>(h)};
  auto& list = s->recent_uploads;
  // A repeated rectangle keeps its old place, so eviction goes by first sighting and not by latest
  // use.
  for (const RecentUpload& r : list)
    if (r.x == rect.x && r.y == rect.y && r.w == rect.w && r.h == rect.h) return;
  list.push_back(rect);
  for (;;) {
    uint64_t pixels = 0;
    for (const RecentUpload& r : list) pixels += static_cast<uint64_t>(r.w) * r.h;
    // The pixel cap equals one whole VRAM. Two uploads of 1024x256 make exactly 524288 and both
    // stay; a 64x64 upload after them adds 4096 and pushes out the oldest.
    if (list.size() < 2 || (list.size() <= kMaxRecentUploads && pixels <= kMaxRecentPixels)) break;
    list.erase(list.begin());
  }
}

}  // namespace

void hdtex_attach_vram(uint16_t* vram) { hdtex_set_vram_reset(vram); }

void hdtex_note_write(int x, int y, int w, int h) {
  HdTextureSession* s = hdtex_session();
  if (s == nullptr || w <= 0 || h <= 0) return;
  if (w > 1024 || h > 512) {
    hdtex_tracking_reset();
    return;
  }
  hdtex_tracker_forget_rect(s->asset_root_set, wrap_x(x), wrap_y(y), w, h);
  hdpack_note_write(s->pack, wrap_x(x), wrap_y(y), w, h);
}

// What was tracked under the rectangle is dropped when the transfer starts; hdtex_note_upload
// registers the new content later.
void hdtex_note_upload_begin(int x, int y, int w, int h) { hdtex_note_write(x, y, w, h); }

// The GPU reports the start of a CPU-to-VRAM transfer under this name.
void hdtex_note_fill(int x, int y, int w, int h) { hdtex_note_upload_begin(x, y, w, h); }

// Reads the texels back from VRAM and ignores the pixel argument, so it must run after the
// transfer has landed there.
void hdtex_note_upload(int x, int y, int w, int h, const uint16_t*) {
  HdTextureSession* s = hdtex_session();
  uint16_t* vram = hdtex_vram();
  if (s == nullptr || vram == nullptr || w < 1 || w > 1024 || h < 1 || h > 512) return;
  if (w == 1024 && h == 512) {  // a whole VRAM, as after a state load
    hdtex_tracking_reset();
    return;
  }
  x = wrap_x(x);
  y = wrap_y(y);
  uint32_t crc = 0;
  if (s->asset_root_set != nullptr) {
    std::vector<uint16_t> scratch;
    try {
      scratch.resize(static_cast<size_t>(w) * h);
    } catch (const std::bad_alloc&) {
      hdtex_tracking_reset();  // what was uploaded is unknown now
      return;
    }
    // The masks carry an upload across the VRAM edge: with x = 1000 and w = 64, i = 24 reads
    // column 0.
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        scratch[static_cast<size_t>(j) * w + i] = vram[((y + j) & 511) * 1024 + ((x + i) & 1023)];
    hdtex_tracker_add_upload(s->asset_root_set, x, y, w, h, scratch.data(), scratch.size(), &crc);
  }
  hdpack_note_upload(s->pack, x, y, w, h, vram, kVramHalfwords);
  if (s->asset_root_set != nullptr && hdtex_asset_root_has_texel(s->asset_root_set, crc))
    remember_upload(s, x, y, w, h);
}

void hdtex_note_copy(int sx, int sy, int dx, int dy, int w, int h) {
  HdTextureSession* s = hdtex_session();
  uint16_t* vram = hdtex_vram();
  if (s == nullptr || vram == nullptr) return;
  // Drops a copy whose end was never reported, so that hdtex_note_copy_end cannot finish it with
  // this one's data.
  s->copy_pending = false;
  if (w < 1 || w > 1024 || h < 1 || h > 512) {
    hdtex_tracking_reset();
    return;
  }
  dx = wrap_x(dx);
  dy = wrap_y(dy);
  hdtex_tracker_forget_rect(s->asset_root_set, dx, dy, w, h);
  // A result of 1 leaves the copy open until hdtex_note_copy_end; with any other result the
  // destination is reported as a plain write of unknown content.
  if (hdpack_note_copy(s->pack, wrap_x(sx), wrap_y(sy), dx, dy, w, h, vram, kVramHalfwords) == 1)
    s->copy_pending = true;
  else
    hdpack_note_write(s->pack, dx, dy, w, h);
}

void hdtex_note_copy_end() {
  HdTextureSession* s = hdtex_session();
  if (s == nullptr || !s->copy_pending) return;
  s->copy_pending = false;
  hdpack_note_copy_end(s->pack, hdtex_vram(), kVramHalfwords);
}

bool hdtex_build_request(int texpage, int clut_x, int clut_y, const int* bounds, uint32_t texture_window,
                         HdtexDrawUse* request) {
  const int mode = (texpage >> 7) & 3;
  if (bounds == nullptr || hdtex_vram() == nullptr) return false;
  const int left = bounds[0], top = bounds[1], right = bounds[2], bottom = bounds[3];
  // Bounds are inclusive and must lie within one 256x256 page; mode 3 is refused.
  if (mode == 3 || left < 0 || top < 0 || right > 255 || bottom > 255 || right < left || bottom < top)
    return false;
  // The texture window folds texels; the sampled span is that of the
  // folded coordinates.
  const int mask_x = texture_window & 0x1F, mask_y = (texture_window >> 5) & 0x1F;
  // Mask and offset count in units of 8 texels, hence the multiplications by 8 below.
  const int off_x = (texture_window >> 10) & 0x1F, off_y = (texture_window >> 15) & 0x1F;
  int u_lo = 255, u_hi = 0, v_lo = 255, v_hi = 0;
  // Every coordinate is folded, since folding the two ends is not enough. With mask 1, offset 0
  // and u from 6 to 9, the folded values are 6, 7, 0, 1, so the span is 0 to 7, while the ends
  // alone would give 1 to 6.
  for (int u = left; u <= right; ++u) {
    const int w = (u & ~(mask_x * 8)) | ((off_x & mask_x) * 8);
    u_lo = std::min(u_lo, w);
    u_hi = std::max(u_hi, w);
  }
  for (int v = top; v <= bottom; ++v) {
    const int w = (v & ~(mask_y * 8)) | ((off_y & mask_y) * 8);
    v_lo = std::min(v_lo, w);
    v_hi = std::max(v_hi, w);
  }
  *request = HdtexDrawUse{};
  // For example, texpage 0x1A gives page_x 10 * 64 = 640 and, with bit 4 set, page_y 256.
  request->page_x = static_cast<uint16_t>((texpage & 0xF) * 64);
  request->page_y = static_cast<uint16_t>((texpage & 0x10) ? 256 : 0);
  request->mode = static_cast<uint8_t>(mode);
  request->u_min = static_cast<uint8_t>(u_lo);
  request->u_max = static_cast<uint8_t>(u_hi);
  request->v_min = static_cast<uint8_t>(v_lo);
  request->v_max = static_cast<uint8_t>(v_hi);
  request->clut_x = static_cast<uint16_t>(clut_x);
  request->clut_y = static_cast<uint16_t>(clut_y);
  request->vram = hdtex_vram();
  request->vram_pixels = kVramHalfwords;
  return true;
}

void hdtex_record_draw_use(HdTextureSession* s, const HdtexDrawUse& request, int blend) {
  if (!s->dump_on || s->dump_failed || hdtex_replaying()) return;  // a replayed frame was recorded when it drew
  char message[256] = "";
  const int result = hdpack_note_texture_use(s->pack, &request, blend != 0, message, sizeof message);
  if (result == 1) {
    s->dump_records += 1;
  } else if (result < 0) {
    // A failure latches: nothing more is recorded until hd_set_dump completes a switch or a new
    // session is installed.
    s->dump_failed = true;
    s->last_error = message;
  }
}

void hdtex_note_draw_use(int texpage, int clut_x, int clut_y, const int* bounds,
                         uint32_t texture_window, int blend) {
  HdTextureSession* s = hdtex_session();
  if (s == nullptr || !s->dump_on || s->dump_failed) return;
  HdtexDrawUse request;
  if (!hdtex_build_request(texpage, clut_x, clut_y, bounds, texture_window, &request)) return;
  s->draw_queries += 1;
  hdtex_record_draw_use(s, request, blend);
}

void hdtex_note_palette(int texpage, int clut_x, int clut_y, HdtexUvBox box, uint32_t texture_window,
                        int semi_transparent) {
  const int bounds[4] = {box.u_min, box.v_min, box.u_max, box.v_max};
  hdtex_note_draw_use(texpage, clut_x, clut_y, bounds, texture_window, semi_transparent);
}

namespace {

// Functions are bound by position. hdtex_note_write and hdtex_note_fill share a signature, so
// swapping them would still compile.
const GpuTextureHooks kTracker{
    hdtex_attach_vram, hdtex_tracking_active, hdtex_dump_active, hdtex_note_write,    hdtex_note_fill,
    hdtex_note_upload, hdtex_note_copy,       hdtex_note_copy_end, hdtex_note_palette,
};

}  // namespace

void hdtex_register_gpu_hooks() { gpu_register_texture_hooks(&kTracker); }
