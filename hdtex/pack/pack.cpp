// Texture pack construction and teardown, the replacement index and the
// accessors through which the rest of the system handles a pack.
#include "hdtex/pack/pack.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

// Holds the lifetime of a pack, its index of replacements and its statistics. The constructor sets
// the option defaults that a config may later override, and hdtex_index_add fills the index during
// the scan. hdpack_flush_dumps turns pending sources into dump jobs and waits on `wake` until the
// queue is drained. hdpack_destroy flushes first and then deletes, because teardown discards jobs
// that are still queued. Fields shared with the worker are read under `mutex`.
HdTexturePack::HdTexturePack() : history(std::make_shared<DumpHistory>()) {
  options.DumpTextureWidthThreshold = 16;
  options.DumpTextureHeightThreshold = 16;
  options.DumpVRAMWriteWidthThreshold = 128;
  options.DumpVRAMWriteHeightThreshold = 128;
  options.DumpVRAMWriteForceAlphaChannel = 1;
  options.ReducePaletteRange = 1;
  for (auto& map : uploads) map.max_load_factor(1.0f);
  for (auto& map : pages) map.max_load_factor(1.0f);
  by_name.max_load_factor(1.0f);
  image_cache.max_load_factor(1.0f);
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  next_checkpoint_ns =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
      1000000000ull;
}

HdTexturePack::~HdTexturePack() { teardown(); }

void HdTexturePack::teardown() {
  {
    // The flag changes under the mutex so that a worker about to sleep on `wake` cannot miss it
    // between its check and its wait, which would leave the join below hanging.
    std::lock_guard<std::mutex> guard(mutex);
    stop = true;
  }
  wake.notify_all();
  // The worker ends at its next look at the stop flag; it must be gone
  // before any queue or cache it reads is released.
  if (worker_started && worker.joinable()) worker.join();
  worker_started = false;
  worker_error.clear();
  dump_jobs.clear();
  decode_queue.clear();
  image_cache.clear();
  last_error.clear();
  // Gives up only this pack's share; the record lives on while another pack still holds it.
  history.reset();
  tracking = PackTracking{};
  by_name.clear();
  for (auto& map : pages) map.clear();
  for (auto& map : uploads) map.clear();
  entries.clear();
  root_path.clear();
  replacements_dir.clear();
  dumps_dir.clear();
  notes.clear();
}

void hdtex_copy_message(char* message, size_t size, const char* text) {
  // Callers may pass a null buffer when they want no text, as hdpack_destroy does. With size 8,
  // "abcdefghij" becomes "abcdefg" and a terminator.
  if (message == nullptr || size == 0) return;
  std::snprintf(message, size, "%s", text ? text : "");
}

void hdpack_note_problem(HdTexturePack* pack, const char* text) {
  if (pack == nullptr) return;
  pack->ignored_count += 1;
  // The count keeps growing once the text has stopped growing.
  if (pack->notes.size() <= 2047) {
    // The length is tested before appending and the text goes in whole, so the notes can end
    // somewhat past 2048 bytes but are never cut mid-message.
    if (!pack->notes.empty()) pack->notes += "; ";
    pack->notes += text;
  }
}

void hdtex_index_add(HdTexturePack* pack, const ReplacementKey& key, const std::string& path) {
  char name[kKeyTextSize];
  if (!hdtex_format_key(key, name, sizeof name)) return;
  // The first path filed under a name stays in use; a later one only marks the entry ambiguous.
  // The flag test counts a name once however many duplicates follow. A duplicate adds no entry, so
  // it is accepted even when the index is full.
  if (auto it = pack->by_name.find(name); it != pack->by_name.end()) {
    ReplacementEntry& entry = pack->entries[it->second];
    if (!entry.ambiguous) {
      entry.ambiguous = true;
      pack->ambiguous_count += 1;
    }
    return;
  }
  // `n` is the slot that the push_back at the end will fill; the maps store it beforehand, so
  // nothing may be added to `entries` in between.
  const size_t n = pack->entries.size();
  if (n >= kMaxReplacementEntries)
    throw std::length_error("texture replacement entry limit (262144) exceeded");
  pack->by_name.emplace(name, static_cast<uint32_t>(n));
  if (key.kind == kKeyTexUpload) {
    pack->uploads[key.mode][key.texel_hash].push_back(static_cast<uint32_t>(n));
  } else {
    // Packs the rectangle into one map key, 16 bits per field, which stays unique while each value
    // is below 65536. For x 0, y 0, width 64 and height 32 the code is 64 * 65536 + 32 = 4194336.
    const uint64_t code = static_cast<uint64_t>(key.x) << 48 | static_cast<uint64_t>(key.y) << 32 |
                          static_cast<uint64_t>(key.width) << 16 | key.height;
    auto [it, fresh] = pack->pages[key.mode].try_emplace(code);
    PageRegion& region = it->second;
    if (fresh) {
      region.x = key.x;
      region.y = key.y;
      region.width = key.width;
      region.height = key.height;
      region.by_texel_hash.max_load_factor(1.0f);
    }
    // Pages are found in two steps, first by rectangle and then by texel hash; a list is kept
    // because several keys can share both.
    region.by_texel_hash[key.texel_hash].push_back(static_cast<uint32_t>(n));
  }
  pack->entries.push_back(ReplacementEntry{key, path, false});
}

