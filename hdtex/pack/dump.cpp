// Texture dumping: records which texels of each Source a draw sampled and
// with which CLUT, and finalises those uses into PNG dump jobs named by
// their replacement keys, so a pack made from the dump matches the lookup.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <new>
#include <unordered_set>

#include "hdtex/pack/pack.h"
#include "hdtex/pack/tracking.h"

namespace {

// Turns draws into dumped textures in two stages. hdpack_note_texture_use finds the Sources under
// the sampled rectangle, either page snapshots or live uploads, and hdpack_record_use merges the
// draw into their use lists. Later finalize_use makes a key and an RGBA image from each use and
// queues them as a job. That happens at a periodic checkpoint, when the use budget is full, or
// when neither a fragment nor a page refers to a Source any longer. The queue, its byte count and
// the worker error are accessed under the pack mutex.
constexpr uint64_t kMaxTextureUses = 8192;
constexpr size_t kMaxHistory = 8192;
constexpr size_t kMaxQueuedJobs = 8;
constexpr uint64_t kMaxQueuedBytes = 32ull << 20;

uint64_t now_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Log2 of the texels per 16-bit value, so shifting left by it turns a width in VRAM values into
// texels.
int shift_of(int mode) { return mode == 0 ? 2 : mode == 1 ? 1 : 0; }

// Scales 0..31 to 0..255 in integer arithmetic: 0 gives 0, 16 gives 132 and 31 gives 255.
uint8_t expand5(uint16_t c) { return static_cast<uint8_t>((c * 4312815u + 253695u) >> 19); }

// Finalises one use; false when it failed (the worker reported an error).
bool finalize_use(HdTexturePack* pack, const Source& source, const TextureUse& use) {
  const HdPackOptions& o = pack->options;
  HdtexRect region{use.x, use.y, use.width, use.height};
  if (source.kind == 1 && o.DumpFullTexturePages)
    region = HdtexRect{0, 0, static_cast<int>(source.width), static_cast<int>(source.height)};
  const int shift = shift_of(use.mode);
  // True here and in the checks below means the use is deliberately skipped; only a failure to
  // queue returns false.
  if (use.mode == 2 && !o.DumpC16Textures) return true;
  // Regions are stored in VRAM values horizontally, so a mode 0 region 64 wide becomes 256 texels.
  // The thresholds are compared in texels.
  const int tex_w = region.width << shift, tex_h = region.height;
  if (tex_w < o.DumpTextureWidthThreshold || tex_h < o.DumpTextureHeightThreshold) return true;

  auto pixel = [&](int row, int col) {
    return source.pixels[static_cast<size_t>(region.y + row) * source.width + region.x + col];
  };
  ReplacementKey key;
  // An upload is named by the hash of its whole area even when only part was sampled, as the
  // upload lookup searches by that hash. A page is named by the hash of the sampled region alone,
  // packed row after row.
  if (source.kind == 0) {
    key.texel_hash = source.hash;
  } else {
    std::vector<uint16_t> rows;
    rows.reserve(static_cast<size_t>(region.width) * region.height);
    for (int r = 0; r < region.height; ++r)
      for (int c = 0; c < region.width; ++c) rows.push_back(pixel(r, c));
    key.texel_hash = hdtex_hash_halfwords(rows.data(), rows.size());
  }
  if (use.mode < 2) {
    const int full = use.mode == 0 ? 16 : 256;
    // Starting with the ends crossed lets the first index found set both.
    int lo = full - 1, hi = 0;
    if (o.ReducePaletteRange) {
      // Mode 0 gives 4 indices of 4 bits with mask 15, and mode 1 gives 2 indices of 8 bits with
      // mask 255.
      const int per = 1 << shift, bits = 16 >> shift, mask = (1 << bits) - 1;
      for (int r = 0; r < region.height; ++r)
        for (int c = 0; c < region.width; ++c)
          for (int k = 0; k < per; ++k) {
            const int index = (pixel(r, c) >> (bits * k)) & mask;
            lo = std::min(lo, index);
            hi = std::max(hi, index);
          }
      // A CLUT near the right edge of VRAM has fewer entries than the mode allows. With 64 entries
      // the highest usable index is 63, and the range is cut to it.
      const int last = std::max(use.clut_count - 1, 0);
      lo = std::min(lo, last);
      hi = std::min(hi, last);
      // The hash covers hi - lo + 1 entries counted from the start of the CLUT, not from lo.
      // palette_matches in the lookup counts the same way, so the two must change together.
      key.palette_hash = hdtex_hash_halfwords(use.clut, static_cast<size_t>(hi - lo + 1));
    } else {
      lo = 0;
      hi = full - 1;
      key.palette_hash = use.clut_hash;
    }
    key.palette_min = static_cast<uint8_t>(lo);
    key.palette_max = static_cast<uint8_t>(hi);
  }
  key.area_width = static_cast<uint16_t>(source.width);
  key.area_height = static_cast<uint16_t>(source.height);
  key.x = static_cast<uint16_t>(region.x << shift);
  key.y = static_cast<uint16_t>(region.y);
  key.width = static_cast<uint16_t>(tex_w);
  key.height = static_cast<uint16_t>(tex_h);
  key.kind = source.kind;
  key.mode = use.mode;
  // Forcing the alpha channel drops the ST mark, and with it the half-transparent alpha chosen
  // below.
  key.st = use.semi && !o.DumpTextureForceAlphaChannel ? 1 : 0;
  char name[kKeyTextSize];
  // A region that cannot be written as a valid key is skipped without an error.
  if (!hdtex_format_key(key, name, sizeof name)) return true;
  DumpHistory& history = *pack->history;
  // Tested before the image is built, so a texture that was already queued costs only its hashing.
  if (history.keys.count(name)) return true;

  auto image = std::make_shared<Image>();
  image->width = static_cast<uint32_t>(tex_w);
  image->height = static_cast<uint32_t>(tex_h);
  image->pixels.resize(static_cast<size_t>(tex_w) * tex_h * 4);
  uint8_t* out = image->pixels.data();
  for (int k = 0; k < tex_h; ++k)
    for (int l = 0; l < tex_w; ++l, out += 4) {
      // The low bits hold the leftmost texel. In mode 0, column 5 reads value 1 of the row and
      // takes its bits 4 to 7 as the CLUT index.
      uint16_t s = pixel(k, l >> shift);
      if (use.mode == 0) s = use.clut[(s >> (4 * (l & 3))) & 15];
      else if (use.mode == 1) s = use.clut[(s >> (8 * (l & 1))) & 255];
      out[0] = expand5(s & 31);
      out[1] = expand5((s >> 5) & 31);
      out[2] = expand5((s >> 10) & 31);
      // A colour of exactly 0 becomes transparent. Bit 15 gives alpha 143 only for an ST key;
      // other colours are opaque.
      out[3] = o.DumpTextureForceAlphaChannel ? 255 : s == 0 ? 0 : ((s & 0x8000) && key.st) ? 143 : 255;
    }
  if (history.keys.count(name)) return true;

  std::unique_lock<std::mutex> lock(pack->mutex);
  std::string start_error;
  if (!hdpack_start_worker(pack, &start_error)) {
    pack->last_error = start_error;
    return false;
  }
  const uint64_t bytes = image->pixels.size();
  // The draw blocks here until the queue has room or the worker reports an error. Key validity
  // limits an image to 4096x512 texels, or 8 MiB, so one job fits the 32 MiB limit once the queue
  // has drained.
  pack->wake.wait(lock, [&] {
    return !pack->worker_error.empty() ||
           (pack->dump_jobs.size() < kMaxQueuedJobs && pack->queued_dump_bytes + bytes <= kMaxQueuedBytes);
  });
  if (!pack->worker_error.empty()) {
    pack->last_error = pack->worker_error;
    return false;
  }
  // The set answers lookups and the list keeps their order, so both must lose the same name. A
  // name pushed out this way can be dumped again later.
  if (history.order.size() >= kMaxHistory) {
    history.keys.erase(history.order.front());
    history.order.pop_front();
  }
  history.keys.insert(name);
  history.order.push_back(name);
  pack->queued_dump_bytes += bytes;
  pack->dump_jobs.push_back(
      DumpJob{(std::filesystem::path(pack->dumps_dir) / (std::string(name) + ".png")).string(), std::move(image)});
  pack->dumped_textures += 1;
  pack->wake.notify_all();
  return true;
}

}  // namespace

