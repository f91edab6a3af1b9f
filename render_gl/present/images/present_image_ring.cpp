/*
 * Keeps the latest presented pictures in memory as 16-bit images of kPresentRingRows rows, so that
 * one can be fetched later by frame or by sequence number. A push reserves the storage on first
 * use, takes the next slot in turn and fills it; the find functions unpack a slot into a new RGB
 * buffer. Freezing stops pushes but leaves the stored pictures readable. The render status text at
 * the end is separate and does not use the ring.
 */
#include "render_gl/present/images/present_image_ring.h"

#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/gl_present_slots.h"
#include "render_gl/thread/present_thread.h"
#include "render_gl/thread/render_thread.h"

#include "render_gl/present/timing/present_timing.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// One stored picture. Its rows lie packed at its own width, not at kPresentRingMaxWidth, so
// readers must step by width. pixels points into storage and is not owned.
struct Slot {
    uint32_t frame;
    uint32_t seq;
    uint16_t width;
    uint8_t valid;
    uint16_t* pixels;
};

constexpr size_t kSlotPixels = static_cast<size_t>(kPresentRingMaxWidth) * kPresentRingRows;

// The storage comes from calloc, so it has to go back through free, not delete[].
struct FreeStorage {
    void operator()(uint16_t* p) const { std::free(p); }
};

Slot slots[kPresentRingSlots];
// About 100 MB at the widest; from calloc, so its pages stay untouched until a
// slot's rows are written (a narrow picture fills only the front of its slot).
std::unique_ptr<uint16_t[], FreeStorage> storage;
int next_index = 0;
// Starts at 1, so a range of 0 to 0 from present_ring_seq_range means that no picture is held.
uint32_t next_seq = 1;
int switch_state = -1;  // -1 unread, 0 off, 1 on
bool frozen = false;

// The environment is read once, at the first call. Only a value that begins with "0" turns the
// ring off; with the variable unset it is on.
bool ring_on() {
    if (switch_state < 0) {
        const char* v = std::getenv("PSX_PRESENT_IMAGE_RING");
        switch_state = v != nullptr && v[0] == '0' ? 0 : 1;
    }
    return switch_state == 1;
}

// Once the ring is full this overwrites the slot filled longest ago. The slot counts as valid
// before its pixels are written, so the caller must fill all rows before anything reads it.
Slot* take_slot(uint32_t frame, int width) {
    Slot& s = slots[next_index];
    next_index = (next_index + 1) % kPresentRingSlots;
    s.frame = frame;
    s.seq = next_seq++;
    s.width = static_cast<uint16_t>(width);
    s.valid = 1;
    return &s;
}

// Takes channels of 0..255 and keeps the top 5, 6 and 5 bits: 255, 128, 64 becomes 0xFC08.
uint16_t pack565(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Low bits lost in packing come back as 0, so white returns as 248, 252, 248. The buffer is from
// new[] and passes to the caller, who frees it with delete[]; on failure the outputs are left
// alone.
bool hand_out(const Slot& s, uint8_t** rgb, int* width, int* height) {
    uint8_t* out = new (std::nothrow) uint8_t[static_cast<size_t>(s.width) * kPresentRingRows * 3];
    if (out == nullptr) return false;
    for (size_t i = 0; i < static_cast<size_t>(s.width) * kPresentRingRows; ++i) {
        const uint16_t p = s.pixels[i];
        out[i * 3] = static_cast<uint8_t>((p >> 8) & 0xF8);
        out[i * 3 + 1] = static_cast<uint8_t>((p >> 3) & 0xFC);
        out[i * 3 + 2] = static_cast<uint8_t>((p << 3) & 0xF8);
    }
    *rgb = out;
    *width = s.width;
    *height = kPresentRingRows;
    return true;
}

}  // namespace

int present_ring_width(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // Half the height is added to round to the nearest column. A picture already kPresentRingRows
    // high keeps its width, up to the cap.
    const int64_t w = (static_cast<int64_t>(width) * kPresentRingRows + height / 2) / height;
    return static_cast<int>(w < 1 ? 1 : w > kPresentRingMaxWidth ? kPresentRingMaxWidth : w);
}

