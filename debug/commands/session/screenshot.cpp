// Screenshot and display-ring commands: the displayed picture, VRAM windows
// and frames of the display ring written as PNG files into the output folder.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "debug/neighbours.h"
#include "debug/server/server.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_probes.h"
#include "host/glue/host_control.h"
#include "host/glue/host_glue.h"
#include "gte/widescreen/widescreen.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/present/present.h"
#include "render_gl/thread/gl_threaded.h"

namespace {

// Refusal texts shared by the commands below, so that the same failure reads the same in their
// replies.
constexpr char kDisabled[] = "display disabled";
constexpr char kCannotOpen[] = "cannot open file";
constexpr char kAlloc[] = "alloc failed";
constexpr char kEncode[] = "png encode failed";

// The request's path, or the default when it has none.
std::string path_arg(const char* request, const char* fallback) {
    char buf[512];
    if (dbg_json_arg(request, "path", buf, sizeof buf)) return buf;
    // A std::string cannot be built from a null pointer, so a null fallback becomes an empty path.
    return fallback ? fallback : "";
}

// Opens the output file under the request's overwrite setting. On null the refusal has already
// been sent, so the caller just returns; a second reply would answer the same id twice. On success
// the caller owns the file: finish_png closes it, and an exit before that has to close it itself.
std::FILE* open_output(int id, const char* request, const std::string& path) {
    const char* error = nullptr;
    std::FILE* f = dbg_open_output(path.c_str(), dbg_overwrite_arg(request), kCannotOpen, &error);
    if (!f) dbg_reply_error(id, error);
    return f;
}

// Writes rgb as a PNG to an open file and closes it; false after the refusal.
bool finish_png(int id, std::FILE* f, const uint8_t* rgb, int w, int h, const char* encode_failure = kEncode) {
    // The file is closed on both outcomes, so callers must not touch f afterwards. A failed close
    // counts as a failed picture, because buffered bytes may not have reached the disk.
    bool ok = dbg_png_write(f, rgb, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    ok = std::fclose(f) == 0 && ok;
    if (!ok) dbg_reply_error(id, encode_failure);
    return ok;
}

// Packs n 32-bit pixels into n * 3 bytes, which the caller must have allocated. The top byte is
// dropped: 0x80102030 becomes 10 20 30.
void argb_to_rgb(const uint32_t* px, size_t n, uint8_t* rgb) {
    for (size_t i = 0; i < n; ++i) {
        rgb[i * 3] = static_cast<uint8_t>(px[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(px[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(px[i]);
    }
}

// False when the display is off or has no area, which would give an empty PNG.
// cmd_screenshot_wide_hires tests just the flag and the height, since its width comes from the
// wide surface.
bool geometry_shows(const DisplayGeometry& g) { return !g.disabled && g.width > 0 && g.visible_height > 0; }

// The display area of a VRAM picture as 8-bit RGB (15- or 24-bit scan-out).
void convert_display(const uint16_t* vram, const DisplayGeometry& g, int w, int h, uint8_t* rgb) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are packed without padding, three bytes to a pixel. With w = 320, pixel (5, 2)
            // starts at byte (2 * 320 + 5) * 3 = 1935. The pixel depth is left to
            // gpu_display_pixel, which gets the geometry.
            uint8_t* p = rgb + (size_t(y) * w + x) * 3;
            gpu_display_pixel(vram, &g, x, y, &p[0], &p[1], &p[2]);
        }
}

// Gives null instead of throwing, so a command can answer with an error reply. The bytes are
// uninitialised; callers fill the whole buffer before writing it out.
std::unique_ptr<uint8_t[]> alloc_bytes(size_t n) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]); }

// The part of a display a picture file holds: at most 640 x 512 pixels.
int shot_width(const DisplayGeometry& g) { return std::min(int(g.width), 640); }
int shot_height(const DisplayGeometry& g) { return std::min(int(g.visible_height), 512); }

// What the renderer drew reaches the CPU copy of VRAM: reading through the
// backend brings it back. The host's read-back hook runs after it, for a
// presenter that keeps VRAM of its own.
void sync_cpu_vram() {
    (void)gpu_backend_vram_read(0, 0);
    host_vram_readback_sync();
}

}  // namespace