bool hdpack_finalize_source(HdTexturePack* pack, Source* source, bool keep_uses) {
  if (pack == nullptr || source == nullptr) return false;
  // A Source of another owner counts as done, so callers do not treat it as a failure.
  if (source->owner != pack) return true;
  bool ok = true;
  // finalize_use stands before `&& ok` so that later uses are still tried after one fails.
  for (const TextureUse& use : source->uses) ok = finalize_use(pack, *source, use) && ok;
  // On failure the uses and the new-use flag stay for another attempt; names already queued are
  // then skipped through the history.
  if (!ok) return false;
  source->has_new_uses = 0;
  if (!keep_uses) {
    // The count is shared by the Sources of the pack, and the minimum keeps it from wrapping below
    // zero.
    pack->texture_uses -= std::min<uint64_t>(pack->texture_uses, source->uses.size());
    source->uses.clear();
  }
  return true;
}

void hdpack_finalize_unreferenced(HdTexturePack* pack) {
  PackTracking& t = pack->tracking;
  std::unordered_set<const Source*> referenced;
  for (const LiveFragment& f : t.fragments) referenced.insert(f.source.get());
  for (const PageSnapshot& p : t.pages) referenced.insert(p.source.get());
  // The index advances only past entries that stay. After hdpack_retire_pending it does not move,
  // so the loop relies on that call removing the entry.
  for (size_t i = 0; i < t.pending.size();) {
    Source* source = t.pending[i].get();
    if (referenced.count(source)) {
      ++i;
    } else if (hdpack_finalize_source(pack, source, false)) {
      hdpack_retire_pending(pack, i);
    } else {
      // An earlier, more specific message is kept.
      if (pack->last_error.empty()) pack->last_error = "texture dump could not be finalized";
      ++i;
    }
  }
}

