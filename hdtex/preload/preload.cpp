// The preload of the replacement images of an asset-root set and of a pack:
// decodes as many images as fit under a cap before play starts, on
// short-lived worker threads, and commits them to the set's or the pack's
// image cache as preloaded entries.
#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include "hdtex/preload/preload.h"

#include "hdtex/assetroot/asset_root.h"
#include <stb/stb_image.h>

#include "hdtex/image/texture_image.h"

namespace {

// Both entry points take the same three steps. Under the owner's mutex they list the entries not
// yet preloaded as tasks of one PreloadRun; with the mutex free, the caller and extra threads
// claim tasks by index and decode them; after the joins, the mutex is taken again and decoded
// results move into the cache. The threads share only the run: its atomics hand out indexes and
// byte reservations, and a task's slots in the vectors are written only by the worker that claimed
// it.
enum : uint8_t { kTaskUntried = 0, kTaskDecoded = 1, kTaskFailed = 2, kTaskOverCap = 3 };

struct PreloadTask {
  uint64_t key;
  std::string path;
};

struct PreloadRun;
// Reads, measures, reserves and decodes task i; sets its status and result.
using PreloadDecode = void (*)(PreloadRun* run, uint64_t i, uint64_t* reserved);

// The vectors run parallel to tasks and must have their full size before a thread starts, because
// workers write their slots without a lock.
struct PreloadRun {
  std::vector<PreloadTask> tasks;
  std::vector<uint8_t> status;
  std::vector<std::shared_ptr<DecodedImage>> results;
  std::vector<std::string> reasons;  // why a failed task failed
  std::atomic<uint64_t> next{0};
  std::atomic<int32_t> worker_errors{0};
  uint64_t limit = 0;
  std::atomic<uint64_t> reserved{0};
  // The owner's cache budget, so an image too large for that cache is refused even when the cap
  // has room for it.
  uint64_t per_image_limit = 0;
};

// Claims bytes before the pixels are decoded, so parallel decodes cannot pass the limit together.
// A refusal leaves the total unchanged, and a smaller image may still fit later.
bool reserve(PreloadRun& run, uint64_t bytes) {
  uint64_t current = run.reserved.load();
  for (;;) {
    // Subtracting from the limit avoids an overflow in current + bytes. With a limit of 100 and 60
    // reserved, 40 bytes fit (60 < 60 is false) and 41 are refused (59 < 60).
    if (run.limit < bytes || run.limit - bytes < current) return false;
    // A failed exchange loads the newest total into current, so the next turn repeats the limit
    // test with it.
    if (run.reserved.compare_exchange_weak(current, current + bytes)) return true;
  }
}

// The asset-root set decodes with stb_image directly: PNG and JPEG.
void decode_with_stb(PreloadRun* run, uint64_t i, uint64_t* reserved) {
  std::string& why = run->reasons[i];
  const std::vector<uint8_t> bytes = hdtex_read_replacement_file(run->tasks[i].path, &why);
  // The early returns set only the reason; preload_loop has already marked the task as failed.
  if (bytes.empty()) return;
  int w = 0, h = 0, channels = 0;
  // Only the header is read here, so that the size can be checked and reserved before the pixels
  // are decoded.
  if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels) || w <= 0 || h <= 0) {
    why = std::string("not an image this decoder reads (") + stbi_failure_reason() + ")";
    return;
  }
  const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // Dividing the limit instead of multiplying the pixels avoids an overflow. A limit of 64 MiB
  // gives 16,777,216 pixels, so 4096x4096 just passes.
  if (pixels > run->per_image_limit / 4) {
    why = std::to_string(w) + "x" + std::to_string(h) + " pixels, more than the replacement cache holds";
    return;
  }
  if (!reserve(*run, pixels * 4)) {
    run->status[i] = kTaskOverCap;
    return;
  }
  *reserved = pixels * 4;
  int dw = 0, dh = 0;
  stbi_uc* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &dw, &dh, &channels, 4);
  if (data == nullptr || dw != w || dh != h) {
    why = data == nullptr ? std::string("cannot be decoded (") + stbi_failure_reason() + ")"
                          : "decoded size differs from its header";
    if (data != nullptr) stbi_image_free(data);
    // The bytes go back to the run and *reserved to zero, so that preload_loop's handler does not
    // return them a second time.
    run->reserved.fetch_sub(*reserved);
    *reserved = 0;
    return;
  }
  std::shared_ptr<DecodedImage> image;
  // The stb buffer has no owning object, so an exception from the allocation or the copy must free
  // it before travelling on to preload_loop.
  try {
    image = std::make_shared<DecodedImage>();
    image->width = static_cast<uint32_t>(w);
    image->height = static_cast<uint32_t>(h);
    image->pixels.assign(data, data + pixels * 4);
  } catch (...) {
    stbi_image_free(data);
    throw;
  }
  stbi_image_free(data);
  run->results[i] = std::move(image);
  run->status[i] = kTaskDecoded;
}

