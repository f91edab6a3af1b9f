// The decoded-image cache of an asset-root set: one worker thread decodes
// requested replacement images so that composing never waits on a file;
// images are held within a byte budget, least recently used leave first,
// and images placed by the preload stay outside the budget.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

#include "hdtex/assetroot/asset_root.h"
#include "config/shared/file_kind.h"
#include <stb/stb_image.h>

#include "hdtex/image/texture_image.h"

namespace {

// The whole file, 1 byte to 64 MiB; empty on any failure, with the reason
// in *why when asked for.
std::vector<uint8_t> read_image_file(const std::string& path, std::string* why = nullptr) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return std::vector<uint8_t>();
  };
  std::ifstream in;
  // The refusal check runs on the path before the file is opened.
  if (const char* refusal = input_file_refusal(path.c_str())) return fail(refusal);
  // Opening at the end makes tellg return the size; a failed tellg gives -1 and is caught with the
  // empty file.
  if (!open_input_stream(in, path, std::ios::binary | std::ios::ate)) return fail("cannot be opened");
  const std::streamoff size = in.tellg();
  if (size <= 0) return fail("empty file");
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (static_cast<uint64_t>(size) > kTextureImageMaxBytes) return fail("file larger than 64 MiB");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return fail("short read");
  return bytes;
}

// Returns null for empty or undecodable bytes. The last argument asks stb_image for four channels
// whatever the file holds, so a 64 x 32 image takes 8192 bytes.
std::shared_ptr<DecodedImage> decode(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return nullptr;
  int w = 0, h = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (pixels == nullptr) return nullptr;
  std::shared_ptr<DecodedImage> image;
  // An allocation failure is caught here so that the stb_image buffer is still freed below.
  try {
    if (w >= 1 && h >= 1) {
      image = std::make_shared<DecodedImage>();
      image->width = static_cast<uint32_t>(w);
      image->height = static_cast<uint32_t>(h);
      image->pixels.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    }
  } catch (const std::exception&) {
    image.reset();
  }
  stbi_image_free(pixels);
  return image;
}

}  // namespace

std::vector<uint8_t> hdtex_read_replacement_file(const std::string& path, std::string* why) {
  return read_image_file(path, why);
}

// Takes a key under the lock, reads and decodes without it, then locks again to store the result.
void hdtex_decode_worker(AssetRootSet* set) {
  for (;;) {
    uint64_t key = 0;
    std::string path;
    bool have_path = false;
    {
      std::unique_lock<std::mutex> lock(set->mutex);
      // The condition covers spurious wake-ups and a stop or request made before the wait began.
      set->wake.wait(lock, [set] { return set->stop || !set->queue.empty(); });
      // Stop comes before remaining work, so queued keys are dropped at shutdown.
      if (set->stop) return;
      key = set->queue.front();
      set->queue.pop_front();
      const auto found = set->cache.find(key);
      if (found != set->cache.end()) {
        found->second.state = kDecodeDecoding;
        path = found->second.path;
        have_path = true;
      }
    }
    if (!have_path) continue;
    std::shared_ptr<DecodedImage> image;
    try {
      // Runs unlocked so that request and acquire do not wait for the disk; an exception leaving
      // the thread would end the program.
      image = decode(read_image_file(path));
    } catch (const std::exception&) {
      image.reset();
    }
    std::lock_guard<std::mutex> lock(set->mutex);
    // The cache may have changed while unlocked, so the entry is looked up afresh.
    const auto found = set->cache.find(key);
    if (found == set->cache.end()) continue;
    DecodedImageEntry& entry = found->second;
    const uint64_t bytes = image ? image->pixels.size() : 0;
    // An image larger than the whole budget is turned away before eviction, which would otherwise
    // empty the cache for nothing.
    if (image && bytes <= set->cache_budget) {
      hdtex_asset_root_evict(set, bytes);
      // Eviction can fall short, so the room is checked again before the bytes are counted.
      if (set->cache_bytes + bytes <= set->cache_budget) {
        entry.image = std::move(image);
        entry.bytes = bytes;
        entry.last_use = ++set->cache_clock;
        entry.state = kDecodeDecoded;
        set->cache_bytes += bytes;
        continue;
      }
    }
    // The failed entry stays in the cache, so later requests get -1 instead of decoding the file
    // again.
    entry.state = kDecodeFailed;
  }
}

// Returns 1 when the image is ready, 0 when it is pending or the queue is full, and -1 when it
// cannot be had. replacements is read before the lock, so it must not change meanwhile.
int hdtex_asset_root_request_image(AssetRootSet* set, uint32_t texel_crc, uint32_t palette_crc) {
  if (set == nullptr || set->replacements.empty()) return -1;
  const uint64_t key = hdtex_asset_key(texel_crc, palette_crc);
  const auto file = set->replacements.find(key);
  if (file == set->replacements.end() || file->second.ambiguous) return -1;
  std::unique_lock<std::mutex> lock(set->mutex);
  const auto found = set->cache.find(key);
  if (found != set->cache.end()) {
    switch (found->second.state) {
      case kDecodeDecoded: found->second.last_use = ++set->cache_clock; return 1;
      case kDecodeFailed: return -1;
      default: return 0;
    }
  }
  // Tested after the cache lookup, so an image already decoded is still reported with a budget of
  // zero.
  if (set->cache_budget == 0) return -1;
  // At 32 waiting keys nothing is recorded, and the caller can simply ask again later.
  if (set->queue.size() > 31) return 0;
  DecodedImageEntry entry;
  entry.state = kDecodeQueued;
  entry.path = file->second.path;
  set->cache.emplace(key, std::move(entry));
  set->queue.push_back(key);
  if (!set->worker_started) {
    set->worker_started = true;
    try {
      set->worker = std::thread(hdtex_decode_worker, set);
    } catch (...) {
      set->worker_started = false;
      lock.unlock();
      throw;
    }
  }
  set->wake.notify_one();
  return 0;
}

// Does not start a decode: 0 means not requested or not finished, -1 failed.
int hdtex_asset_root_acquire_image(AssetRootSet* set, uint32_t texel_crc, uint32_t palette_crc, ImageRef* ref) {
  if (ref != nullptr) *ref = ImageRef{};
  if (ref == nullptr || set == nullptr) return -1;
  std::lock_guard<std::mutex> lock(set->mutex);
  const auto found = set->cache.find(hdtex_asset_key(texel_crc, palette_crc));
  if (found == set->cache.end()) return 0;
  DecodedImageEntry& entry = found->second;
  if (entry.state == kDecodeFailed) return -1;
  if (entry.state != kDecodeDecoded || !entry.image) return 0;
  // The shared reference is the owner token: copying it allocates nothing.
  ref->holder = entry.image;
  // The pointer stays valid while holder lives, even if the entry is evicted meanwhile.
  ref->pixels = entry.image->pixels.data();
  ref->width = entry.image->width;
  ref->height = entry.image->height;
  ref->stride = entry.image->width * 4;
  entry.last_use = ++set->cache_clock;
  return 1;
}

// Drops the reference without touching the set, so no lock is needed.
void hdtex_asset_root_release_image(ImageRef* ref) {
  if (ref != nullptr) *ref = ImageRef{};
}