// Converts the displayed area from the CPU copy of VRAM at the guest's own resolution. The
// renderer's work is brought back first, then the geometry read at the start decides which part is
// converted and how.
void cmd_screenshot_file(int id, const char* request) {
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    if (!geometry_shows(g)) return dbg_reply_error(id, kDisabled);
    // A 24-bit picture is never drawn by the renderer: only the 15-bit
    // display needs what it drew.
    if (!g.is_24bit) sync_cpu_vram();
    // The capped size is used for the buffer, the conversion, the PNG and the reply alike. A 640 x
    // 480 display passes unchanged, while one 700 wide is cut to its left 640 columns.
    const int w = shot_width(g), h = shot_height(g);
    const std::string path = path_arg(request, "psx_screenshot.png");
    std::FILE* f = open_output(id, request, path);
    if (!f) return;
    auto rgb = alloc_bytes(size_t(w) * h * 3);
    if (!rgb) {
        // The file is already open here and finish_png will not be reached, so it has to be closed
        // by hand.
        std::fclose(f);
        return dbg_reply_error(id, kAlloc);
    }
    convert_display(gpu_vram(), g, w, h, rgb.get());
    // finish_png has sent the refusal by now, so a plain return is enough.
    if (!finish_png(id, f, rgb.get(), w, h)) return;
    dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id,
              dbg_json_escape(path.c_str()).c_str(), w, h);
}

// Picks the source: the wide surface when the backend has one and the native-wide extra is above
// zero, otherwise the VRAM picture. The request is passed on unchanged, so path and overwrite
// still apply, but the default file name differs between the two.
void cmd_screenshot(int id, const char* request) {
    // A native-wide frame is shot from the renderer's wide surface.
    if (gpu_backend_has_wide_display() && ws_nw_extra() > 0) return cmd_wide_shot(id, request);
    cmd_screenshot_file(id, request);
}

// Tries up to three sources in turn: the OpenGL picture at its own scale, the backend's
// high-resolution render, and last its plain 1x render. The reply's scale tells which size was
// really written.
void cmd_screenshot_hires(int id, const char* request) {
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    if (!geometry_shows(g)) return dbg_reply_error(id, kDisabled);
    if (g.is_24bit) return dbg_reply_error(id, "24bpp scanout (unsupported)");
    const GpuBackendOps* ops = gpu_backend_active();
    // No backend, or one without get_scale, counts as 1x. Lower values are raised to 1 so that the
    // sizes computed below stay positive.
    int scale = ops && ops->get_scale ? ops->get_scale() : 1;
    if (scale < 1) scale = 1;
    const int w = shot_width(g), h = shot_height(g);
    std::vector<uint32_t> px;
    try {
        // Room for the scaled picture: 320 x 240 at scale 4 needs 1280 * 960 = 1,228,800 pixels.
        // Since scale is at least 1, the same buffer is also large enough for the 1x fallback.
        px.assign(size_t(scale) * w * size_t(scale) * h, 0);
    } catch (const std::bad_alloc&) {
        return dbg_reply_error(id, kAlloc);
    }
    // OpenGL above 1x keeps the picture it drew at its own scale: read that.
    bool read_back = false;
    if (gpu_backend_kind() == 1 && scale > 1) {
        int rw = 0, rh = 0;
        const int n = read_display_hires(g.display_x, g.display_y, w, h, px.data(), int(px.size()), &rw, &rh);
        // The read-back is used just when its size matches exactly. Anything else would be
        // unpacked below with the wrong row length, so the backend's own render is asked instead.
        read_back = n > 0 && rw == scale * w && rh == scale * h;
    }
    int got = read_back ? scale * w * scale * h
              : ops && ops->render_display_hires
                  ? ops->render_display_hires(px.data(), scale * w * 4, g.display_x, g.display_y, w, h)
                  : 0;
    // Fewer pixels than the full scaled picture means that source failed. Scale drops to 1 here,
    // before W and H are worked out, so the PNG and the reply describe the picture that was really
    // drawn.
    if (got < scale * w * scale * h) {
        scale = 1;
        got = ops && ops->render_display ? ops->render_display(px.data(), w * 4, g.display_x, g.display_y, w, h) : 0;
        if (got < w * h) return dbg_reply_error(id, "no display surface");
    }
    // Must come after the fallback above, which may have changed scale.
    const int W = scale * w, H = scale * h;
    auto rgb = alloc_bytes(size_t(W) * H * 3);
    if (!rgb) return dbg_reply_error(id, kAlloc);
    argb_to_rgb(px.data(), size_t(W) * H, rgb.get());
    const std::string path = path_arg(request, "psx_screenshot_hires.png");
    std::FILE* f = open_output(id, request, path);
    if (!f) return;
    if (!finish_png(id, f, rgb.get(), W, H)) return;
    dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id,
              dbg_json_escape(path.c_str()).c_str(), W, H, scale);
}

