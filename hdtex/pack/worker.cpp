// The pack's worker thread: writes queued texture dumps (always first) and
// decodes replacement images that the texture cache asked for. The dump PNG
// encoder is our own: stored deflate, written to a temporary file and
// published under its final name by a hard link, so a dump is whole or absent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <system_error>

#include "hdtex/image/texture_image.h"
#include "config/shared/file_kind.h"
#include "hdtex/pack/pack.h"

namespace fs = std::filesystem;

namespace {

// Starting from the clock makes temporary names differ between runs, and the increment makes them
// differ between threads.
std::atomic<uint64_t> dump_sequence{static_cast<uint64_t>(
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count())};
std::mutex png_writer_lock;  // also guards the CRC table

uint32_t crc_table[256];
bool crc_ready = false;

// Works on the raw running value, so calls can be chained: the caller starts with all bits set and
// inverts at the end. The table is built on first use, so png_writer_lock must be held.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n) {
  if (!crc_ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      crc_table[i] = c;
    }
    crc_ready = true;
  }
  for (size_t i = 0; i < n; ++i) crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// Writes length, type, data and CRC. The CRC covers type and data but not the length, and an empty
// chunk such as IEND passes null data.
bool png_write_chunk(FILE* file, const char type[4], const uint8_t* data, size_t length) {
  std::vector<uint8_t> head;
  put_be32(head, static_cast<uint32_t>(length));
  head.insert(head.end(), type, type + 4);
  uint32_t crc = crc32_update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(type), 4);
  crc = crc32_update(crc, data, length) ^ 0xFFFFFFFFu;
  std::vector<uint8_t> tail;
  put_be32(tail, crc);
  return std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
         (length == 0 || std::fwrite(data, 1, length, file) == length) &&
         std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
}

bool write_png_stream(FILE* file, const Image& image) {
  const size_t row = static_cast<size_t>(image.width) * 4;
  std::vector<uint8_t> filtered;
  std::vector<uint8_t> idat;
  try {
    filtered.reserve((row + 1) * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
      // Each PNG row starts with a filter byte; 0 means the pixels follow unchanged.
      filtered.push_back(0);
      filtered.insert(filtered.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(y * row),
                      image.pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
    }
    // Five header bytes for each full block, with 16 spare for the last block's header, the two
    // zlib bytes and the checksum.
    idat.reserve(filtered.size() + filtered.size() / 65535 * 5 + 16);
    idat.push_back(0x78);
    idat.push_back(0x01);
    size_t at = 0;
    // A stored block holds at most 65535 bytes: 150000 bytes become 65535, 65535 and 18930, and
    // only the last carries the final flag. The loop runs at least once because a deflate stream
    // needs a final block.
    do {
      const size_t n = std::min<size_t>(65535, filtered.size() - at);
      const bool last = at + n == filtered.size();
      idat.push_back(last ? 1 : 0);
      // The length goes low byte first, followed by its complement: 18930 is 0x49F2 and is written
      // F2 49 0D B6.
      idat.push_back(static_cast<uint8_t>(n));
      idat.push_back(static_cast<uint8_t>(n >> 8));
      idat.push_back(static_cast<uint8_t>(~n));
      idat.push_back(static_cast<uint8_t>(~n >> 8));
      idat.insert(idat.end(), filtered.begin() + static_cast<std::ptrdiff_t>(at),
                  filtered.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    } while (at < filtered.size());
    // Adler-32 over the filtered rows alone, without the block headers. Unlike the block lengths
    // it is stored high byte first.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : filtered) {
      a = (a + byte) % 65521;
      b = (b + a) % 65521;
    }
    put_be32(idat, (b << 16) | a);
  } catch (const std::bad_alloc&) {
    return false;
  }
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, image.width);
  put_be32(ihdr, image.height);
  // 8 bits per channel, RGBA, and the standard compression and filter methods without interlacing.
  const uint8_t rest[5] = {8, 6, 0, 0, 0};
  ihdr.insert(ihdr.end(), rest, rest + 5);
  return std::fwrite(signature, 1, 8, file) == 8 && png_write_chunk(file, "IHDR", ihdr.data(), ihdr.size()) &&
         png_write_chunk(file, "IDAT", idat.data(), idat.size()) &&
         png_write_chunk(file, "IEND", nullptr, 0);
}

// Empty and oversized files fail before anything is allocated, and a file that became shorter
// while being read fails too.
bool read_whole_file(const std::string& path, std::vector<uint8_t>* bytes) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size == 0 || size > kTextureImageMaxBytes) return false;
  std::ifstream in;
  if (!open_input_stream(in, path)) return false;
  bytes->resize(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size));
  return static_cast<uintmax_t>(in.gcount()) == size;
}