int hdpack_flush_dumps(HdTexturePack* pack, char* message, size_t message_size) {
  if (pack == nullptr) return -1;
  try {
    bool finalized = true;
    // The call stands left of `&&`, so every pending source is finalized even after an earlier one
    // has failed.
    for (const std::shared_ptr<Source>& s : pack->tracking.pending)
      finalized = hdpack_finalize_source(pack, s.get(), false) && finalized;
    std::unique_lock<std::mutex> lock(pack->mutex);
    // An empty queue is not enough: a job already taken off it may still be in progress, which
    // `busy` covers.
    pack->wake.wait(lock, [&] { return pack->dump_jobs.empty() && !pack->busy; });
    // A worker error takes precedence over a failed finalization when both occurred.
    if (!pack->worker_error.empty()) {
      hdtex_copy_message(message, message_size, pack->worker_error.c_str());
      return -1;
    }
    if (!finalized) {
      hdtex_copy_message(message, message_size, pack->last_error.c_str());
      return -1;
    }
    return 1;
  } catch (const std::exception& e) {
    hdtex_copy_message(message, message_size, e.what());
  } catch (...) {
    hdtex_copy_message(message, message_size, "texture dump finalization allocation failed");
  }
  return -1;
}

void hdpack_destroy(HdTexturePack* pack) {
  if (pack == nullptr) return;
  hdpack_flush_dumps(pack, nullptr, 0);
  delete pack;
}

void hdpack_get_stats(HdTexturePack* pack, HdPackStats* stats) {
  if (stats == nullptr) return;
  *stats = HdPackStats{};
  // A null pack yields all zeros and null text pointers.
  if (pack == nullptr) return;
  // The summary is rebuilt in the pack because the caller receives a bare pointer into it; the
  // next statistics call or the pack's destruction invalidates that pointer.
  pack->summary = pack->notes;
  if (!pack->last_error.empty()) pack->summary += "; " + pack->last_error;
  {
    std::lock_guard<std::mutex> guard(pack->mutex);
    stats->decoded_images = pack->decoded_images;
    stats->decode_evictions = pack->decode_evictions;
    stats->decoded_bytes = pack->decoded_bytes;
    if (!pack->worker_error.empty()) pack->summary += "; " + pack->worker_error;
  }
  stats->root = pack->root_path.c_str();
  stats->summary = pack->summary.c_str();
  stats->replacements = pack->entries.size();
  stats->ambiguous = pack->ambiguous_count;
  stats->ignored = pack->ignored_count;
  stats->dumped_textures = pack->dumped_textures;
  stats->snapshot_bytes = pack->tracking.retained_bytes;
  for (const std::shared_ptr<Source>& s : pack->tracking.pending) {
    // Counts only sources this pack owns that have uses recorded since they were last handled.
    if (s->owner != pack || !s->has_new_uses || s->uses.empty()) continue;
    stats->pending_sources += 1;
    stats->pending_uses += s->uses.size();
  }
}

// For a null pack the result is all zeros, not the constructor's defaults, so the dump thresholds
// read 0 instead of 16 and 128.
void hdpack_get_options(const HdTexturePack* pack, HdPackOptions* options) {
  if (options == nullptr) return;
  *options = pack ? pack->options : HdPackOptions{};
}

bool hdpack_linear_filter(const HdTexturePack* pack) {
  return pack != nullptr && pack->options.ReplacementScaleLinearFilter != 0;
}

uint64_t hdpack_generation(const HdTexturePack* pack) { return pack ? pack->generation : 0; }