// Stages a picture of the window for a later present and replies before the file exists. The
// reply's seq is the completion counter; a client polls cmd_present_shot_seq and compares the two
// to learn that the shot is done.
void cmd_present_shot(int id, const char* request) {
    char path[512];
    if (dbg_json_arg(request, "path", path, sizeof path) == nullptr || path[0] == 0)
        std::snprintf(path, sizeof path, "%s", "psx_present_shot.png");
    // No window, no present to read back; the host refuses while headless
    // and outside the output folder.
    host_vram_readback_sync();
    if (present_path.window == nullptr || host_stage_present_shot(path) == 0)
        return dbg_reply_error(id,
                               "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id,
              dbg_json_escape(path).c_str(), static_cast<int>(present_screenshot_completions()));
}

// Reports the same completion counter as cmd_present_shot, with wrote telling whether the shot
// produced its file.
void cmd_present_shot_seq(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id,
              static_cast<int>(present_screenshot_completions()), present_screenshot_result() ? 1 : 0);
}

void cmd_host_osd_shot(int id, const char* request) {
    char buf[512];
    if (!dbg_json_arg(request, "path", buf, sizeof buf)) return dbg_reply_error(id, "need path");
    // The host hands its message image over through the hook it installed;
    // without one (or without a message) there is nothing to write.
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    const DbgOsdImageSource source = dbg_host_osd_image_source();
    // The order matters: source is tested before it is called, and px, w and h are looked at after
    // it has filled them. A source that succeeds with a null image or an empty size is refused
    // too.
    if (!source || !source(&px, &w, &h) || !px || w <= 0 || h <= 0)
        return dbg_reply_error(id, "no host OSD text image");
    auto rgb = alloc_bytes(size_t(w) * h * 3);
    if (!rgb) return dbg_reply_error(id, kAlloc);
    // The host's image is copied into this command's own buffer and is not freed here. The file is
    // opened after that, so a failed allocation leaves no output behind.
    argb_to_rgb(px, size_t(w) * h, rgb.get());
    constexpr char kWriteFailed[] = "png write failed";
    const char* error = nullptr;
    std::FILE* f = dbg_open_output(buf, dbg_overwrite_arg(request), kWriteFailed, &error);
    if (!f) return dbg_reply_error(id, error);
    if (!finish_png(id, f, rgb.get(), w, h, kWriteFailed)) return;
    dbg_reply("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

namespace {

// The valid display-ring entry of the request's frame, or null after the refusal.
const DisplayRingSlot* ring_entry(int id, const char* request, long* frame, std::string* path) {
    // The ring is written at the host frame while the render thread may be
    // drawing; holding the context keeps the two apart.
    gl_borrow_for_caller("display_ring");
    *frame = dbg_json_int(request, "frame", -1);
    // The comma sends the refusal and then yields null as the return value; callers return on null
    // without replying again.
    if (*frame < 0) return dbg_reply_error(id, "missing frame"), nullptr;
    char buf[512];
    if (!dbg_json_arg(request, "path", buf, sizeof buf)) return dbg_reply_error(id, "missing path"), nullptr;
    *path = buf;
    // Frame and path are checked before the ring, so a malformed request is reported as such even
    // when the ring was not started.
    const DisplayRingSlot* ring = dbg_display_ring();
    if (!ring) return dbg_reply_error(id, "display ring not started"), nullptr;
    // The mask picks the entry as frame modulo ring size, which holds just as long as the size is
    // a power of two. With 64 entries, for example, frames 6 and 70 would share entry 6.
    const DisplayRingSlot& slot = ring[*frame & (kDisplayRingSize - 1)];
    // Since frames share entries, the stored number must match too; otherwise a frame already
    // overwritten, or one not yet shown, would return another frame's picture.
    if (!slot.ready || slot.frame != static_cast<uint32_t>(*frame))
        return dbg_reply_error(id, "frame not in display ring"), nullptr;
    // Points into the ring itself, not at a copy. The callers read its VRAM in place under the
    // context borrowed above.
    return &slot;
}

}  // namespace

// Writes a past frame as it was displayed, using the VRAM and geometry stored with it rather than
// the current ones. The conversion comes before the file is opened, so a missing frame leaves no
// file.
void cmd_display_ring_get(int id, const char* request) {
    long frame;
    std::string path;
    const DisplayRingSlot* slot = ring_entry(id, request, &frame, &path);
    if (!slot) return;
    const int w = shot_width(slot->geometry), h = shot_height(slot->geometry);
    auto rgb = alloc_bytes(size_t(w) * h * 3);
    if (!rgb) return dbg_reply_error(id, kAlloc);
    convert_display(slot->vram, slot->geometry, w, h, rgb.get());
    std::FILE* f = open_output(id, request, path);
    if (!f) return;
    if (!finish_png(id, f, rgb.get(), w, h)) return;
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%ld,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"depth24\":%d}", id,
              frame, dbg_json_escape(path.c_str()).c_str(), w, h, slot->geometry.is_24bit ? 1 : 0);
}

// Writes the whole VRAM stored with a frame as raw 16-bit words, without a header and without
// cropping to the display, where cmd_display_ring_get writes the visible picture.
void cmd_display_ring_aux(int id, const char* request) {
    long frame;
    std::string path;
    const DisplayRingSlot* slot = ring_entry(id, request, &frame, &path);
    if (!slot) return;
    std::FILE* f = open_output(id, request, path);
    if (!f) return;
    std::vector<uint8_t> bytes(size_t(kVramWidth) * kVramHeight * 2);
    for (size_t i = 0; i < size_t(kVramWidth) * kVramHeight; ++i) {
        // Low byte first, whatever the byte order of the machine running this: the word 0x1234 is
        // stored as 34 12.
        bytes[i * 2] = static_cast<uint8_t>(slot->vram[i]);
        bytes[i * 2 + 1] = static_cast<uint8_t>(slot->vram[i] >> 8);
    }
    // With an item size of 2, fwrite returns words and not bytes. The count goes into the reply as
    // vram_words, to be compared with kVramWidth * kVramHeight.
    const size_t words = std::fwrite(bytes.data(), 2, size_t(kVramWidth) * kVramHeight, f);
    if (std::fclose(f) != 0) return dbg_reply_error(id, kCannotOpen);
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%ld,\"path\":\"%s\",\"vram_words\":%u}", id, frame,
              dbg_json_escape(path.c_str()).c_str(), static_cast<unsigned>(words));
}