int hdpack_checkpoint(HdTexturePack* pack, char* message, size_t message_size) {
  if (pack == nullptr) return -1;
  bool ok = true;
  try {
    // Uses are kept so that later draws can still merge into them. Clearing only the new-use flag
    // lets the next checkpoint pass over a Source that has not changed.
    for (const std::shared_ptr<Source>& s : pack->tracking.pending)
      if (s->has_new_uses) ok = hdpack_finalize_source(pack, s.get(), true) && ok;
  } catch (const std::exception& e) {
    hdtex_copy_message(message, message_size, e.what());
    return -1;
  } catch (...) {
    hdtex_copy_message(message, message_size, "texture dump checkpoint allocation failed");
    return -1;
  }
  if (!ok) {
    hdtex_copy_message(message, message_size, pack->last_error.c_str());
    return -1;
  }
  return 1;
}

// Returns 1 when the draw added something not recorded before. Zero means nothing new, a CLUT
// position that cannot be used, or a failure described in last_error.
int hdpack_record_use(HdTexturePack* pack, Source* source, const HdtexRect& rect, const HdtexDrawUse& req,
                      bool blend) {
  source->used = 1;
  TextureUse use;
  // Positions are stored relative to the Source, because its pixel copy is indexed from its own
  // corner.
  use.x = rect.x - source->x;
  use.y = rect.y - source->y;
  use.width = rect.width;
  use.height = rect.height;
  use.mode = req.mode;
  use.semi = blend ? 1 : 0;
  if (req.mode < 2) {
    if (req.clut_x % 16 != 0 || req.clut_x >= 1024 || req.clut_y >= 512) return 0;
    // Reading stops at the right edge of VRAM: a 256-entry CLUT at x 960 supplies only 64 entries.
    use.clut_count = static_cast<uint16_t>(std::min(req.mode == 0 ? 16 : 256, 1024 - req.clut_x));
    std::copy_n(req.vram + static_cast<size_t>(req.clut_y) * 1024 + req.clut_x, use.clut_count, use.clut);
    use.clut_hash = hdtex_hash_halfwords(use.clut, use.clut_count);
    use.clut_x = req.clut_x;
    use.clut_y = req.clut_y;
  }
  for (TextureUse& old : source->uses) {
    if (old.mode != use.mode || old.clut_hash != use.clut_hash ||
        !std::equal(old.clut, old.clut + 256, use.clut))
      continue;
    if (use.mode < 2 && (old.clut_x != use.clut_x || old.clut_y != use.clut_y)) continue;
    HdtexRect merged{use.x, use.y, use.width, use.height};
    // The record grows to the box around both rectangles, including any gap: columns 0..15 and
    // 32..47 become 0..47. An empty record simply takes the new rectangle.
    if (old.width > 0 && old.height > 0) {
      const int x0 = std::min(old.x, use.x), y0 = std::min(old.y, use.y);
      const int x1 = std::max(old.x + old.width, use.x + use.width);
      const int y1 = std::max(old.y + old.height, use.y + use.height);
      merged = HdtexRect{x0, y0, x1 - x0, y1 - y0};
    }
    const bool same = merged == HdtexRect{old.x, old.y, old.width, old.height};
    // A first blended draw counts as a change even inside the known rectangle, because it can
    // alter the ST mark of the key.
    const bool changed = !same || (blend && !old.semi);
    old.x = merged.x;
    old.y = merged.y;
    old.width = merged.width;
    old.height = merged.height;
    old.semi |= use.semi;
    source->has_new_uses |= changed ? 1 : 0;
    return changed ? 1 : 0;
  }
  if (pack->texture_uses >= kMaxTextureUses) {
    // Make room by dumping the oldest Sources that hold uses.
    PackTracking& t = pack->tracking;
    bool room = false;
    for (const std::shared_ptr<Source>& s : t.pending) {
      if (s->owner != pack || s->uses.empty()) continue;
      // Finalising without keeping uses is what lowers texture_uses. It may empty this very
      // Source, which is fine since the new use is appended afterwards.
      if (!hdpack_finalize_source(pack, s.get(), false)) return 0;
      if (pack->texture_uses < kMaxTextureUses) {
        room = true;
        break;
      }
    }
    if (!room) {
      pack->last_error = "palette record budget exhausted";
      return 0;
    }
  }
  source->uses.push_back(use);
  pack->texture_uses += 1;
  source->has_new_uses = 1;
  return 1;
}

