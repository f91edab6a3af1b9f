// HD movie replacement: the movie folder, its list and index files, the
// thumbnail matching of guest frames and the HD frame decoders.
#include "hdtex/fmv/fmv_hd.h"
#include "config/shared/file_kind.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <stb/stb_image.h>

namespace {

// Recognises guest movie frames by thumbnail and hands back the matching HD image. Start-up reads
// a list of movie folders, loads their indexes and starts decoder threads; each lookup then
// matches the guest picture, works out the HD frame number, queues that frame and those after it,
// and delivers the newest one ready. Everything shares `st`: its lock guards the slots, the byte
// total and the quit flag, while the matching fields belong to the caller of the lookup. The movie
// list must stay put while decoders run, as they read paths from it without the lock.
constexpr uint64_t kCyclesPerSecond = 33868800;
constexpr uint64_t kDecodedBudget = 256ull << 20;
// Eight bytes of signature and twelve 32-bit fields make 56; version 3 adds the first and last
// sector, making 64.
constexpr size_t kHeaderV2 = 56, kHeaderV3 = 64;
constexpr uint32_t kMaxLba = 1u << 30;
// Vertical shifts tried in this order, in lines of the reference picture. A locked match uses the
// first one alone.
constexpr int kOffsets[7] = {0, -8, 8, -16, 16, -4, 4};

// A request turns a slot from empty, ready or failed to queued; a decoder moves it to decoding and
// then to ready or failed.
enum : int { kSlotEmpty = 0, kSlotQueued = 1, kSlotReady = 2, kSlotFailed = 3, kSlotDecoding = 4 };

// A crop_x or crop_y of -1 means centred. A crop or reference size of 0 stands for the full size
// of the guest picture.
struct Header {
  uint32_t frame_count, thumb_w, thumb_h, hd_per_frame, rate_num, rate_den;
  uint32_t crop_w, crop_h, ref_w, ref_h;
  int32_t crop_x, crop_y, first_lba, last_lba;
};

struct FmvHdMovie {
  std::string path;
  Header header{};
  std::vector<uint8_t> thumbnails;
  // Start sector of each source frame, strictly rising; filled for version 3 alone.
  std::vector<uint32_t> frame_lba;
  // Vertical shift learned from matches, in reference lines. It outlives a lost match.
  int32_t dy = 0;
  bool is_v3 = false;
};

struct Slot {
  int movie = -1, frame = -1, state = kSlotEmpty;
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  // `bytes` is this slot's share of `decoded_bytes`, and must be given back when its pixels are
  // dropped.
  uint64_t last_use = 0, bytes = 0;
};

struct State {
  bool initialised = false, enabled = false;
  std::vector<FmvHdMovie> movies;
  uint64_t thumbnail_bytes = 0;
  std::unique_ptr<std::mutex> lock;
  std::unique_ptr<std::condition_variable> wake;
  std::vector<std::thread> threads;
  bool quit = false;
  Slot slots[kFmvHdSlots];
  uint64_t decoded_bytes = 0, use_clock = 0;
  // Matching.
  int cur_movie = -1, cur_thumb = -1;
  uint64_t match_start = 0;
  int last_movie = -1, last_frame = -1;
  // A private copy of the delivered image, so the caller's pointer survives when a slot is reused.
  std::vector<uint8_t> delivery;
  int delivery_w = 0, delivery_h = 0;
  uint64_t delivery_serial = 0;
  bool queried = false;
  FmvHdStream last{};
  int last_src_w = 0, last_src_h = 0;
  uint32_t last_best_dist = UINT32_MAX;
  int last_best_frame = -1;
  uint64_t queries = 0, hd_frames = 0, misses = 0;
};

State st;

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

std::string base_folder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without a known program path the result is empty, and the default movie folder becomes
  // relative to the working directory.
  if (ec || exe.empty()) return {};
  return exe.parent_path().string() + "/";
}