// Scans the ring for the span of frames it holds. A ring that was not started, or has no ready
// entry, reports valid 0 and both frames as 0.
void cmd_display_ring_stats(int id, const char*) {
    gl_borrow_for_caller("display_ring");
    int valid = 0;
    uint32_t oldest = 0, newest = 0;
    if (const DisplayRingSlot* ring = dbg_display_ring()) {
        for (int i = 0; i < kDisplayRingSize; ++i) {
            if (!ring[i].ready) continue;
            // Entries are not in frame order once the ring has wrapped, so both ends are searched
            // for. The first ready entry sets both, because the initial 0 would otherwise win as
            // the oldest.
            if (valid == 0 || ring[i].frame < oldest) oldest = ring[i].frame;
            if (valid == 0 || ring[i].frame > newest) newest = ring[i].frame;
            ++valid;
        }
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
              kDisplayRingSize, valid, oldest, newest);
}

// Writes a fixed 512 x 240 window of VRAM, starting at column 0 and row y, whatever the display is
// showing. This lets a buffer that is not on screen be looked at.
void cmd_dump_buffer(int id, const char* request) {
    const long y = dbg_json_int(request, "y", 0);
    if (y < 0 || y >= kVramHeight) return dbg_reply_error(id, "y out of range (0-511)");
    const std::string path = path_arg(request, "psx_buffer.png");
    std::FILE* f = open_output(id, request, path);
    if (!f) return;
    constexpr int w = 512, h = 240;
    sync_cpu_vram();
    auto rgb = alloc_bytes(size_t(w) * h * 3);
    if (!rgb) {
        std::fclose(f);
        return dbg_reply_error(id, kAlloc);
    }
    // A made-up geometry steers the shared converter to the chosen window. The zeroed is_24bit
    // makes it read 15-bit pixels, even while the display itself is in 24-bit mode.
    DisplayGeometry g{};
    g.display_x = 0;
    g.display_y = static_cast<int32_t>(y);
    g.width = w;
    g.visible_height = h;
    convert_display(gpu_vram(), g, w, h, rgb.get());
    if (!finish_png(id, f, rgb.get(), w, h)) return;
    dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%ld}", id, dbg_json_escape(path.c_str()).c_str(), y);
}