int hdpack_note_texture_use(HdTexturePack* pack, const HdtexDrawUse* request, bool blend, char* message,
                            size_t message_size) {
  if (pack == nullptr || request == nullptr) return -1;
  try {
    HdtexRect rect;
    if (!hdpack_sample_rect(*request, &rect)) return 0;
    {
      // The lock ends with this block. finalize_use, reached further down, locks the same
      // non-recursive mutex and would otherwise deadlock.
      std::lock_guard<std::mutex> guard(pack->mutex);
      if (!pack->worker_error.empty()) {
        hdtex_copy_message(message, message_size, pack->worker_error.c_str());
        return -1;
      }
    }
    PackTracking& t = pack->tracking;
    // Marking comes before the C16 exit, so uploads count as used even when their mode is not
    // dumped.
    for (const LiveFragment& f : t.fragments)
      if (hdtex_rects_intersect({f.x, f.y, f.width, f.height}, rect)) f.source->used = 1;
    if (request->mode == 2 && !pack->options.DumpC16Textures) return 0;
    int result = 0;
    if (pack->options.DumpTexturePages) {
      // A snapshot is reused only for the same page, mode and, for palette modes, CLUT position.
      // C16 ignores the CLUT, so differing CLUT fields there do not cause extra snapshots.
      auto page = std::find_if(t.pages.begin(), t.pages.end(), [&](const PageSnapshot& p) {
        return p.mode == request->mode && p.source->x == request->page_x && p.source->y == request->page_y &&
               (request->mode == 2 || (p.clut_x == request->clut_x && p.clut_y == request->clut_y));
      });
      std::shared_ptr<Source> source;
      if (page != t.pages.end()) {
        source = page->source;
      } else {
        const int width = request->mode == 0 ? 64 : request->mode == 1 ? 128 : 256;
        source = hdpack_snapshot(pack, request->page_x, request->page_y, width, 256, request->vram, 1);
        if (source) t.pages.push_back(PageSnapshot{source, request->mode, request->clut_x, request->clut_y});
      }
      if (source) result = hdpack_record_use(pack, source.get(), rect, *request, blend);
    } else {
      for (const LiveFragment& f : t.fragments) {
        const HdtexRect fr{f.x, f.y, f.width, f.height};
        if (!hdtex_rects_intersect(fr, rect)) continue;
        // The draw is cut to the part inside this fragment, so each Source records only texels it
        // supplied.
        const int x0 = std::max(fr.x, rect.x), y0 = std::max(fr.y, rect.y);
        const HdtexRect part{x0, y0, std::min(fr.x + fr.width, rect.x + rect.width) - x0,
                             std::min(fr.y + fr.height, rect.y + rect.height) - y0};
        if (hdpack_record_use(pack, f.source.get(), part, *request, blend)) result = 1;
      }
    }
    // A result of 0 from hdpack_record_use does not tell a failure from nothing new, so the error
    // text decides.
    if (!pack->last_error.empty()) {
      hdtex_copy_message(message, message_size, pack->last_error.c_str());
      return -1;
    }
    pack->use_counter += 1;
    // The clock is read only on every 256th use, and checkpoints are then at least one second
    // apart.
    if ((pack->use_counter & 0xFF) == 0 && now_ns() >= pack->next_checkpoint_ns) {
      if (hdpack_checkpoint(pack, message, message_size) != 1) return -1;
      pack->next_checkpoint_ns = now_ns() + 1000000000ull;
    }
    return result;
  } catch (const std::exception& e) {
    hdtex_copy_message(message, message_size, e.what());
  } catch (...) {
    hdtex_copy_message(message, message_size, "texture dump allocation failed");
  }
  return -1;
}