// A pack decodes through the image checks: PNG, JPEG and still WebP.
void decode_checked(PreloadRun* run, uint64_t i, uint64_t* reserved) {
  std::string& why = run->reasons[i];
  const std::vector<uint8_t> bytes = hdtex_read_replacement_file(run->tasks[i].path, &why);
  if (bytes.empty()) return;
  TextureImageInfo info;
  std::string error;
  if (!texture_image_probe(bytes.data(), bytes.size(), run->per_image_limit, &info, &error)) {
    why = error;
    return;
  }
  const uint64_t size = static_cast<uint64_t>(info.width) * info.height * 4;
  if (!reserve(*run, size)) {
    run->status[i] = kTaskOverCap;
    return;
  }
  *reserved = size;
  TextureImageRgba rgba;
  // The output must have exactly the reserved size, or the reservation would no longer describe
  // the memory held.
  if (!texture_image_decode_rgba(bytes.data(), bytes.size(), size, &rgba, &error) || rgba.pixels.size() != size) {
    why = error.empty() ? "decoded size differs from its header" : error;
    run->reserved.fetch_sub(size);
    *reserved = 0;
    return;
  }
  auto image = std::make_shared<Image>();
  image->width = rgba.width;
  image->height = rgba.height;
  image->pixels = std::move(rgba.pixels);
  run->results[i] = std::move(image);
  run->status[i] = kTaskDecoded;
}

// Claims tasks until none is left; a failure inside one task is contained.
void preload_loop(PreloadRun* run, PreloadDecode decode) {
  for (;;) {
    // The atomic increment gives each index to one worker. The counter runs past the end by one
    // for each worker that finds nothing left.
    const uint64_t i = run->next.fetch_add(1);
    if (i >= run->tasks.size()) return;
    uint64_t reserved = 0;
    try {
      // Failure is the starting state, so a decoder changes it only for a decoded or an over-cap
      // image.
      run->status[i] = kTaskFailed;
      decode(run, i, &reserved);
    } catch (const std::exception& e) {
      // A non-zero amount means the reservation is still held; keeping it would take room from the
      // remaining tasks.
      if (reserved != 0) run->reserved.fetch_sub(reserved);
      run->results[i].reset();
      run->status[i] = kTaskFailed;
      run->reasons[i] = std::string("could not be decoded: ") + e.what();
      run->worker_errors.fetch_add(1);
    }
  }
}

void hdtex_preload_worker(PreloadRun* run) { preload_loop(run, decode_with_stb); }
void hdpack_preload_worker(PreloadRun* run) { preload_loop(run, decode_checked); }

