// Replacement candidates for a sampled texture page: upload keys through the
// live uploads under the page, page keys by hashing the regions the index
// names; palettes checked against the live CLUT. Answers are cached until
// VRAM under them changes.
#include <algorithm>
#include <new>

#include "hdtex/pack/pack.h"
#include "hdtex/pack/tracking.h"

namespace {

// Answers which pack entries can replace the texels a draw samples. hdpack_find_candidates first
// looks for a cached answer; otherwise a Search collects matches from live uploads and then from
// page regions, and the result is reduced to distinct replacements, sorted and cached.
// hdpack_find_replacement builds on it and accepts a single candidate covering the whole sampled
// range. Entry counts, hashed bytes and held matches are limited, and going over a limit gives an
// error status instead of a partial answer. The caches in the tracking state are valid only while
// the VRAM under them is unchanged.
constexpr int kMaxExamined = 4096;
constexpr uint64_t kMaxHashBytes = 4194304;
// Matches are held before duplicates are merged, hence a higher limit than for the final answer.
constexpr size_t kMaxHeld = 256;
constexpr size_t kMaxAnswer = 64;
constexpr size_t kMaxCachedLookups = 256;

// A further request field that influences the search must be compared here too, or a cached answer
// would be returned for a different draw.
bool same_request(const LookupCacheEntry& e, const HdtexDrawUse& r, bool blend) {
  const HdtexDrawUse& c = e.request;
  return e.blend == blend && c.vram == r.vram && c.page_x == r.page_x && c.page_y == r.page_y &&
         c.mode == r.mode && c.clut_x == r.clut_x && c.clut_y == r.clut_y && c.u_min == r.u_min &&
         c.u_max == r.u_max && c.v_min == r.v_min && c.v_max == r.v_max;
}

// State of one search. q is the number of texels per VRAM value, rect is the sampled area in VRAM
// coordinates, and `over` stops the remaining loops once a limit is passed.
struct Search {
  HdTexturePack* pack;
  const HdtexDrawUse& req;
  HdtexRect rect;
  int q;
  int examined = 0;
  bool over = false;
  std::vector<HdtexCandidate> found;

  bool count_entry() {
    if (++examined > kMaxExamined) over = true;
    return !over;
  }

  bool palette_matches(const ReplacementKey& k) const {
    if (req.mode == kKeyModeC16) return k.palette_hash == 0;
    const int full = req.mode == kKeyModeP4 ? 16 : 256;
    if (k.palette_min > k.palette_max || k.palette_max >= full) return false;
    if (req.clut_x > 1023 || req.clut_x % 16 != 0 || req.clut_y > 511) return false;
    size_t count;
    if (k.palette_min == 0 && k.palette_max == full - 1) {
      // A full-range palette is cut at the right edge of VRAM, as the dump does when it records a
      // CLUT. At clut_x 960 a P8 palette is hashed over 64 entries.
      count = static_cast<size_t>(std::min(full, 1024 - req.clut_x));
    } else {
      if (req.clut_x + k.palette_max > 1023) return false;
      // Only the length of the range matters, as the hash begins at the first CLUT entry: a range
      // of 2 to 5 hashes entries 0 to 3. The dump names reduced palettes the same way.
      count = static_cast<size_t>(k.palette_max - k.palette_min + 1);
    }
    const uint16_t* clut = req.vram + static_cast<size_t>(req.clut_y) * 1024 + req.clut_x;
    return hdtex_hash_halfwords(clut, count) == k.palette_hash;
  }

  void try_add(uint32_t entry_index, int origin_u, int origin_v, const HdtexRect& avail) {
    if (found.size() >= kMaxHeld) {
      over = true;
      return;
    }
    const ReplacementEntry& entry = pack->entries[entry_index];
    const ReplacementKey& k = entry.key;
    if (!palette_matches(k)) return;
    // The clip is the overlap of the available VRAM area, the replacement and the sampled range,
    // all in page texels. With q 4, page x 320 and an area at x 336 that is 16 wide, the area
    // covers u 64 up to, but not including, 128. Rows need no scaling, and u_max and v_max are
    // inclusive, hence the + 1.
    const int left = std::max({(avail.x - req.page_x) * q, origin_u, static_cast<int>(req.u_min)});
    const int right = std::min({(avail.x + avail.width - req.page_x) * q, origin_u + k.width,
                                req.u_max + 1});
    const int top = std::max({avail.y - req.page_y, origin_v, static_cast<int>(req.v_min)});
    const int bottom = std::min({avail.y + avail.height - req.page_y, origin_v + k.height,
                                 req.v_max + 1});
    if (right <= left || bottom <= top) return;
    HdtexCandidate c;
    c.rkey = k;
    // Keys are entry indices plus one, and the ambiguity check later subtracts it again.
    c.key = entry_index + 1;
    c.path = entry.path.c_str();
    c.origin_u = origin_u;
    c.origin_v = origin_v;
    c.span_w = k.width;
    c.span_h = k.height;
    c.clip_u = left;
    c.clip_v = top;
    c.clip_w = static_cast<uint16_t>(right - left);
    c.clip_h = static_cast<uint16_t>(bottom - top);
    found.push_back(c);
  }