// Mean luma cells of the compared area, `tw` x `th`.
void area_thumbnail(const uint8_t* pixels, int width, int x, int y, int aw, int ah, int tw, int th, uint8_t* out) {
  for (int j = 0; j < th; ++j) {
    // Neighbouring cells share their borders, so the area is covered without gaps: 240 rows in 36
    // cells give rows 0 to 5, then 6 to 12. A cell can be empty when the area has fewer rows than
    // cells.
    const int r0 = y + static_cast<int>(static_cast<int64_t>(ah) * j / th);
    const int r1 = y + static_cast<int>(static_cast<int64_t>(ah) * (j + 1) / th);
    for (int i = 0; i < tw; ++i) {
      const int c0 = x + static_cast<int>(static_cast<int64_t>(aw) * i / tw);
      const int c1 = x + static_cast<int>(static_cast<int64_t>(aw) * (i + 1) / tw);
      uint64_t sum = 0, count = 0;
      for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) {
          const uint8_t* p = pixels + (static_cast<size_t>(r) * width + c) * 4;
          // The weights for blue, green and red add up to 256, so white stays 255 after the shift.
          sum += (29u * p[0] + 150u * p[1] + 77u * p[2]) >> 8;
          count += 1;
        }
      out[j * tw + i] = static_cast<uint8_t>(count ? sum / count : 0);
    }
  }
}

// True when `path`, links resolved, lies inside `folder`: a player's movie
// folder must not lead out of the movie folder it is listed in.
bool inside_folder(const std::string& folder, const std::string& path) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  // A path beside the base comes out as "../other", and the base itself as "."; both are refused,
  // as is an empty result, which means no relation was found.
  const std::filesystem::path rel = real.lexically_relative(base);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// Version 3 narrows the search to the frame whose sectors hold the delivered one: with starts 100,
// 110 and 120, sector 115 allows thumbnail 1 alone. The last frame has no upper limit, which also
// keeps t + 1 inside the table.
bool thumbnail_allowed(const FmvHdMovie& m, int t, int32_t delivered_lba) {
  if (!m.is_v3) return true;
  if (static_cast<int64_t>(m.frame_lba[t]) > delivered_lba) return false;
  return t + 1 == static_cast<int>(m.header.frame_count) || static_cast<int64_t>(delivered_lba) < m.frame_lba[t + 1];
}

// Clearing the last delivered frame as well makes the next delivery copy its image and raise the
// serial.
void forget_match() {
  st.cur_movie = st.cur_thumb = -1;
  st.last_movie = st.last_frame = -1;
}

void decoder_body() {
  pthread_setname_np(pthread_self(), "psx-fmv-hd");
  fmvhd_decoder();
}

}  // namespace

bool fmvhd_read_file(const char* path, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (path == nullptr) return false;
  std::ifstream in;
  if (!open_input_stream(in, path, std::ios::binary | std::ios::ate)) return false;
  // The stream was opened at its end, so this position is the file size. Empty files are refused
  // along with those over the limit.
  const std::streamoff size = in.tellg();
  if (size < 1 || static_cast<uint64_t>(size) > kFmvHdMaxFile) return false;
  try {
    bytes->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes->data()), size)) {
    bytes->clear();
    return false;
  }
  return true;
}

