// Texture pack VRAM upload tracking: write, upload and copy notes, the
// snapshot budget and the adoption of tracking by a reopened pack.
#include "hdtex/pack/tracking.h"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "hdtex/pack/pack.h"

namespace {

// 1024 x 512 halfwords. Callers pass the whole of VRAM, and anything shorter is rejected before it
// is indexed.
constexpr size_t kWholeVram = 0x80000;

bool contains(const HdtexRect& outer, const HdtexRect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

HdtexRect rect_of(const LiveFragment& f) { return {f.x, f.y, f.width, f.height}; }

// Width in VRAM halfwords, not texels: 256 texels take 64 halfwords at 4 bits, 128 at 8 bits and
// 256 at 15 bits.
int page_width(int mode) { return mode == 0 ? 64 : mode == 1 ? 128 : 256; }

// The page rectangle and, for paletted modes, the CLUT span of a cached
// lookup: a write into either makes its answer stale.
bool lookup_touched(const LookupCacheEntry& e, const HdtexRect& piece) {
  const HdtexDrawUse& r = e.request;
  // Tests the full page height and width, not just the sampled u/v range, so a write elsewhere on
  // the page also drops the answer.
  if (hdtex_rects_intersect({r.page_x, r.page_y, page_width(r.mode), 256}, piece)) return true;
  return r.mode < 2 && hdtex_rects_intersect({r.clut_x, r.clut_y, r.mode == 0 ? 16 : 256, 1}, piece);
}

// The rectangle cut at the VRAM edges into up to four pieces.
int clip_pieces(int x, int y, int width, int height, HdtexRect out[4]) {
  // The double modulo brings negative positions into range: x = -8 becomes 1016. With x = 1000 and
  // width 40, 24 columns stay at 1000 and 16 wrap to column 0. Width and height must not exceed
  // the VRAM size, or the wrapped part would itself run over the edge; hdpack_note_write checks
  // this first.
  const int xs = ((x % 1024) + 1024) % 1024, ys = ((y % 512) + 512) % 512;
  const int wa = std::min(width, 1024 - xs), ha = std::min(height, 512 - ys);
  const HdtexRect all[4] = {{xs, ys, wa, ha},
                            {0, ys, width - wa, ha},
                            {xs, 0, wa, height - ha},
                            {0, 0, width - wa, height - ha}};
  int n = 0;
  for (const HdtexRect& r : all)
    if (r.width > 0 && r.height > 0) out[n++] = r;
  return n;
}

// A page snapshot's page rectangle or the CLUT row span of one of its
// paletted uses lies under the piece.
bool page_touched(const PageSnapshot& p, const HdtexRect& piece) {
  const Source& s = *p.source;
  if (hdtex_rects_intersect({s.x, s.y, static_cast<int>(s.width), static_cast<int>(s.height)}, piece)) return true;
  for (const TextureUse& u : s.uses)
    if (u.mode < 2 && hdtex_rects_intersect({u.clut_x, u.clut_y, u.clut_count, 1}, piece)) return true;
  return false;
}

}  // namespace

// Subtracts exactly what hdpack_snapshot added. Fragments or pages may still hold the Source
// afterwards, but it no longer counts against the budget.
void hdpack_retire_pending(HdTexturePack* pack, size_t index) {
  PackTracking& t = pack->tracking;
  const Source& s = *t.pending[index];
  t.retained_bytes -= static_cast<uint64_t>(s.width) * s.height * 2;
  t.pending.erase(t.pending.begin() + static_cast<std::ptrdiff_t>(index));
}

bool hdpack_sample_rect(const HdtexDrawUse& r, HdtexRect* rect) {
  if (r.vram == nullptr || r.vram_pixels < kWholeVram || r.mode > 2 || r.u_max < r.u_min ||
      r.v_max < r.v_min)
    return false;
  // Pages start at multiples of 64 columns and at row 0 or 256.
  if (r.page_x % 64 != 0 || r.page_x >= 1024 || r.page_y > 256 || r.page_y % 256 != 0) return false;
  // A page may not wrap at the right edge: a 15-bit page at x = 832 would end at 1088 and is
  // refused, while one at 768 ends exactly at 1024.
  if (r.page_x + page_width(r.mode) > 1024) return false;
  // Turns texel columns into halfwords, four or two texels to each in the paletted modes. At 4
  // bits, u 5 to 18 covers halfwords 1 to 4, so the width is 4: partly used halfwords count in
  // full.
  const int shift = r.mode == 0 ? 2 : r.mode == 1 ? 1 : 0;
  HdtexRect out{r.page_x + (r.u_min >> shift), r.page_y + r.v_min,
                (r.u_max >> shift) - (r.u_min >> shift) + 1, r.v_max - r.v_min + 1};
  if (out.x + out.width > 1024 || out.y + out.height > 512) return false;
  *rect = out;
  return true;
}

void hdpack_note_write(HdTexturePack* pack, int x, int y, int width, int height) {
  if (pack == nullptr || width <= 0 || height <= 0) return;
  // A write larger than VRAM cannot be cut into four pieces, so all tracking is dropped instead.
  if (width > 1024 || height > 512) {
    hdpack_reset_tracking(pack);
    return;
  }
  PackTracking& t = pack->tracking;
  HdtexRect pieces[4];
  const int n = clip_pieces(x, y, width, height, pieces);

  // Quick test: most draws land where nothing is tracked.
  bool hit = false;
  for (int i = 0; i < n && !hit; ++i) {
    for (const LiveFragment& f : t.fragments)
      if (hdtex_rects_intersect(rect_of(f), pieces[i])) { hit = true; break; }
    for (const HashMemoEntry& m : t.memo)
      if (!hit && hdtex_rects_intersect({m.x, m.y, m.width, m.height}, pieces[i])) hit = true;
    for (const LookupCacheEntry& e : t.lookups)
      if (!hit && lookup_touched(e, pieces[i])) hit = true;
    for (const PageSnapshot& p : t.pages)
      if (!hit && page_touched(p, pieces[i])) hit = true;
  }
  // Leaving here keeps the generation and every cached answer as they are.
  if (!hit) return;

  pack->generation += 1;
  bool changed = false;
  const uint32_t max_splits = pack->options.MaxVRAMWriteSplits;
  try {
    for (int i = 0; i < n; ++i) {
      const HdtexRect& piece = pieces[i];
      // The survivors are rebuilt in their old order, because hdpack_note_upload takes the last
      // fragment for the most recent upload.
      std::vector<LiveFragment> kept;
      kept.reserve(t.fragments.size());
      for (LiveFragment& f : t.fragments) {
        const HdtexRect fr = rect_of(f);
        if (!hdtex_rects_intersect(fr, piece)) {
          // Keeps the list within kMaxLiveFragments. A fragment dropped here may have been the
          // last holder of its Source, hence the changed flag.
          if (kept.size() <= 8191) kept.push_back(std::move(f));
          else changed = true;
          continue;
        }
        changed = true;
        // A fragment that has reached the split limit is dropped whole, even though part of it is
        // still unchanged in VRAM.
        if (f.splits >= max_splits || contains(piece, fr)) continue;
        const int ox = std::max(fr.x, piece.x), oy = std::max(fr.y, piece.y);
        const int ox2 = std::min(fr.x + fr.width, piece.x + piece.width);
        const int oy2 = std::min(fr.y + fr.height, piece.y + piece.height);
        // What remains around the overwritten part: full-width strips above and below, then left
        // and right beside it, without overlap. A 64x64 fragment at 0,0 hit by 32x32 at 16,16
        // leaves 64x16 at the top, 64x16 at row 48, and 16x32 at columns 0 and 48.
        const HdtexRect rests[4] = {{fr.x, fr.y, fr.width, oy - fr.y},
                                    {fr.x, oy2, fr.width, fr.y + fr.height - oy2},
                                    {fr.x, oy, ox - fr.x, oy2 - oy},
                                    {ox2, oy, fr.x + fr.width - ox2, oy2 - oy}};
        // Up to four rests may follow, and 8188 + 4 is the limit of 8192.
        if (kept.size() > 8188) continue;
        for (const HdtexRect& r : rests)
          if (r.width > 0 && r.height > 0)
            kept.push_back(LiveFragment{f.source, r.x, r.y, r.width, r.height, f.splits + 1});
      }
      t.fragments = std::move(kept);
      if (std::erase_if(t.pages, [&](const PageSnapshot& p) { return page_touched(p, piece); }) > 0)
        changed = true;
      // Memo and lookup entries hold no Source, so erasing them does not call for finalising.
      std::erase_if(t.memo, [&](const HashMemoEntry& m) {
        return hdtex_rects_intersect({m.x, m.y, m.width, m.height}, piece);
      });
      std::erase_if(t.lookups, [&](const LookupCacheEntry& e) { return lookup_touched(e, piece); });
    }
  } catch (const std::bad_alloc&) {
    t.fragments.clear();
    t.pages.clear();
    t.lookups.clear();
    return;
  }
  // Runs only after all pieces are handled, when the fragments and pages show which Sources are
  // still referred to.
  if (changed) hdpack_finalize_unreferenced(pack);
}

// Copies a VRAM rectangle into a new pending Source, retiring the oldest ones until it fits. The
// rectangle must lie inside VRAM; it is not checked here.
std::shared_ptr<Source> hdpack_snapshot(HdTexturePack* pack, int x, int y, int width, int height,
                                        const uint16_t* vram, uint8_t kind) {
  PackTracking& t = pack->tracking;
  const uint64_t bytes = static_cast<uint64_t>(width) * height * 2;
  // Retiring could never make room for this, so it fails before anything is dumped needlessly.
  if (bytes > pack->snapshot_budget) {
    pack->last_error = "upload snapshot exceeds bounded authoring budget";
    return nullptr;
  }
  // Each pass either stores the snapshot or removes one pending Source, so the loop ends at the
  // latest when none are left.
  for (;;) {
    if (t.retained_bytes + bytes <= pack->snapshot_budget && t.fragments.size() < kMaxLiveFragments &&
        t.pending.size() < kMaxPendingSources) {
      auto source = std::make_shared<Source>();
      source->x = x;
      source->y = y;
      source->width = static_cast<uint32_t>(width);
      source->height = static_cast<uint32_t>(height);
      source->owner = pack;
      source->kind = kind;
      source->pixels.resize(static_cast<size_t>(width) * height);
      // VRAM rows are 1024 halfwords apart, while the copy is packed without gaps, so the hash
      // depends on the pixels and not on their position.
      for (int row = 0; row < height; ++row)
        std::copy_n(vram + static_cast<size_t>(y + row) * 1024 + x, width,
                    source->pixels.begin() + static_cast<std::ptrdiff_t>(row) * width);
      source->hash = hdtex_hash_halfwords(source->pixels.data(), source->pixels.size());
      t.retained_bytes += bytes;
      t.pending.push_back(source);
      return source;
    }
    if (t.pending.empty()) return nullptr;
    // Make room: the oldest upload is dumped and forgotten first, even
    // while still visible.
    Source* oldest = t.pending.front().get();
    // The dump comes first, and a failure keeps the Source. The pending list keeps the raw pointer
    // valid, so fragments and pages are compared with it before the entry is retired.
    if (!hdpack_finalize_source(pack, oldest, false)) return nullptr;
    std::erase_if(t.fragments, [&](const LiveFragment& f) { return f.source.get() == oldest; });
    std::erase_if(t.pages, [&](const PageSnapshot& p) { return p.source.get() == oldest; });
    hdpack_retire_pending(pack, 0);
    t.lookups.clear();
  }
}

bool hdpack_note_upload(HdTexturePack* pack, int x, int y, int width, int height,
                        const uint16_t* vram, size_t vram_halfwords) {
  if (pack == nullptr) return false;
  // Noted before the checks below, because even an upload that cannot be snapshotted has
  // overwritten what was tracked there.
  hdpack_note_write(pack, x, y, width, height);
  if (vram == nullptr || vram_halfwords < kWholeVram || width <= 0 || height <= 0 || x < 0 || y < 0 ||
      x + width > 1024 || y + height > 512)
    return false;
  PackTracking& t = pack->tracking;
  HdtexRect rect{x, y, width, height};
  // Games may send one texture as several strips. A strip that continues the last upload exactly,
  // below or to the right, is joined to it: 64x16 at 320,0 followed by 64x16 at 320,16 becomes one
  // 64x32 Source. The limits apply to the new strip, not to the joined size.
  if (!t.fragments.empty()) {
    const LiveFragment& last = t.fragments.back();
    // Once a draw has used the last upload or a write has cut it, it stays a texture of its own.
    const bool fresh = last.splits == 0 && last.source && !last.source->used;
    const bool below = last.x == x && last.width == width && y == last.y + last.height &&
                       height <= pack->options.MaxVRAMWriteCoalesceHeight;
    const bool right = last.y == y && last.height == height && x == last.x + last.width &&
                       width <= pack->options.MaxVRAMWriteCoalesceWidth;
    if (fresh && (below || right)) {
      rect = HdtexRect{last.x, last.y, below ? width : last.width + width,
                       below ? last.height + height : height};
      // The old strip is let go before the joined area is snapshotted from VRAM, so its bytes need
      // not be counted twice. VRAM must therefore already hold the new upload when this is called.
      t.fragments.pop_back();
      hdpack_finalize_unreferenced(pack);
    }
  }
  std::shared_ptr<Source> source =
      hdpack_snapshot(pack, rect.x, rect.y, rect.width, rect.height, vram, 0);
  if (!source) return false;
  t.fragments.push_back(LiveFragment{source, rect.x, rect.y, rect.width, rect.height, 0});
  // A cached answer from before this upload cannot know of the new Source.
  t.lookups.clear();
  return true;
}

// First half of a pair: call it before the pixels move and hdpack_note_copy_end after them.
// Between the two, copy_pending and carry hold what the end has to restore.
int hdpack_note_copy(HdTexturePack* pack, int sx, int sy, int dx, int dy, int width, int height,
                     const uint16_t* vram, size_t vram_halfwords) {
  if (pack == nullptr || vram == nullptr || vram_halfwords < kWholeVram) return 0;
  PackTracking& t = pack->tracking;
  // Drops leftovers of an earlier copy whose end was never noted.
  t.carry.clear();
  t.copy_pending = false;
  // A copy that crosses a VRAM edge is treated as a plain write, and nothing is carried over to
  // its end.
  if (width <= 0 || height <= 0 || sx + width > 1024 || dx + width > 1024 || sy + height > 512 ||
      dy + height > 512) {
    hdpack_note_write(pack, dx, dy, width, height);
    return 0;
  }
  const HdtexRect dest{dx, dy, width, height};
  if (pack->options.ConvertCopiesToWrites) {
    // The texture the copy patches in place is dumped as it was and
    // snapshotted again at the end of the copy, as a new upload over its
    // old rectangle.
    for (const LiveFragment& f : t.fragments)
      if (hdtex_rects_intersect(rect_of(f), dest) && !hdpack_finalize_source(pack, f.source.get(), false)) return 0;
    for (const LiveFragment& f : t.fragments)
      if (contains(rect_of(f), dest)) t.carry.push_back(CopyCarry{rect_of(f), f.splits});
    // Taken out before the write is noted, which would otherwise cut them into splits. Fragments
    // that only partly overlap the destination stay and are cut there.
    std::erase_if(t.fragments, [&](const LiveFragment& f) { return contains(rect_of(f), dest); });
  }
  hdpack_note_write(pack, dx, dy, width, height);
  t.copy_dest = dest;
  t.copy_pending = true;
  return 1;
}

int hdpack_note_copy_end(HdTexturePack* pack, const uint16_t* vram, size_t vram_halfwords) {
  if (pack == nullptr) return 0;
  PackTracking& t = pack->tracking;
  if (!t.copy_pending) return 0;
  t.copy_pending = false;
  if (vram == nullptr || vram_halfwords < kWholeVram) {
    t.carry.clear();
    return 0;
  }
  // Reads VRAM after the copy, so the new Source holds the patched texture. The old split count is
  // kept, so copying does not renew a fragment's allowance.
  for (const CopyCarry& c : t.carry) {
    std::shared_ptr<Source> source =
        hdpack_snapshot(pack, c.rect.x, c.rect.y, c.rect.width, c.rect.height, vram, 0);
    if (!source) {
      t.carry.clear();
      return 0;
    }
    t.fragments.push_back(LiveFragment{source, c.rect.x, c.rect.y, c.rect.width, c.rect.height, c.splits});
  }
  t.carry.clear();
  t.lookups.clear();
  pack->generation += 1;
  return 1;
}

void hdpack_reset_tracking(HdTexturePack* pack) {
  if (pack == nullptr) return;
  const bool flushed = hdpack_flush_dumps(pack, nullptr, 0) == 1;
  PackTracking& t = pack->tracking;
  t.fragments.clear();
  t.pages.clear();
  t.carry.clear();
  t.copy_pending = false;
  // After a failed flush the pending Sources stay, together with their byte count, so the two
  // continue to agree.
  if (flushed) {
    t.pending.clear();
    t.retained_bytes = 0;
    pack->texture_uses = 0;
  }
  t.memo.clear();
  t.lookups.clear();
  pack->generation += 1;
}

// Clones what the old pack tracks into the new one. The old pack is only read, so it stays usable
// when this returns false.
bool hdpack_adopt_tracking(HdTexturePack* fresh, HdTexturePack* old) {
  if (fresh == nullptr || old == nullptr) return false;
  if (fresh == old) return true;
  std::unordered_map<const Source*, std::shared_ptr<Source>> clones;
  std::vector<std::shared_ptr<Source>> order;
  uint64_t bytes = 0;
  uint64_t uses = 0;
  const bool same_root = fresh->root_path == old->root_path;
  auto clone_of = [&](const std::shared_ptr<Source>& s) {
    // One clone per Source: three fragments split from one upload share a single copy, and its
    // bytes are counted once.
    auto [it, made] = clones.try_emplace(s.get());
    if (made) {
      it->second = std::make_shared<Source>(*s);
      it->second->owner = fresh;
      // Textures seen under another pack are dumped again into this one.
      if (!same_root && !s->uses.empty()) it->second->has_new_uses = 1;
      order.push_back(it->second);
      bytes += static_cast<uint64_t>(s->width) * s->height * 2;
      uses += s->uses.size();
    }
    return it->second;
  };
  std::vector<LiveFragment> fragments;
  for (const LiveFragment& f : old->tracking.fragments) {
    LiveFragment copy = f;
    copy.source = clone_of(f.source);
    fragments.push_back(std::move(copy));
  }
  std::vector<PageSnapshot> pages;
  for (const PageSnapshot& p : old->tracking.pages) {
    PageSnapshot copy = p;
    copy.source = clone_of(p.source);
    pages.push_back(std::move(copy));
  }
  // Checked before the new pack's lists are replaced. Its own pending dumps are flushed first,
  // because the move below discards them.
  if (bytes > fresh->snapshot_budget || hdpack_flush_dumps(fresh, nullptr, 0) != 1) return false;
  PackTracking& t = fresh->tracking;
  t.fragments = std::move(fragments);
  t.pages = std::move(pages);
  t.pending = std::move(order);
  t.retained_bytes = bytes;
  fresh->texture_uses = uses;
  if (same_root) fresh->history = old->history;
  // A copy in progress is not taken over: its end, noted on the new pack, returns 0.
  t.carry.clear();
  t.copy_pending = false;
  t.memo.clear();
  t.lookups.clear();
  fresh->generation += 1;
  return true;
}