// Evicts the least recently used ready, non-preloaded image; false when
// there is none. Under the pack mutex.
bool evict_one(HdTexturePack* pack, bool count) {
  auto victim = pack->image_cache.end();
  for (auto it = pack->image_cache.begin(); it != pack->image_cache.end(); ++it) {
    if (it->second.state != kImageReady || it->second.preloaded) continue;
    if (victim == pack->image_cache.end() || it->second.last_use < victim->second.last_use) victim = it;
  }
  if (victim == pack->image_cache.end()) return false;
  // The budget counts only what the cache holds. A caller with an ImageRef keeps the pixels alive
  // after the entry is gone.
  pack->decoded_bytes -= static_cast<uint64_t>(victim->second.image->pixels.size());
  pack->image_cache.erase(victim);
  if (count) pack->decode_evictions += 1;
  return true;
}

// Enters and returns with the lock held, but lets go of it while reading and decoding so that the
// other threads are not kept waiting.
void decode_one(HdTexturePack* pack, std::unique_lock<std::mutex>& lock) {
  const uint64_t number = pack->decode_queue.front();
  pack->decode_queue.pop_front();
  auto it = pack->image_cache.find(number);
  if (it == pack->image_cache.end()) return;
  it->second.state = kImageDecoding;
  // Path and budget are copied because the entry may not be touched once the lock is released.
  const std::string path = it->second.path;
  const uint64_t budget = pack->cache_budget;
  lock.unlock();
  auto image = std::make_shared<Image>();
  bool ok = false;
  {
    std::vector<uint8_t> bytes;
    TextureImageRgba rgba;
    std::string error;
    if (read_whole_file(path, &bytes) &&
        texture_image_decode_rgba(bytes.data(), bytes.size(), budget, &rgba, &error)) {
      image->width = rgba.width;
      image->height = rgba.height;
      image->pixels = std::move(rgba.pixels);
      ok = true;
    }
  }
  lock.lock();
  it = pack->image_cache.find(number);
  if (it == pack->image_cache.end()) return;  // evicted while decoding
  if (!ok) {
    // A failure stays in the cache, so later requests get -1 without reading the file again until
    // the entry is removed.
    it->second.state = kImageFailed;
    return;
  }
  const uint64_t bytes = image->pixels.size();
  // This entry is not marked ready yet, so evict_one cannot choose it.
  while (pack->decoded_bytes + bytes > pack->cache_budget && evict_one(pack, true)) {
  }
  it = pack->image_cache.find(number);
  if (it == pack->image_cache.end()) return;
  // Reached when no evictable image is left, for instance because preloaded ones fill the budget.
  if (pack->decoded_bytes + bytes > pack->cache_budget) {
    it->second.state = kImageFailed;
    return;
  }
  pack->decoded_bytes += bytes;
  it->second.image = std::move(image);
  it->second.state = kImageReady;
  it->second.last_use = ++pack->use_tick;
  pack->decoded_images += 1;
}

void worker_loop(HdTexturePack* pack) {
  std::unique_lock<std::mutex> lock(pack->mutex);
  for (;;) {
    // Dumps are tested before the stop flag, so those already queued are written before the thread
    // ends.
    if (!pack->dump_jobs.empty()) {
      DumpJob job = std::move(pack->dump_jobs.front());
      pack->dump_jobs.pop_front();
      // While busy is set, a job has left the queue but is not finished. An empty queue alone does
      // not mean that all dumps are on disk.
      pack->busy = true;
      pack->wake.notify_all();
      lock.unlock();
      std::string error;
      const bool ok = hdtex_write_dump_png(job.path, *job.image, &error);
      lock.lock();
      if (!ok) pack->worker_error = error;
      // Subtracted only after the write, so the total includes the image being written.
      pack->queued_dump_bytes -= job.image->pixels.size();
      pack->busy = false;
      pack->wake.notify_all();
      continue;
    }
    if (pack->stop) return;  // queued decode requests are abandoned
    if (!pack->decode_queue.empty()) {
      decode_one(pack, lock);
      continue;
    }
    // The loop tests every condition again after waking, so spurious wakeups do no harm.
    pack->wake.wait(lock);
  }
}

}  // namespace

// A failed start leaves worker_started false, so the next request tries again.
// hdpack_request_image calls this with the mutex held, and the new thread waits for it until the
// entry is queued.
bool hdpack_start_worker(HdTexturePack* pack, std::string* error) {
  if (pack->worker_started) return true;
  try {
    pack->worker = std::thread(worker_loop, pack);
  } catch (const std::system_error& e) {
    if (error) *error = e.what();
    return false;
  }
  pack->worker_started = true;  // only once the thread runs
  return true;
}

