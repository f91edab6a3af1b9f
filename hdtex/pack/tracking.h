// What the guest uploaded into VRAM, per texture pack: a pixel snapshot
// (Source) of every CPU-to-VRAM upload, kept live while some part of it is
// still unchanged in VRAM, and the replacement lookup for sampled pages that
// reads it. Runs on the thread that emulates the GPU; takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hdtex/key/replacement_key.h"

struct HdTexturePack;

// A textured draw's use of a texture page.
struct HdtexDrawUse {
  uint16_t page_x = 0;
  uint16_t page_y = 0;
  uint8_t mode = 0;  // 0 4-bit, 1 8-bit, 2 15-bit
  uint8_t u_min = 0, u_max = 0, v_min = 0, v_max = 0;
  uint16_t clut_x = 0, clut_y = 0;
  const uint16_t* vram = nullptr;
  uint64_t vram_pixels = 0;
};

struct HdtexRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const HdtexRect&) const = default;
};

inline bool hdtex_rects_intersect(const HdtexRect& a, const HdtexRect& b) {
  return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < b.x + b.width &&
         b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// One sampled use of a Source: the rectangle relative to the Source origin
// and the CLUT the draw used, captured when it drew.
struct TextureUse {
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint16_t clut[256] = {};
  uint64_t clut_hash = 0;
  uint16_t clut_count = 0;
  uint16_t clut_x = 0, clut_y = 0;
  uint8_t mode = 0;
  uint8_t semi = 0;
};

struct Source {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  uint64_t hash = 0;
  std::vector<uint16_t> pixels;
  std::vector<TextureUse> uses;
  const HdTexturePack* owner = nullptr;
  uint8_t kind = 0;  // 0 upload snapshot, 1 whole-page snapshot
  uint8_t used = 0;
  uint8_t has_new_uses = 0;
};

struct LiveFragment {
  std::shared_ptr<Source> source;
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t splits = 0;
};

// A whole texture page kept for dumping (DumpTexturePages).
struct PageSnapshot {
  std::shared_ptr<Source> source;
  uint8_t mode = 0;
  uint16_t clut_x = 0, clut_y = 0;
};

struct HashMemoEntry {
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint64_t hash = 0;
  const uint16_t* vram = nullptr;
};

// One replacement that applies to a sampled page.
struct HdtexCandidate {
  ReplacementKey rkey;  // its st marker is the candidate's alpha flag
  uint64_t key = 0;     // entry number
  const char* path = nullptr;
  int32_t origin_u = 0, origin_v = 0;
  uint16_t span_w = 0, span_h = 0;
  int32_t clip_u = 0, clip_v = 0;
  uint16_t clip_w = 0, clip_h = 0;
};

struct LookupCacheEntry {
  HdtexDrawUse request;
  bool blend = false;
  int status = 0;
  std::vector<HdtexCandidate> candidates;
};

struct CopyCarry {
  HdtexRect rect;
  uint32_t splits = 0;
};

// Tracking state of one pack.
struct PackTracking {
  std::vector<LiveFragment> fragments;
  std::vector<PageSnapshot> pages;
  std::vector<std::shared_ptr<Source>> pending;  // oldest first
  uint64_t retained_bytes = 0;
  std::vector<CopyCarry> carry;
  HdtexRect copy_dest;
  bool copy_pending = false;
  std::vector<HashMemoEntry> memo;
  std::vector<LookupCacheEntry> lookups;
  bool budget_reported = false;
};

inline constexpr size_t kMaxLiveFragments = 8192;
inline constexpr size_t kMaxPendingSources = 8192;

// The VRAM rectangle a draw-use request covers; false when it is invalid.
bool hdpack_sample_rect(const HdtexDrawUse& request, HdtexRect* rect);

void hdpack_note_write(HdTexturePack* pack, int x, int y, int width, int height);
bool hdpack_note_upload(HdTexturePack* pack, int x, int y, int width, int height,
                        const uint16_t* vram, size_t vram_halfwords);
int hdpack_note_copy(HdTexturePack* pack, int sx, int sy, int dx, int dy, int width, int height,
                     const uint16_t* vram, size_t vram_halfwords);
int hdpack_note_copy_end(HdTexturePack* pack, const uint16_t* vram, size_t vram_halfwords);
void hdpack_reset_tracking(HdTexturePack* pack);
std::shared_ptr<Source> hdpack_snapshot(HdTexturePack* pack, int x, int y, int width, int height,
                                        const uint16_t* vram, uint8_t kind);
bool hdpack_adopt_tracking(HdTexturePack* fresh, HdTexturePack* old);
// Dumping: texture uses of sampled pages and their finalisation into dump
// jobs for the worker.
int hdpack_note_texture_use(HdTexturePack* pack, const HdtexDrawUse* request, bool blend, char* message,
                            size_t message_size);
int hdpack_record_use(HdTexturePack* pack, Source* source, const HdtexRect& rect, const HdtexDrawUse& request,
                      bool blend);
bool hdpack_finalize_source(HdTexturePack* pack, Source* source, bool keep_uses);
// Finalises and retires pending Sources that nothing refers to any more.
void hdpack_finalize_unreferenced(HdTexturePack* pack);
// Removes the pending Source at `index` and its bytes.
void hdpack_retire_pending(HdTexturePack* pack, size_t index);
int hdpack_checkpoint(HdTexturePack* pack, char* message, size_t message_size);

int hdpack_find_candidates(HdTexturePack* pack, const HdtexDrawUse* request, bool blend,
                           HdtexCandidate* out, size_t capacity, size_t* count);
int hdpack_find_replacement(HdTexturePack* pack, const HdtexDrawUse* request, bool blend,
                            HdtexCandidate* out);