bool fmvhd_load_index(const char* movie_folder) {
  // The limit on the folder's length leaves room for "/frames/", the number and the extension in
  // the decoder's 1200-byte path buffer.
  if (movie_folder == nullptr || st.movies.size() >= kFmvHdMaxMovies || std::strlen(movie_folder) >= 1024) return false;
  std::vector<uint8_t> file;
  if (!fmvhd_read_file((std::string(movie_folder) + "/index.bin").c_str(), &file)) return false;
  if (file.size() < kHeaderV2) return false;
  bool v3 = false;
  if (std::memcmp(file.data(), "FMVHD003", 8) == 0) {
    if (file.size() < kHeaderV3) return false;
    v3 = true;
  } else if (std::memcmp(file.data(), "FMVHD002", 8) == 0) {
    // Version 2 has no sector table to confirm a match, and is accepted only when this variable is
    // exactly "1".
    const char* legacy = std::getenv("PSX_FMV_HD_LEGACY");
    if (legacy == nullptr || std::strcmp(legacy, "1") != 0) return false;
  } else {
    return false;
  }
  const uint8_t* p = file.data();
  Header h{};
  h.frame_count = le32(p + 8), h.thumb_w = le32(p + 12), h.thumb_h = le32(p + 16), h.hd_per_frame = le32(p + 20);
  h.rate_num = le32(p + 24), h.rate_den = le32(p + 28), h.crop_w = le32(p + 32), h.crop_h = le32(p + 36);
  h.ref_w = le32(p + 40), h.ref_h = le32(p + 44);
  h.crop_x = static_cast<int32_t>(le32(p + 48)), h.crop_y = static_cast<int32_t>(le32(p + 52));
  if (v3) h.first_lba = static_cast<int32_t>(le32(p + 56)), h.last_lba = static_cast<int32_t>(le32(p + 60));
  if (h.frame_count == 0 || h.thumb_w < 1 || h.thumb_w > 64 || h.thumb_h < 1 || h.thumb_h > 64) return false;
  // Keeps HD frame numbers within an int, which is how the slots and the file names carry them.
  if (h.hd_per_frame < 1 || h.hd_per_frame > (1u << 30) - 1 ||
      static_cast<uint64_t>(h.frame_count) * h.hd_per_frame > 2147483615ull)
    return false;
  if (h.crop_w > 8192 || h.crop_h > 8192 || h.ref_w > 8192 || h.ref_h > 8192) return false;
  if (h.crop_x < -1 || h.crop_x > 8192 || h.crop_y < -1 || h.crop_y > 8192) return false;
  if (v3 && (h.first_lba < 0 || h.last_lba < h.first_lba)) return false;
  const uint64_t header = v3 ? kHeaderV3 : kHeaderV2;
  // Computed in 64 bits, where the limits checked above rule out overflow. For version 3, 100
  // frames of 32 x 24 need 64 + 76800 + 400 = 77264 bytes.
  const uint64_t thumbs = static_cast<uint64_t>(h.frame_count) * h.thumb_w * h.thumb_h;
  const uint64_t table = v3 ? 4ull * h.frame_count : 0;
  // The figures must describe the file: exactly the header, the thumbnails
  // of frame_count frames and the sector table, nothing more or less.
  if (header + thumbs + table > kFmvHdMaxFile || file.size() != header + thumbs + table) return false;
  if (st.thumbnail_bytes + thumbs + table > kFmvHdMaxFile) return false;
  FmvHdMovie movie;
  try {
    if (v3) {
      movie.frame_lba.resize(h.frame_count);
      for (uint32_t i = 0; i < h.frame_count; ++i) {
        const uint32_t lba = le32(p + header + thumbs + 4ull * i);
        // Two frames with the same or falling sectors would break the intervals thumbnail_allowed
        // relies on, so the whole index is refused.
        if (lba > kMaxLba || (i > 0 && lba <= movie.frame_lba[i - 1])) return false;
        movie.frame_lba[i] = lba;
      }
    }
    movie.path = movie_folder;
    movie.header = h;
    movie.thumbnails.assign(p + header, p + header + thumbs);
    movie.is_v3 = v3;
    st.movies.push_back(std::move(movie));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Counted after the movie is stored, so a refused index leaves the total as it was.
  st.thumbnail_bytes += thumbs + table;
  return true;
}

void fmvhd_init() {
  // Set before anything can fail, so that a missing folder or list is not looked for again at each
  // lookup.
  st.initialised = true;
  std::string folder;
  const char* env = std::getenv("PSX_FMV_HD_DIR");
  if (env != nullptr && env[0] != '\0') folder = env;
  else folder = base_folder() + "fmv_hd";
  // Setting the variable to "0" turns the replacement off.
  if (folder == "0" || folder.size() >= 1024) return;
  std::vector<uint8_t> list;
  if (!fmvhd_read_file((folder + "/liste.txt").c_str(), &list)) return;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = start;
    while (end < list.size() && list[end] != '\r' && list[end] != '\n') ++end;
    const std::string line(reinterpret_cast<const char*>(list.data()) + start, end - start);
    // Steps over one line-end character. With CR LF the next round sees an empty line, which is
    // skipped.
    start = end + 1;
    // A line names one subfolder: nothing that leaves the movie folder.
    if (line.empty() || line[0] == '#' || line.find_first_of("/\\:") != std::string::npos || line == "." ||
        line == "..")
      continue;
    const std::string movie = folder + "/" + line;
    if (movie.size() < 1100 && inside_folder(folder, movie)) fmvhd_load_index(movie.c_str());
  }
  // With no movie loaded, `enabled` stays false and neither lock nor threads exist.
  if (st.movies.empty()) return;
  try {
    // The lock and the condition must exist before the first thread starts, since a decoder uses
    // both at once.
    st.lock = std::make_unique<std::mutex>();
    st.wake = std::make_unique<std::condition_variable>();
    for (Slot& s : st.slots) s = Slot{};
    st.quit = false;
    for (int i = 0; i < kFmvHdDecoders; ++i) st.threads.emplace_back(decoder_body);
    st.enabled = true;
  } catch (const std::exception&) {
    // Joins the threads that did start before one failed; it also clears `initialised`, hence the
    // next line.
    fmvhd_shutdown();
    st.initialised = true;  // no retry until the next shutdown
  }
}

