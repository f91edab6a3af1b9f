/*
 * Saves what the window shows as PNG files, either one per request or as a burst held in memory
 * and written at the end. The first present_shot_step loads the settings, which choose between the
 * two modes; a taken request then goes through the reader, the row flip and the PNG writer to
 * present_screenshot_finished. The shared record is plain data without a lock; only the burst flag
 * is atomic.
 */
#include "render_gl/present/images/present_shots.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "render_gl/present/present.h"

namespace {

// Frames are held uncompressed: at 1280x720 each takes 2,764,800 bytes, so 240 of them need about
// 664 MB.
constexpr int32_t kMaxBurst = 240;

struct BurstFrame {
    std::unique_ptr<uint8_t[]> rgb;  // bottom row first, as read
    char tag = 'r';
    uint64_t frame = 0;
};

// A captured count above zero means a burst is running, and it is also the index of the next free
// entry. The size and base name stay fixed from the first frame to the end of the burst.
struct Shots {
    bool loaded = false;
    bool generated_only = false;
    int32_t burst = 0;
    std::vector<BurstFrame> frames;  // the burst tables, `burst` entries
    int32_t captured = 0;
    int width = 0, height = 0;
    std::string base;
} shots;
// Read by the emulation thread while the render thread presents.
std::atomic<bool> burst_running{false};

void load_settings() {
    if (shots.loaded) return;
    shots = Shots{};
    shots.loaded = true;
    const char* g = std::getenv("PSX_PRESENT_SHOT_GENERATED");
    // Unset, empty or starting with '0' means off; "1" and "yes" both turn it on.
    shots.generated_only = g != nullptr && g[0] != 0 && g[0] != '0';
    const char* b = std::getenv("PSX_PRESENT_SHOT_BURST");
    const long n = b != nullptr ? std::strtol(b, nullptr, 10) : 0;
    if (n <= 0) return;
    // The minimum is taken as long, before narrowing, so 1000 becomes 240 and a huge value cannot
    // wrap.
    shots.burst = static_cast<int32_t>(std::min<long>(n, kMaxBurst));
    try {
        shots.frames.resize(static_cast<size_t>(shots.burst));
    } catch (const std::bad_alloc&) {
        shots.frames.clear();
        shots.burst = 0;  // burst mode off for the rest of the run
    }
}

// Output row 0 is input row height - 1, which gives the PNG writer the top row first. The two
// buffers must not overlap.
void flip_rows(uint8_t* rgb, int width, int height, uint8_t* out) {
    const size_t row = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
        std::copy_n(rgb + static_cast<size_t>(height - 1 - y) * row, row, out + static_cast<size_t>(y) * row);
}

bool write_png(const std::string& path, const uint8_t* rgb, int width, int height) {
    std::string error;
    if (present_write_png(path, rgb, width, height, &error)) return true;
    std::fprintf(stderr, "kestrelix: screenshot not written: %s\n", error.c_str());
    return false;
}

// Reads the window into the burst's next frame; false when it cannot.
bool capture(bool generated, uint64_t frame, PresentShotReader read, void* user) {
    BurstFrame& f = shots.frames[static_cast<size_t>(shots.captured)];
    f.rgb.reset(new (std::nothrow) uint8_t[static_cast<size_t>(shots.width) * shots.height * 3]);
    // A failed allocation is handled like a failed read: the entry goes back to null, which
    // end_burst counts as a missing frame, and captured does not advance.
    if (!f.rgb || !read(user, f.rgb.get(), shots.width, shots.height)) {
        f.rgb.reset();
        return false;
    }
    f.tag = generated ? 'g' : 'r';
    f.frame = frame;
    shots.captured++;
    burst_running = true;
    return true;
}

// Writes every frame held and reports the burst: it succeeds only when it
// ran to its full count and every file was written.
void end_burst() {
    bool ok = shots.captured == shots.burst;
    std::unique_ptr<uint8_t[]> flipped(new (std::nothrow) uint8_t[static_cast<size_t>(shots.width) * shots.height * 3]);
    for (int32_t i = 0; i < shots.burst; ++i) {
        BurstFrame& f = shots.frames[static_cast<size_t>(i)];
        if (!f.rgb) {
            ok = false;
            continue;
        }
        if (flipped) {
            char name[600];
            // Base "shot", entry 3, generated, present 1200 gives shot_03_g_f1200.png.
            std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", shots.base.c_str(), i, f.tag,
                          static_cast<unsigned long long>(f.frame));
            flip_rows(f.rgb.get(), shots.width, shots.height, flipped.get());
            // The write stands before && ok, so one failed file does not keep the later ones from
            // being written.
            ok = write_png(name, flipped.get(), shots.width, shots.height) && ok;
        } else {
            ok = false;
        }
        f.rgb.reset();
    }
    shots.captured = 0;
    burst_running = false;
    shots.width = shots.height = 0;
    shots.base.clear();
    present_screenshot_finished(ok);
}

// While a burst runs, a new request stays pending until a later call can start the next one. The
// size is compared before capture, because the reader is asked for the size the burst began with.
void burst_step(int width, int height, bool generated, uint64_t frame, PresentShotReader read, void* user) {
    if (shots.captured > 0) {
        // A resized window ends the burst with what it has.
        if (width != shots.width || height != shots.height || !capture(generated, frame, read, user) ||
            shots.captured == shots.burst)
            end_burst();
        return;
    }
    std::string path;
    if (!present_take_screenshot_request(&path)) return;
    shots.base = path.substr(0, 512);
    shots.width = width;
    shots.height = height;
    if (width > 0 && height > 0 && capture(generated, frame, read, user)) {
        if (shots.captured == shots.burst) end_burst();
        return;
    }
    // The request is already taken, so a failed start must be reported here or its requester would
    // go on waiting.
    shots.base.clear();
    shots.width = shots.height = 0;
    present_screenshot_finished(false);
}

}  // namespace

void present_shots_reload_settings() {
    for (BurstFrame& f : shots.frames) f.rgb.reset();
    shots.loaded = false;
    burst_running = false;
    load_settings();
}

bool present_shot_burst_running() { return burst_running; }

int32_t present_shot_burst_count() {
    load_settings();
    return shots.burst;
}

void present_shot_step(int width, int height, bool generated, uint64_t frame, PresentShotReader read, void* user) {
    load_settings();
    if (shots.burst > 0) return burst_step(width, height, generated, frame, read, user);
    // Returning before the request is taken leaves it pending for a later generated frame.
    if (shots.generated_only && !generated) return;
    std::string path;
    if (!present_take_screenshot_request(&path)) return;
    bool ok = false;
    if (width > 0 && height > 0) {
        const size_t bytes = static_cast<size_t>(width) * height * 3;
        std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[bytes]);
        std::unique_ptr<uint8_t[]> flipped(new (std::nothrow) uint8_t[bytes]);
        if (rgb && flipped && read(user, rgb.get(), width, height)) {
            flip_rows(rgb.get(), width, height, flipped.get());
            ok = write_png(path, flipped.get(), width, height);
        }
    }
    present_screenshot_finished(ok);
}