bool present_ring_reserve() {
    // The frozen test comes before the storage test, so a frozen ring refuses pushes even when its
    // memory exists.
    if (!ring_on() || frozen) return false;
    if (storage) return true;
    storage.reset(static_cast<uint16_t*>(std::calloc(kSlotPixels * kPresentRingSlots, sizeof(uint16_t))));
    if (!storage) {
        switch_state = 0;  // no memory: off for the rest of the run
        return false;
    }
    // Each slot keeps the same region for good; only its contents and width change.
    for (int i = 0; i < kPresentRingSlots; ++i) slots[i].pixels = storage.get() + kSlotPixels * i;
    return true;
}

// Scales by averaging: each target pixel is the mean of the source box that maps onto it. stride
// counts pixels here, whereas present_ring_push_rgba_rows takes bytes.
void present_ring_push_argb(uint32_t frame, const uint32_t* pixels, int width, int height, int stride) {
    if (pixels == nullptr || width < 1 || height < 1 || !present_ring_reserve()) return;
    const int w = present_ring_width(width, height);
    Slot* s = take_slot(frame, w);
    for (int i = 0; i < kPresentRingRows; ++i) {
        const int y0 = static_cast<int>(static_cast<int64_t>(height) * i / kPresentRingRows);
        int y1 = static_cast<int>(static_cast<int64_t>(height) * (i + 1) / kPresentRingRows);
        if (y1 < y0 + 1) y1 = y0 + 1;
        if (y1 > height) y1 = height;
        for (int j = 0; j < w; ++j) {
            const int x0 = static_cast<int>(static_cast<int64_t>(width) * j / w);
            int x1 = static_cast<int>(static_cast<int64_t>(width) * (j + 1) / w);
            // When enlarging, a box can come out empty and is widened to one column. From 100 to
            // 150 columns, j = 0 gives 0..0 and becomes 0..1, so source column 0 serves both j = 0
            // and j = 1.
            if (x1 < x0 + 1) x1 = x0 + 1;
            if (x1 > width) x1 = width;
            uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const uint32_t p = pixels[static_cast<size_t>(y) * stride + x];
                    r += (p >> 16) & 0xFF;
                    g += (p >> 8) & 0xFF;
                    b += p & 0xFF;
                    ++n;
                }
            if (n == 0) n = 1;
            // Indexed by w, the width recorded in the slot, which is the layout hand_out reads.
            s->pixels[static_cast<size_t>(i) * w + j] =
                pack565(static_cast<uint32_t>(r / n), static_cast<uint32_t>(g / n), static_cast<uint32_t>(b / n));
        }
    }
}

// Does no scaling: the caller supplies exactly kPresentRingRows rows, and a width above the cap is
// refused instead of reduced. With flip the last row is read first, for pictures stored bottom-up.
// The fourth byte of a pixel is ignored.
void present_ring_push_rgba_rows(uint32_t frame, const uint8_t* pixels, int width, int stride_bytes, bool flip) {
    if (pixels == nullptr || width < 1 || width > kPresentRingMaxWidth || !present_ring_reserve()) return;
    Slot* s = take_slot(frame, width);
    for (int i = 0; i < kPresentRingRows; ++i) {
        const uint8_t* row = pixels + static_cast<size_t>(flip ? kPresentRingRows - 1 - i : i) * stride_bytes;
        for (int x = 0; x < width; ++x)
            s->pixels[static_cast<size_t>(i) * width + x] = pack565(row[x * 4], row[x * 4 + 1], row[x * 4 + 2]);
    }
}

void present_ring_drop_images() {
    // Only the marks are cleared. The memory stays reserved and the sequence numbers run on, so a
    // dropped picture's number does not soon name a new one.
    for (Slot& s : slots) s.valid = 0;
}

void present_ring_set_frozen(bool on) { frozen = on; }
bool present_ring_frozen() { return frozen; }

// Frame numbers come from the callers and need not rise or differ, so all slots are scanned. With
// none valid all three results are 0; count tells that apart from a real frame 0.
void present_ring_frame_range(uint32_t* first, uint32_t* last, uint32_t* count) {
    uint32_t lo = 0, hi = 0, n = 0;
    for (const Slot& s : slots) {
        if (s.valid == 0) continue;
        if (n == 0 || s.frame < lo) lo = s.frame;
        if (n == 0 || s.frame > hi) hi = s.frame;
        ++n;
    }
    *first = lo;
    *last = hi;
    *count = n;
}

