// HD movie replacement: frames of the guest's MDEC movies recognised by a
// small grey thumbnail and replaced on screen by the matching frame of an HD
// movie (a folder of numbered JPEG or PNG images with an index of the source
// movie's thumbnails). Decoder threads decode HD frames ahead of need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What the present collects each frame about the guest and its CD stream.
struct FmvHdStream {
  uint64_t guest_cycle = 0;  // 33868800 cycles per second
  uint64_t frame_counter = 0;
  uint64_t epoch = 0;  // changes when a save state is loaded
  uint64_t stream_generation = 0;
  int32_t stream_lba = 0;
  int32_t delivered_lba = 0;
  uint32_t decode_serial = 0;  // MDEC decodes so far
};

struct FmvHdFrame {
  const uint8_t* pixels = nullptr;  // RGBA8 rows; valid until the next lookup or shutdown
  int32_t width = 0;
  int32_t height = 0;
  uint64_t serial = 0;  // changes whenever a different HD image is delivered
};

inline constexpr int kFmvHdMaxMovies = 16;
inline constexpr int kFmvHdSlots = 32;
inline constexpr int kFmvHdDecoders = 6;
inline constexpr size_t kFmvHdMaxFile = 64u << 20;

// `pixels` are 32-bit guest pixels (bytes blue, green, red, unused), rows of
// `width`; `active_width` (0: all) is the part of each row holding picture.
// 1 with `out` filled when an HD frame replaces this one.
int fmvhd_lookup(const uint8_t* pixels, int width, int height, int active_width, FmvHdFrame* out,
                 const FmvHdStream& stream);
void fmvhd_init();
bool fmvhd_load_index(const char* movie_folder);
bool fmvhd_read_file(const char* path, std::vector<uint8_t>* bytes);
void fmvhd_shutdown();
void fmvhd_counters(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses);
// The statistics members of the renderer's fmv_hd report; returns the length.
int fmvhd_stats_json(char* buffer, size_t size);
// With the lock held.
void fmvhd_request_frame(int movie, int frame, bool may_queue);
void fmvhd_decoder();