// Decodes the run's tasks within `limit` bytes: the caller and up to
// max_threads - 1 more threads.
void run_workers(PreloadRun& run, uint64_t limit, int max_threads, void (*worker)(PreloadRun*)) {
  run.status.assign(run.tasks.size(), kTaskUntried);
  run.results.resize(run.tasks.size());
  run.reasons.resize(run.tasks.size());
  run.limit = limit;
  const unsigned online = std::max(std::thread::hardware_concurrency(), 1u);
  const size_t workers = std::min<size_t>(online, static_cast<size_t>(std::max(max_threads, 1)));
  std::vector<std::thread> threads;
  if (workers >= 2 && run.tasks.size() >= 2) {
    // The caller takes a share too, so with 8 workers allowed and 3 tasks only 2 threads are
    // started.
    const size_t extra = std::min(workers, run.tasks.size()) - 1;
    for (size_t t = 0; t < extra; ++t) {
      try {
        threads.emplace_back(worker, &run);
      } catch (const std::exception&) {
        break;  // fewer workers is fine
      }
    }
  }
  // The caller drains the same queue, so the tasks get claimed even if no thread could be started.
  worker(&run);
  // After the joins the status, results and reasons can be read without a lock.
  for (std::thread& t : threads) t.join();
}

// The counts as the caller sees them, with the bytes now preloaded.
void write_report(PreloadReport& counts, uint64_t bytes, PreloadReport* report) {
  // A remainder, not a count of decode errors: it includes decoded images that were not committed
  // and, when the cap test stops a call early, tasks that never ran. With 10 entries, 4 of them
  // loaded, such a call reports 6 failed and an empty failures list.
  counts.failed = counts.total - counts.over_cap - counts.loaded;
  counts.bytes = bytes;
  // The move takes the failures list but leaves the integers, which the callers still compare for
  // their return value.
  if (report != nullptr) *report = std::move(counts);
}

// Task i failed to decode: its file and why go into the report.
void note_failure(PreloadReport& counts, const PreloadRun& run, size_t i) {
  if (run.status[i] != kTaskFailed) return;
  counts.failures.push_back(
      PreloadFailure{run.tasks[i].path, run.reasons[i].empty() ? "could not be decoded" : run.reasons[i]});
}

}  // namespace

int hdtex_preload(AssetRootSet* set, uint64_t cap, int max_threads, PreloadReport* report) {
  if (report != nullptr) *report = PreloadReport{};
  if (set == nullptr) return -1;
  PreloadReport counts;
  uint64_t preloaded_total = 0;
  PreloadRun run;
  try {
    {
      std::lock_guard<std::mutex> lock(set->mutex);
      run.per_image_limit = set->cache_budget;
      for (const auto& [key, entry] : set->cache)
        if (entry.preloaded) preloaded_total += entry.bytes;
      for (const auto& [key, file] : set->replacements) {
        if (file.ambiguous) continue;
        counts.total += 1;
        const auto cached = set->cache.find(key);
        if (cached != set->cache.end() && cached->second.preloaded) counts.loaded += 1;
        else run.tasks.push_back(PreloadTask{key, file.path});
      }
      // Without this test, cap - preloaded_total would wrap around to a huge unsigned limit.
      if (cap < preloaded_total) {
        write_report(counts, preloaded_total, report);
        return -1;
      }
    }
    // The mutex is free while decoding, so other users of the set can change the cache meanwhile;
    // the commit below therefore looks each key up again.
    run_workers(run, cap - preloaded_total, max_threads, hdtex_preload_worker);

    uint64_t committed = 0;
    std::lock_guard<std::mutex> lock(set->mutex);
    for (size_t i = 0; i < run.tasks.size(); ++i) {
      if (run.status[i] == kTaskOverCap) counts.over_cap += 1;
      note_failure(counts, run, i);
      if (run.status[i] != kTaskDecoded) continue;
      auto found = set->cache.find(run.tasks[i].key);
      if (found != set->cache.end() &&
          (found->second.preloaded || found->second.state == kDecodeQueued || found->second.state == kDecodeDecoding))
        continue;  // the on-demand decoder owns it
      if (found == set->cache.end()) found = set->cache.emplace(run.tasks[i].key, DecodedImageEntry{}).first;
      DecodedImageEntry& entry = found->second;
      // An on-demand copy being replaced leaves cache_bytes, and the preloaded bytes are not added
      // to it; the scan for preloaded entries at the start of a call counts them instead.
      if (entry.state == kDecodeDecoded) set->cache_bytes -= entry.bytes;
      entry.state = kDecodeDecoded;
      entry.path = run.tasks[i].path;
      entry.bytes = run.results[i]->pixels.size();
      entry.image = std::move(run.results[i]);
      entry.last_use = ++set->cache_clock;
      entry.preloaded = true;
      committed += entry.bytes;
      counts.loaded += 1;
    }
    counts.worker_errors = run.worker_errors.load();
    write_report(counts, preloaded_total + committed, report);
    return counts.loaded == counts.total ? 1 : 0;
  } catch (const std::exception&) {
    counts.worker_errors = run.worker_errors.load();
    write_report(counts, preloaded_total, report);
    return -1;
  }
}