// Dumps the backend's entire wide surface, not just the displayed rows as
// cmd_screenshot_wide_hires does. With alpha set it shows the top byte of the pixels instead of
// their colour.
void cmd_wide_full(int id, const char* request) {
    const long base_x = dbg_json_int(request, "base_x", 0);
    const bool alpha = dbg_json_int(request, "alpha", 0) != 0;
    sync_cpu_vram();
    // Equal to 2048 * 2048 pixels, 16 MiB in the vector. The backend is told this limit along with
    // the buffer.
    constexpr int kMaxPixels = 4194304;
    std::vector<uint32_t> px;
    try {
        px.resize(kMaxPixels);
    } catch (const std::bad_alloc&) {
        return dbg_reply_error(id, kAlloc);
    }
    const GpuBackendOps* ops = gpu_backend_active();
    int w = 0, h = 0;
    const int got = ops && ops->wide_dump_full ? ops->wide_dump_full(px.data(), kMaxPixels, &w, &h,
                                                                      static_cast<int>(base_x))
                                               : 0;
    if (got <= 0 || w <= 0 || h <= 0) return dbg_reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
    auto rgb = alloc_bytes(size_t(w) * h * 3);
    if (!rgb) return dbg_reply_error(id, kAlloc);
    if (alpha) {
        // The top byte is repeated in red, green and blue, giving a grey picture of it: 0x80FF0000
        // becomes 80 80 80.
        for (size_t i = 0; i < size_t(w) * h; ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = px[i] >> 24;
    } else {
        argb_to_rgb(px.data(), size_t(w) * h, rgb.get());
    }
    const std::string path = path_arg(request, "psx_wide_full.png");
    std::FILE* f = open_output(id, request, path);
    if (!f) return;
    if (!finish_png(id, f, rgb.get(), w, h)) return;
    dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id,
              dbg_json_escape(path.c_str()).c_str(), w, h);
}

