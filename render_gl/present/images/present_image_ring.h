// Small copies of the last 600 presented frames, 120 rows high in 5-6-5
// colour, so that the frames shown just before a reported glitch can be
// listed and handed out by frame or sequence number; a capture mark freezes
// the ring so the frames around it survive.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kPresentRingSlots = 600;
inline constexpr int kPresentRingRows = 120;
inline constexpr int kPresentRingMaxWidth = 720;

// The ring width for an image of that aspect at 120 rows (1..720; 0 for an
// empty size).
int present_ring_width(int width, int height);
// Reads PSX_PRESENT_IMAGE_RING once and allocates the storage; false when
// the ring is off, frozen or could not be allocated.
bool present_ring_reserve();
// A whole 0x00RRGGBB image (stride in pixels), box-averaged down to
// present_ring_width x 120.
void present_ring_push_argb(uint32_t frame, const uint32_t* pixels, int width, int height, int stride);
// Exactly 120 rows of 8-bit RGBA pixels (red first), width 1..720; with flip
// the rows are taken bottom-up.
void present_ring_push_rgba_rows(uint32_t frame, const uint8_t* pixels, int width, int stride_bytes, bool flip);
// Drops every picture (their frame numbers belong to a run whose frame count
// has restarted); sequence numbers go on from where they were.
void present_ring_drop_images();
void present_ring_set_frozen(bool frozen);
bool present_ring_frozen();
void present_ring_frame_range(uint32_t* first, uint32_t* last, uint32_t* count);
void present_ring_seq_range(uint32_t* oldest, uint32_t* newest);
// A new width x 120 RGB image (free with delete[]); false when no slot has it.
bool present_ring_find(uint32_t frame, uint8_t** rgb, int* width, int* height);
bool present_ring_find_seq(uint32_t seq, uint8_t** rgb, int* width, int* height, uint32_t* frame);
// The render status report (JSON members without braces); the result is the
// full formatted length, which may exceed `size` when the text was cut.
int render_status_json(char* buffer, size_t size);