// The order matters: stop the decoders, join them, and only then free the slots, movies and lock
// they use. The running counters, the use clock and the delivery serial are kept, and a later
// lookup starts everything again.
void fmvhd_shutdown() {
  st.enabled = false;
  if (st.lock) {
    {
      // Setting the flag under the lock keeps a decoder from missing it between testing its
      // condition and going to sleep.
      std::lock_guard<std::mutex> guard(*st.lock);
      st.quit = true;
    }
    st.wake->notify_all();
  }
  for (std::thread& t : st.threads) t.join();
  st.threads.clear();
  for (Slot& s : st.slots) s = Slot{};
  st.movies.clear();
  st.thumbnail_bytes = 0;
  st.decoded_bytes = 0;
  st.wake.reset();
  st.lock.reset();
  st.quit = false;
  st.delivery.clear();
  st.delivery.shrink_to_fit();
  st.delivery_w = st.delivery_h = 0;
  st.last = FmvHdStream{};
  st.last_src_w = st.last_src_h = 0;
  st.last_best_dist = UINT32_MAX;
  st.last_best_frame = -1;
  st.queried = false;
  forget_match();
  st.initialised = false;
}

void fmvhd_counters(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses) {
  if (hd_frames) *hd_frames = st.hd_frames;
  if (queries) *queries = st.queries;
  if (misses) *misses = st.misses;
}

int fmvhd_stats_json(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const int dy = st.cur_movie >= 0 ? st.movies[st.cur_movie].dy : 0;
  // Writes members without the enclosing braces. snprintf returns the full length needed, which
  // can reach or exceed `size` when the text was cut. `cur_src` is the matched thumbnail, or -1.
  return std::snprintf(
      buffer, size,
      "\"init\":%d,\"enabled\":%d,\"movies\":%d,\"queries\":%llu,\"hd_frames\":%llu,\"misses\":%llu,"
      "\"last_src\":[%d,%d],\"last_best_dist\":%u,\"last_best_frame\":%d,\"cur_src\":%d,\"dy\":%d,"
      "\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,\"stream_lba\":%d,\"delivered_lba\":%d,"
      "\"decode_serial\":%u",
      st.initialised ? 1 : 0, st.enabled ? 1 : 0, static_cast<int>(st.movies.size()),
      static_cast<unsigned long long>(st.queries), static_cast<unsigned long long>(st.hd_frames),
      static_cast<unsigned long long>(st.misses), st.last_src_w, st.last_src_h, st.last_best_dist,
      st.last_best_frame, st.cur_thumb, dy, static_cast<unsigned long long>(st.last.guest_cycle),
      static_cast<unsigned long long>(st.last.epoch), static_cast<unsigned long long>(st.last.stream_generation),
      st.last.stream_lba, st.last.delivered_lba, st.last.decode_serial);
}

void fmvhd_request_frame(int movie, int frame, bool may_queue) {
  // A frame already held is just marked as used, whatever its state; a failed one is therefore not
  // tried again until its slot is reused.
  for (Slot& s : st.slots)
    if (s.movie == movie && s.frame == frame) {
      s.last_use = ++st.use_clock;
      return;
    }
  if (!may_queue) return;
  Slot* victim = nullptr;
  for (Slot& s : st.slots) {
    // Slots waiting for or held by a decoder cannot be taken. Of the others the least recently
    // used goes, and unused slots come first with a last_use of 0.
    if (s.state == kSlotQueued || s.state == kSlotDecoding) continue;
    if (victim == nullptr || s.last_use < victim->last_use) victim = &s;
  }
  // With every slot pending the request is dropped; a later lookup that still needs the frame asks
  // again.
  if (victim == nullptr) return;
  victim->pixels.clear();
  victim->pixels.shrink_to_fit();
  // Must come before `bytes` is zeroed, or the budget would lose this amount for good.
  st.decoded_bytes -= victim->bytes;
  victim->bytes = 0;
  victim->width = victim->height = 0;
  victim->movie = movie;
  victim->frame = frame;
  victim->state = kSlotQueued;
  victim->last_use = ++st.use_clock;
  st.wake->notify_one();
}