int hdpack_preload(HdTexturePack* pack, uint64_t cap, int max_threads, PreloadReport* report) {
  if (report != nullptr) *report = PreloadReport{};
  if (pack == nullptr) return -1;
  PreloadReport counts;
  uint64_t preloaded_total = 0;
  PreloadRun run;
  try {
    {
      std::lock_guard<std::mutex> lock(pack->mutex);
      run.per_image_limit = pack->cache_budget;
      for (const auto& [entry, cached] : pack->image_cache)
        if (cached.preloaded && cached.image) preloaded_total += cached.image->pixels.size();
      // Cache keys are positions counted from 1, so key n belongs to entries[n - 1].
      for (size_t n = 1; n <= pack->entries.size(); ++n) {
        const ReplacementEntry& e = pack->entries[n - 1];
        if (e.ambiguous) continue;
        counts.total += 1;
        const auto cached = pack->image_cache.find(n);
        if (cached != pack->image_cache.end() && cached->second.preloaded) counts.loaded += 1;
        else run.tasks.push_back(PreloadTask{n, e.path});
      }
      if (cap < preloaded_total) {
        write_report(counts, preloaded_total, report);
        return -1;
      }
    }
    run_workers(run, cap - preloaded_total, max_threads, hdpack_preload_worker);

    uint64_t committed = 0;
    std::lock_guard<std::mutex> lock(pack->mutex);
    for (size_t i = 0; i < run.tasks.size(); ++i) {
      if (run.status[i] == kTaskOverCap) counts.over_cap += 1;
      note_failure(counts, run, i);
      if (run.status[i] != kTaskDecoded) continue;
      auto found = pack->image_cache.find(run.tasks[i].key);
      if (found != pack->image_cache.end() &&
          (found->second.preloaded || found->second.state == kImageQueued || found->second.state == kImageDecoding))
        continue;  // the on-demand decoder owns it
      if (found == pack->image_cache.end()) found = pack->image_cache.emplace(run.tasks[i].key, ImageCacheEntry{}).first;
      ImageCacheEntry& entry = found->second;
      if (entry.state == kImageReady && entry.image) pack->decoded_bytes -= entry.image->pixels.size();
      // Taken before the move below empties the result slot, because the running total still needs
      // it.
      const uint64_t bytes = run.results[i]->pixels.size();
      entry.state = kImageReady;
      entry.path = run.tasks[i].path;
      entry.image = std::move(run.results[i]);
      entry.last_use = ++pack->use_tick;
      entry.preloaded = 1;
      pack->decoded_images += 1;
      committed += bytes;
      counts.loaded += 1;
    }
    counts.worker_errors = run.worker_errors.load();
    write_report(counts, preloaded_total + committed, report);
    return counts.loaded == counts.total ? 1 : 0;
  } catch (const std::exception&) {
    counts.worker_errors = run.worker_errors.load();
    write_report(counts, preloaded_total, report);
    return -1;
  }
}