// Dumps the wide surface at the backend's scale, then keeps the band of rows that the display
// shows. Unlike cmd_wide_full, base_x defaults to the display's own x.
void cmd_screenshot_wide_hires(int id, const char* request) {
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    if (g.disabled || g.visible_height <= 0) return dbg_reply_error(id, kDisabled);
    const GpuBackendOps* ops = gpu_backend_active();
    const int scale = std::max(ops && ops->get_scale ? ops->get_scale() : 1, 1);
    const long base_x = dbg_json_int(request, "base_x", g.display_x);
    // The buffer: the display's rows by half the wide picture, unless that
    // is out of range; then 64 Mi pixels (left untouched beyond the dump).
    uint64_t n = uint64_t(g.display_y + g.visible_height) * uint64_t(std::max(ws_local_view_width() / 2, 0)) *
                 uint64_t(scale) * uint64_t(scale);
    // Sizes up to 64 Mi pixels are raised to 64 Mi, and those from 256 Mi up fall back to it. For
    // example, 240 rows * 400 * 4 * 4 = 1,536,000 becomes 67,108,864. The upper bound also lets n
    // fit the int that is passed to the backend.
    if (n < 67108865ull || n > 268435455ull) n = 0x4000000ull;
    // Left uninitialised, unlike a vector, so that the large buffer is not filled first. Rows are
    // read just within the height the backend reports.
    std::unique_ptr<uint32_t[]> px(new (std::nothrow) uint32_t[n]);
    if (!px) return dbg_reply_error(id, kAlloc);
    int w = 0, h = 0;
    const int got = ops && ops->wide_dump_full ? ops->wide_dump_full(px.get(), int(n), &w, &h, int(base_x)) : 0;
    if (got < 1 || w <= 0 || h <= 0) return dbg_reply_error(id, "no wide surface (native-wide not engaged?)");
    const int top = std::max(g.display_y * scale, 0);
    int rows = g.visible_height * scale;
    // Cuts the band at the surface's last row. At scale 4, display_y 16 and 240 lines give top 64
    // and 960 rows; on a surface 1000 high, 936 remain. A band starting below the surface gives
    // zero or less and is refused.
    if (h < top + rows) rows = h - top;
    if (rows < 1) return dbg_reply_error(id, "display band outside the surface");
    auto rgb = alloc_bytes(size_t(w) * rows * 3);
    if (!rgb) return dbg_reply_error(id, kAlloc);
    // The dump is packed w pixels to the row, so top * w skips the rows above the display.
    argb_to_rgb(px.get() + size_t(top) * w, size_t(w) * rows, rgb.get());
    const std::string path = path_arg(request, "psx_screenshot_wide_hires.png");
    std::FILE* f = open_output(id, request, path);
    if (!f) return;
    if (!finish_png(id, f, rgb.get(), w, rows)) return;
    dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id,
              dbg_json_escape(path.c_str()).c_str(), w, rows, scale);
}

void cmd_wide_shot(int id, const char* request) {
    const std::string path = path_arg(request, "psx_wide.png");
    int w = 0, h = 0;
    // The result is an error text, or null on success, so the body of this if is the failure path.
    // The size of the written picture comes back through w and h.
    if (const char* error = dbg_write_wide_png(path.c_str(), dbg_overwrite_arg(request), &w, &h)) return dbg_reply_error(id, error);
    dbg_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id,
              dbg_json_escape(path.c_str()).c_str(), w, h);
}

// The capture mark: "mark" freezes the display ring at this frame and saves
// the widescreen surface, "release" lets the rings move again, "status" only
// reports.
void cmd_capture_mark(int id, const char* request) {
    // The preset makes a request without an op a plain status query.
    char op[16] = "status";
    dbg_json_arg(request, "op", op, sizeof op);
    // The op is carried out before the rings and the mark are read, so the reply already describes
    // the new state.
    if (std::strcmp(op, "mark") == 0) dbg_capture_mark();
    else if (std::strcmp(op, "release") == 0) dbg_capture_release();
    else if (std::strcmp(op, "status") != 0) return dbg_reply_error(id, "op must be status|mark|release");
    uint32_t gp0_oldest = 0, gp0_newest = 0;
    gpu_ring_stats_empty(&gp0_oldest, &gp0_newest);
    gl_borrow_for_caller("display_ring");
    uint32_t lowest = 0, highest = 0;
    bool any = false;
    if (const DisplayRingSlot* ring = dbg_display_ring()) {
        for (int i = 0; i < kDisplayRingSize; ++i) {
            if (!ring[i].ready) continue;
            // The flag marks the first ready entry. Frame 0 is a possible value, so it cannot
            // stand for "nothing found yet"; an empty ring reports [0,0].
            if (!any || ring[i].frame < lowest) lowest = ring[i].frame;
            if (!any || ring[i].frame > highest) highest = ring[i].frame;
            any = true;
        }
    }
    const CaptureMarkInfo mark = dbg_capture_info();
    dbg_reply("{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
              "\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
              id, mark.frozen ? 1 : 0, static_cast<unsigned long long>(mark.frame),
              static_cast<unsigned long long>(mark.marks), dbg_json_escape(mark.file).c_str(),
              mark.wide_written ? 1 : 0, lowest, highest, gp0_oldest, gp0_newest,
              static_cast<unsigned long long>(host_frame_counter()));
}