void fmvhd_decoder() {
  for (;;) {
    int index = -1, movie = -1, frame = -1;
    {
      std::unique_lock<std::mutex> guard(*st.lock);
      st.wake->wait(guard, [] {
        if (st.quit) return true;
        for (const Slot& s : st.slots)
          if (s.state == kSlotQueued) return true;
        return false;
      });
      if (st.quit) return;
      for (int i = 0; i < kFmvHdSlots; ++i)
        if (st.slots[i].state == kSlotQueued) {
          index = i;
          break;
        }
      Slot& s = st.slots[index];
      // Marking the slot before releasing the lock keeps other decoders and fmvhd_request_frame
      // away from it, so the slow work can run unlocked.
      s.state = kSlotDecoding;
      movie = s.movie;
      frame = s.frame;
    }
    char path[1200];
    std::snprintf(path, sizeof path, "%s/frames/%06d.jpg", st.movies[movie].path.c_str(), frame);
    // JPEG is preferred; PNG is tried when no such file exists.
    if (::access(path, F_OK) != 0) std::snprintf(path, sizeof path, "%s/frames/%06d.png",
                                                             st.movies[movie].path.c_str(), frame);
    std::vector<uint8_t> file, image;
    int w = 0, h = 0, channels = 0;
    uint64_t reserved = 0;
    // Reads the dimensions from the image header first, so the memory can be reserved before the
    // pixels are decoded.
    if (inside_folder(st.movies[movie].path, path) && fmvhd_read_file(path, &file) &&
        stbi_info_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels) && w >= 1 &&
        w <= 8192 && h >= 1 && h <= 8192) {
      const uint64_t bytes = static_cast<uint64_t>(w) * h * 4;
      {
        std::lock_guard<std::mutex> guard(*st.lock);
        // Reserving under the lock stops several decoders from passing the budget together. A 1920
        // x 1080 frame takes 8294400 bytes, so 32 of them fit in 256 MiB. Without room nothing is
        // decoded and the slot ends as failed.
        if (!st.quit && st.decoded_bytes + bytes <= kDecodedBudget) {
          st.decoded_bytes += bytes;
          reserved = bytes;
        }
      }
      if (reserved != 0) {
        int dw = 0, dh = 0;
        stbi_uc* data = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &dw, &dh, &channels, 4);
        // The decoded size must equal the announced one, because both the reservation and the copy
        // below use that figure.
        if (data != nullptr && dw == w && dh == h) {
          try {
            image.assign(data, data + bytes);
          } catch (const std::bad_alloc&) {
            image.clear();
          }
        }
        if (data != nullptr) stbi_image_free(data);
      }
    }
    std::lock_guard<std::mutex> guard(*st.lock);
    Slot& s = st.slots[index];
    // When the result is no longer wanted, as during shutdown, the reservation is returned and the
    // loop goes back to see the quit flag.
    if (st.quit || s.movie != movie || s.frame != frame || s.state != kSlotDecoding) {
      st.decoded_bytes -= reserved;
      continue;
    }
    if (!image.empty()) {
      s.pixels = std::move(image);
      s.width = w;
      s.height = h;
      // The reservation now belongs to the slot and is given back when the slot is reused.
      s.bytes = reserved;
      s.state = kSlotReady;
    } else {
      st.decoded_bytes -= reserved;
      s.state = kSlotFailed;
    }
  }
}