void present_ring_seq_range(uint32_t* oldest, uint32_t* newest) {
    uint32_t lo = 0, hi = 0;
    bool any = false;
    for (const Slot& s : slots) {
        if (s.valid == 0) continue;
        if (!any || s.seq < lo) lo = s.seq;
        if (!any || s.seq > hi) hi = s.seq;
        any = true;
    }
    *oldest = lo;
    *newest = hi;
}

bool present_ring_find(uint32_t frame, uint8_t** rgb, int* width, int* height) {
    if (!storage) return false;
    // If a frame was pushed more than once, the first match in slot order is returned, which need
    // not be the newest. present_ring_find_seq picks out one particular push.
    for (const Slot& s : slots)
        if (s.valid != 0 && s.frame == frame) return hand_out(s, rgb, width, height);
    return false;
}

bool present_ring_find_seq(uint32_t seq, uint8_t** rgb, int* width, int* height, uint32_t* frame) {
    if (!storage) return false;
    for (const Slot& s : slots)
        if (s.valid != 0 && s.seq == seq) {
            // frame is written only after the copy succeeded, so a failed call changes no output.
            if (!hand_out(s, rgb, width, height)) return false;
            *frame = s.frame;
            return true;
        }
    return false;
}

// The render status: the threaded mode, the render ring and thread, the
// borrow log, and the present thread's statistics (the set-up does not start
// it: presents run on the emulation thread, so it reports itself inactive).
int render_status_json(char* buffer, size_t size) {
    PresentSwapSnapshot swaps{};
    present_swap_snapshot(&swaps);
    RenderThreadStats st{};
    render_thread_stats(&st);
    // A null buffer turns the call into a pure measurement: nothing is stored and the full length
    // is still returned.
    if (buffer == nullptr) size = 0;
    size_t length = 0;
    int total = 0;
    auto append = [&](const char* format, auto... args) {
        const int n = std::snprintf(size > length ? buffer + length : nullptr, size > length ? size - length : 0,
                                    format, args...);
        if (n < 0) return;
        total += n;
        // length stops at size while total keeps growing. With size 100 and a first piece of 130,
        // the buffer holds 99 characters and a NUL, length is 100, and later pieces are only
        // measured. A result of size or more therefore means the text was cut.
        length = length + static_cast<size_t>(n) < size ? length + static_cast<size_t>(n) : size;
    };
    using ull = unsigned long long;
    // presents_stale is reported as a constant 0. It is typed because a variadic %llu needs a full
    // unsigned long long.
    const ull zero = 0;
    // The text has no outer braces, so the caller has to supply them. Times are kept in
    // nanoseconds and divided by 1e6 for milliseconds.
    append("\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
           "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
           "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
           "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
           "\"ring_high_water\":%llu,\"recent_acquires\":[",
           gl_threading_active(), st.borrowed, st.frames_in_flight, ull(st.records_committed), ull(st.bytes_committed),
           ull(st.frames_submitted), ull(st.frames_completed), static_cast<ull>(swaps.successes), zero,
           ull(st.borrows), ull(st.returns), ull(st.refusals), ull(st.frame_waits), st.frame_wait_ns / 1e6,
           ull(st.space_waits), st.space_wait_ns / 1e6, st.borrow_wait_ns / 1e6, st.render_busy_ns / 1e6,
           st.render_idle_ns / 1e6, ull(st.high_water_bytes));
    RenderBorrowLogEntry log[16];
    const int n = render_context_borrow_log(log, 16);
    // Every entry is counted, also once the buffer is full: the result is
    // the whole text's length, whatever the buffer held.
    for (int i = 0; i < n; ++i)
        append("%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "", ull(log[i].frame),
               log[i].wait_ns / 1e3, log[i].label);
    append("],");
    char present[320];
    present_thread_stats_json(present, sizeof present, present_thread_active());
    // Passed through "%s" so that a percent sign in the text is not taken as a format.
    append("%s", present);
    return total;
}