  void uploads() {
    const auto& map = pack->uploads[req.mode];
    for (const LiveFragment& f : pack->tracking.fragments) {
      if (over) return;
      if (!hdtex_rects_intersect({f.x, f.y, f.width, f.height}, rect)) continue;
      Source& s = *f.source;
      s.used = 1;
      auto it = map.find(s.hash);
      if (it == map.end()) continue;
      for (uint32_t n : it->second) {
        if (!count_entry()) return;
        const ReplacementKey& k = pack->entries[n].key;
        // Equal hashes do not prove an equal shape, since the hash sees only a run of values:
        // 64x32 and 32x64 can hold the same run.
        if (k.area_width != s.width || k.area_height != s.height) continue;
        const HdtexRect region{s.x + k.x / q, s.y + k.y, k.width / q, k.height};
        if (!hdtex_rects_intersect(region, rect)) continue;
        // The origin can be negative when an upload starts left of the page: at x 300 with page x
        // 320 and q 4 it is -80 for a key with x 0. The clip in try_add removes the part outside.
        // The fragment is passed as the available area, so a piece of an upload is offered only
        // where it lies.
        try_add(n, k.x + q * (s.x - req.page_x), s.y + k.y - req.page_y,
                {f.x, f.y, f.width, f.height});
        if (over) return;
      }
    }
  }

  void pages() {
    PackTracking& t = pack->tracking;
    const size_t memo_capacity = pack->hash_memo_capacity;
    int regions = 0;
    uint64_t hash_bytes = 0;
    for (const auto& [code, region] : pack->pages[req.mode]) {
      if (over) return;
      const HdtexRect vr{req.page_x + static_cast<int>(region.x) / q, req.page_y + static_cast<int>(region.y),
                         static_cast<int>(region.width) / q, static_cast<int>(region.height)};
      if (!hdtex_rects_intersect(vr, rect)) continue;
      if (++regions > kMaxExamined) {
        over = true;
        return;
      }
      // Many draws ask about the same page regions, so hashes are remembered by VRAM pointer and
      // rectangle.
      auto memo = std::find_if(t.memo.begin(), t.memo.end(), [&](const HashMemoEntry& m) {
        return m.vram == req.vram && m.x == vr.x && m.y == vr.y && m.width == vr.width &&
               m.height == vr.height;
      });
      uint64_t hash;
      if (memo != t.memo.end()) {
        hash = memo->hash;
      } else {
        // Only regions missing from the memo use up the byte budget, and the check comes before
        // the hashing is done.
        hash_bytes += static_cast<uint64_t>(vr.width) * vr.height * 2;
        if (hash_bytes > kMaxHashBytes) {
          over = true;
          return;
        }
        hash = hdtex_hash_vram_rect(req.vram, req.vram_pixels, vr.x, vr.y, vr.width, vr.height);
        if (memo_capacity > 0) {
          // The oldest hash leaves first; a capacity of zero turns the memo off.
          if (t.memo.size() >= memo_capacity) t.memo.erase(t.memo.begin());
          t.memo.push_back(HashMemoEntry{vr.x, vr.y, vr.width, vr.height, hash, req.vram});
        }
      }
      auto it = region.by_texel_hash.find(hash);
      if (it == region.by_texel_hash.end()) continue;
      for (uint32_t n : it->second) {
        if (!count_entry()) return;
        try_add(n, static_cast<int>(region.x), static_cast<int>(region.y), vr);
        if (over) return;
      }
    }
  }
};

// The st flag is left out on purpose of the compare, so the ST and plain forms of one replacement
// count as twins and the caller can choose between them.
bool same_replacement(const HdtexCandidate& a, const HdtexCandidate& b) {
  return a.rkey.kind == b.rkey.kind && a.rkey.mode == b.rkey.mode &&
         a.rkey.texel_hash == b.rkey.texel_hash && a.rkey.palette_hash == b.rkey.palette_hash &&
         a.rkey.palette_min == b.rkey.palette_min && a.rkey.palette_max == b.rkey.palette_max &&
         a.origin_u == b.origin_u && a.origin_v == b.origin_v && a.span_w == b.span_w &&
         a.span_h == b.span_h && a.clip_u == b.clip_u && a.clip_v == b.clip_v &&
         a.clip_w == b.clip_w && a.clip_h == b.clip_h;
}

}  // namespace