int fmvhd_lookup(const uint8_t* pixels, int width, int height, int active_width, FmvHdFrame* out,
                 const FmvHdStream& stream) {
  if (!st.initialised) fmvhd_init();
  if (out == nullptr || pixels == nullptr || width < 1 || width > 16384 || height < 1 || height > 16384 ||
      !st.enabled)
    return 0;
  // A loaded state, another stream or a clock running backwards ends the current match. This also
  // keeps guest_cycle from falling below `match_start` in the subtraction further down.
  if (st.queried && (stream.epoch != st.last.epoch || stream.stream_generation != st.last.stream_generation ||
                     stream.guest_cycle < st.last.guest_cycle || stream.frame_counter < st.last.frame_counter))
    forget_match();
  // Both flags compare with the previous call, so they must be taken before `st.last` is
  // overwritten.
  const bool first_query = !st.queried;
  const bool new_decode = st.queried && stream.decode_serial != st.last.decode_serial;
  st.queried = true;
  st.last = stream;
  st.last_src_w = width;
  st.last_src_h = height;
  st.queries += 1;
  st.last_best_dist = UINT32_MAX;
  // Columns beyond the active width are left out of the comparison, while `width` remains the row
  // stride.
  const int L = active_width > 0 && active_width < width ? active_width : width;
  const int H = height;

  int accepted_movie = -1, accepted_thumb = -1;
  uint32_t accepted_dist = UINT32_MAX;
  std::vector<uint8_t> cells;
  // The first pass checks the current movie near its last match; if that fails, or nothing is
  // matched, the second searches all movies.
  for (int pass = st.cur_movie >= 0 ? 0 : 1; pass < 2 && accepted_movie < 0; ++pass) {
    const bool locked = pass == 0;
    // Mean difference per cell that still counts as a match. It is looser for the movie already
    // playing, so small deviations do not drop it.
    const uint32_t threshold = locked ? 14 : 9;
    for (int mi = 0; mi < static_cast<int>(st.movies.size()); ++mi) {
      if (locked && mi != st.cur_movie) continue;
      FmvHdMovie& m = st.movies[mi];
      const Header& h = m.header;
      if (m.is_v3 && (stream.stream_lba < h.first_lba || stream.stream_lba > h.last_lba)) continue;
      if (h.thumb_w * h.thumb_h > 4096) continue;
      const int tw = static_cast<int>(h.thumb_w), th = static_cast<int>(h.thumb_h), n = tw * th;
      int t_first = 0, t_last = static_cast<int>(h.frame_count) - 1;
      if (locked) {
        // From 3 thumbnails back to 16 ahead: after thumbnail 50 the search covers 47 to 66.
        t_first = std::max(st.cur_thumb - 3, 0);
        t_last = std::min(st.cur_thumb + 16, t_last);
      }
      uint32_t best = UINT32_MAX;
      int best_thumb = -1, best_offset = 0;
      const int offsets = locked ? 1 : 7;
      for (int k = 0; k < offsets; ++k) {
        // If the unshifted position is this far off, or lay outside the picture, the other shifts
        // are not tried.
        if (k == 1 && best > 27) break;
        // A match this close ends the search for a better shift.
        if (k > 0 && best < 5) break;
        const int o = kOffsets[k];
        const int64_t ref_w = h.ref_w ? h.ref_w : L, ref_h = h.ref_h ? h.ref_h : H;
        int64_t aw = h.crop_w * static_cast<int64_t>(L) / ref_w;
        if (aw < 1 || aw > L - 1) aw = L;
        int64_t ah = h.crop_h * static_cast<int64_t>(H) / ref_h;
        if (ah < 1 || ah > H - 1) ah = H;
        int64_t x;
        if (h.crop_x == -1) {
          x = (L - aw) / 2;
        } else {
          x = h.crop_x * static_cast<int64_t>(L) / ref_w;
          if (x + aw > L) x = L - aw;
        }
        const int64_t c = h.crop_h ? h.crop_h : ref_h;
        const int64_t base = h.crop_y != -1 ? h.crop_y : (ref_h - c) / 2;
        const int64_t y = (base + m.dy + o) * H / ref_h;
        // A shift that would leave the picture is skipped, because area_thumbnail does no bounds
        // check.
        if (y < 0 || y + ah > H) continue;
        cells.assign(static_cast<size_t>(n), 0);
        area_thumbnail(pixels, width, static_cast<int>(x), static_cast<int>(y), static_cast<int>(aw),
                       static_cast<int>(ah), tw, th, cells.data());
        for (int t = t_first; t <= t_last; ++t) {
          if (!thumbnail_allowed(m, t, stream.delivered_lba)) continue;
          const uint8_t* ref = m.thumbnails.data() + static_cast<size_t>(t) * n;
          uint32_t sum = 0;
          for (int i = 0; i < n; ++i) sum += static_cast<uint32_t>(std::abs(cells[i] - ref[i]));
          // Integer division drops the fraction: a sum of 7000 over 768 cells gives 9, which still
          // passes the stricter threshold.
          const uint32_t dist = sum / static_cast<uint32_t>(n);
          // On a tie the earlier thumbnail, and the shift tried first, are kept.
          if (dist < best) {
            best = dist;
            best_thumb = t;
            best_offset = o;
          }
        }
      }
      if (best_thumb < 0) continue;
      // Recorded for the statistics even when the distance is too large to be accepted.
      if (best < st.last_best_dist) {
        st.last_best_dist = best;
        st.last_best_frame = best_thumb;
      }
      if (best < accepted_dist && best <= threshold) {
        accepted_dist = best;
        accepted_movie = mi;
        accepted_thumb = best_thumb;
        // The found shift moves into `dy`, so the locked pass, which tries no other shift, starts
        // from the right place.
        m.dy += best_offset;
      }
    }
  }
  if (accepted_movie < 0) {
    st.misses += 1;
    forget_match();
    return 0;
  }
  // The clock for in-between frames restarts on a new thumbnail or a new decode. The same picture
  // shown again without a decode lets it run on.
  if (accepted_movie != st.cur_movie || accepted_thumb != st.cur_thumb || first_query || new_decode) {
    st.cur_movie = accepted_movie;
    st.cur_thumb = accepted_thumb;
    st.last_movie = st.last_frame = -1;
    st.match_start = stream.guest_cycle;
  }
  const Header& h = st.movies[st.cur_movie].header;
  const int64_t E = h.hd_per_frame;
  int64_t sub = 0;
  if (E >= 2 && h.rate_num != 0) {
    // Turns the time since the match into an HD frame within this source frame. At 15 frames per
    // second with E 4, 846720 cycles are 1/40 s, giving 1.5 and so sub 1. Past the end it holds at
    // E - 1 until the next match.
    const double s = static_cast<double>(stream.guest_cycle - st.match_start) / kCyclesPerSecond * h.rate_num /
                     (h.rate_den ? h.rate_den : 1) * static_cast<double>(E);
    sub = s >= static_cast<double>(E) ? E - 1 : (s > 0 ? static_cast<int64_t>(std::floor(s)) : 0);
  }
  // Thumbnail 10 with E 4 and sub 1 gives HD frame 41.
  const int64_t f = st.cur_thumb * E + sub;
  const int64_t last_frame = static_cast<int64_t>(h.frame_count) * E - 1;

  std::lock_guard<std::mutex> guard(*st.lock);
  // Asks for the due frame and up to 27 after it, so that decoders work ahead of playback.
  for (int64_t k = f; k < f + 28 && k <= last_frame; ++k) fmvhd_request_frame(st.cur_movie, static_cast<int>(k), true);
  // The newest frame of the window [f - 2E, f] that is ready. The slots
  // holding frames of the window are visited newest first (the first slot of
  // a frame only), each marked used, until a ready one is met: the work
  // grows with the slots, never with E, which an index may make huge.
  Slot* ready = nullptr;
  const int64_t lowest = std::max<int64_t>(0, f - 2 * E);
  std::vector<Slot*> window;
  for (Slot& s : st.slots)
    if (s.movie == st.cur_movie && s.frame >= lowest && s.frame <= f &&
        std::none_of(window.begin(), window.end(), [&](const Slot* w) { return w->frame == s.frame; }))
      window.push_back(&s);
  std::stable_sort(window.begin(), window.end(), [](const Slot* a, const Slot* b) { return a->frame > b->frame; });
  for (Slot* s : window) {
    s->last_use = ++st.use_clock;
    if (s->state == kSlotReady) {
      ready = s;
      break;
    }
  }
  // The match stands but no image is ready, so the guest frame stays; this is not counted as a
  // miss.
  if (ready == nullptr || ready->pixels.empty()) return 0;
  // The copy is made, and the serial raised, only when the image changes or the match was
  // restarted; otherwise the previous copy is handed out again.
  if (ready->movie != st.last_movie || ready->frame != st.last_frame || st.delivery.empty()) {
    try {
      st.delivery = ready->pixels;
    } catch (const std::bad_alloc&) {
      return 0;
    }
    st.delivery_w = ready->width;
    st.delivery_h = ready->height;
    st.last_movie = ready->movie;
    st.last_frame = ready->frame;
    st.delivery_serial += 1;
  }
  out->pixels = st.delivery.data();
  out->width = st.delivery_w;
  out->height = st.delivery_h;
  out->serial = st.delivery_serial;
  st.hd_frames += 1;
  return 1;
}