bool hdtex_write_dump_png(const std::string& path, const Image& image, std::string* error) {
  // The temporary file sits beside the final one because a hard link cannot cross file systems.
  const std::string temp = path + ".partial-" + std::to_string(++dump_sequence);
  FILE* file = nullptr;
  // Closes and removes the temporary file only while the file pointer is set, so paths that have
  // already closed it must clear the pointer.
  auto fail = [&](const std::string& text) {
    if (file) {
      std::fclose(file);
      ::unlink(temp.c_str());
    }
    if (error) *error = text;
    return false;
  };
  try {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec) return fail("cannot create texture dump directory: " + ec.message());
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return true;  // an existing dump is never overwritten
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot create temporary texture dump PNG");
    file = ::fdopen(fd, "wb");
    if (file == nullptr) {
      ::close(fd);
      ::unlink(temp.c_str());
      return fail("cannot create temporary texture dump PNG");
    }
    bool written;
    {
      // Only encoding is serialised; creating and publishing the files run outside the lock.
      std::lock_guard<std::mutex> guard(png_writer_lock);
      written = write_png_stream(file, image);
    }
    // Buffered data may not reach the disk before the close, so a full disk can show up only here.
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (!written || !closed) {
      ::unlink(temp.c_str());
      return fail("cannot write texture dump PNG");
    }
    // EEXIST means another writer published the same dump first, which counts as success. Unlike a
    // rename, a link never replaces an existing file.
    if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
      ::unlink(temp.c_str());
      return fail("cannot publish texture dump PNG");
    }
    ::unlink(temp.c_str());
    return true;
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("texture dump allocation failed");
  }
}

// Entry numbers start at 1. Returns 1 when the image is ready, 0 when the caller should ask again,
// and -1 when it is not to be had.
int hdpack_request_image(HdTexturePack* pack, uint64_t entry) {
  if (pack == nullptr || entry == 0 || entry > pack->entries.size() || pack->entries[entry - 1].ambiguous)
    return -1;
  std::lock_guard<std::mutex> guard(pack->mutex);
  if (auto it = pack->image_cache.find(entry); it != pack->image_cache.end()) {
    it->second.last_use = ++pack->use_tick;
    return it->second.state == kImageReady ? 1 : it->second.state == kImageFailed ? -1 : 0;
  }
  if (pack->cache_budget == 0) return -1;
  // Nothing is queued in this case, so the image is decoded only if the caller asks again.
  if (pack->decode_queue.size() >= 32) return 0;
  size_t preloaded = 0;
  for (const auto& [n, e] : pack->image_cache) preloaded += e.preloaded;
  // At most 512 entries apart from the preloaded ones. Failed entries may be removed too, which
  // gives them another attempt later, but those still waiting or decoding are kept.
  if (pack->image_cache.size() - preloaded >= 512) {
    auto victim = pack->image_cache.end();
    for (auto it = pack->image_cache.begin(); it != pack->image_cache.end(); ++it) {
      const ImageCacheEntry& e = it->second;
      if (e.preloaded || (e.state != kImageReady && e.state != kImageFailed)) continue;
      if (victim == pack->image_cache.end() || e.last_use < victim->second.last_use) victim = it;
    }
    if (victim == pack->image_cache.end()) return 0;
    // Only ready images were added to decoded_bytes.
    if (victim->second.state == kImageReady) pack->decoded_bytes -= victim->second.image->pixels.size();
    pack->image_cache.erase(victim);
  }
  if (!hdpack_start_worker(pack, nullptr)) return -1;
  ImageCacheEntry fresh;
  fresh.path = pack->entries[entry - 1].path;
  pack->image_cache.emplace(entry, std::move(fresh));
  pack->decode_queue.push_back(entry);
  pack->wake.notify_all();
  return 0;
}

// Never starts a decode: an entry that was not requested gives 0, just like one still being
// decoded.
int hdpack_acquire_image(HdTexturePack* pack, uint64_t entry, ImageRef* ref) {
  if (ref == nullptr) return -1;
  *ref = ImageRef{};
  if (pack == nullptr) return -1;
  std::lock_guard<std::mutex> guard(pack->mutex);
  auto it = pack->image_cache.find(entry);
  if (it == pack->image_cache.end()) return 0;
  if (it->second.state == kImageFailed) return -1;
  if (it->second.state != kImageReady) return 0;
  it->second.last_use = ++pack->use_tick;
  // Shares ownership, so the pixel pointer stays valid until the reference is released, even if
  // the image is evicted.
  ref->holder = it->second.image;
  ref->pixels = ref->holder->pixels.data();
  ref->width = ref->holder->width;
  ref->height = ref->holder->height;
  ref->stride = ref->width * 4;
  return 1;
}

void hdpack_release_image(ImageRef* ref) {
  if (ref) *ref = ImageRef{};
}

void hdpack_set_cache_budget(HdTexturePack* pack, uint64_t bytes) {
  if (pack == nullptr) return;
  std::lock_guard<std::mutex> guard(pack->mutex);
  pack->cache_budget = bytes;
  // Preloaded images are not evicted, so the total may stay above a lowered budget.
  while (pack->decoded_bytes > pack->cache_budget && evict_one(pack, true)) {
  }
}