int hdpack_find_candidates(HdTexturePack* pack, const HdtexDrawUse* request, bool blend,
                           HdtexCandidate* out, size_t capacity, size_t* count) {
  if (count) *count = 0;
  if (pack == nullptr || request == nullptr || (out == nullptr && capacity != 0)) return -1;
  HdtexRect rect;
  if (!hdpack_sample_rect(*request, &rect)) return 0;
  PackTracking& t = pack->tracking;
  try {
    for (const LookupCacheEntry& e : t.lookups) {
      if (!same_request(e, *request, blend)) continue;
      // A buffer that is too small gives -1 without touching the cached answer, so a later call
      // with more room can still succeed.
      if (e.candidates.size() > capacity) return -1;
      std::copy(e.candidates.begin(), e.candidates.end(), out);
      if (count) *count = e.candidates.size();
      return e.status;
    }
    Search search{pack, *request, rect, request->mode == 0 ? 4 : request->mode == 1 ? 2 : 1, 0, false, {}};
    search.uploads();
    // An upload search that ran over its limit already decides the status, so hashing pages would
    // be wasted.
    if (!search.over) search.pages();
    if (search.over && !t.budget_reported) {
      hdpack_note_problem(pack, "page candidate geometry/hash budget exceeded");
      t.budget_reported = true;
    }
    std::vector<HdtexCandidate> kept;
    for (const HdtexCandidate& c : search.found) {
      auto twin = std::find_if(kept.begin(), kept.end(),
                               [&](const HdtexCandidate& k) { return same_replacement(k, c); });
      if (twin == kept.end()) kept.push_back(c);
      else if ((twin->rkey.st != 0) != blend && (c.rkey.st != 0) == blend) *twin = c;
    }
    // Status 1 means usable candidates, 0 none, 2 that an ambiguous entry is among them, and -1
    // that a limit was exceeded.
    int status = 1;
    if (search.over) status = -1;
    else if (kept.empty()) status = 0;
    else if (kept.size() > kMaxAnswer) status = -1;
    else if (std::any_of(kept.begin(), kept.end(),
                         [&](const HdtexCandidate& c) { return pack->entries[c.key - 1].ambiguous; }))
      status = 2;
    // Candidates go out only with status 1. The other outcomes are cached too, which saves
    // repeating a costly search.
    if (status != 1) kept.clear();
    // Pages come before uploads and larger replacements before smaller ones. The entry index and
    // clip position then break ties, so the order does not depend on how matches were found.
    std::sort(kept.begin(), kept.end(), [](const HdtexCandidate& a, const HdtexCandidate& b) {
      if (a.rkey.kind != b.rkey.kind) return a.rkey.kind == kKeyTexPage;
      const uint32_t area_a = static_cast<uint32_t>(a.span_w) * a.span_h;
      const uint32_t area_b = static_cast<uint32_t>(b.span_w) * b.span_h;
      if (area_a != area_b) return area_a > area_b;
      if (a.key != b.key) return a.key < b.key;
      if (a.clip_v != b.clip_v) return a.clip_v < b.clip_v;
      return a.clip_u < b.clip_u;
    });
    if (t.lookups.size() >= kMaxCachedLookups) t.lookups.erase(t.lookups.begin());
    t.lookups.push_back(LookupCacheEntry{*request, blend, status, kept});
    if (kept.size() > capacity) return -1;
    std::copy(kept.begin(), kept.end(), out);
    if (count) *count = kept.size();
    return status;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int hdpack_find_replacement(HdTexturePack* pack, const HdtexDrawUse* request, bool blend,
                            HdtexCandidate* out) {
  HdtexCandidate all[kMaxAnswer];
  size_t n = 0;
  const int status = hdpack_find_candidates(pack, request, blend, all, kMaxAnswer, &n);
  if (status != 1) return status;
  int covering = 0;
  size_t which = 0;
  for (size_t i = 0; i < n; ++i) {
    const HdtexCandidate& c = all[i];
    // The clip must contain the whole sampled range. A clip from 0 with width 64 covers u_max 63
    // but not 64.
    if (c.clip_u <= request->u_min && c.clip_v <= request->v_min &&
        request->u_max < c.clip_u + c.clip_w && request->v_max < c.clip_v + c.clip_h) {
      covering += 1;
      which = i;
    }
  }
  // Two or more full covers leave no clear choice and are reported like an ambiguous entry.
  // Partial covers alone give 0, even though candidates exist.
  if (covering > 1) return 2;
  if (covering == 0) return 0;
  if (out) *out = all[which];
  return 1;
}
