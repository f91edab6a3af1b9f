// PNG files of the debug commands (8-bit RGB, through the screenshot PNG
// writer), the widescreen surface writer and the capture mark.
#include <algorithm>
#include <memory>
#include <new>

#include "debug/diag.h"
#include "debug/neighbours.h"
#include "debug/rings/timing_rings.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_probes.h"
#include "gte/widescreen/widescreen.h"
#include "render_gl/present/images/png_writer.h"
#include "render_gl/present/images/present_image_ring.h"

namespace {

// Saves the wide display picture as a PNG and runs the capture mark. dbg_write_wide_png renders
// through the active backend, repacks the pixels and passes them to dbg_png_write, which leaves
// the encoding to write_png_rgb. dbg_capture_mark stores the frame, writes that picture and
// freezes four recordings; dbg_capture_release thaws them but keeps the record readable through
// dbg_capture_info.
struct CaptureMark {
    bool frozen = false;
    uint64_t frame = 0;
    uint64_t marks = 0;
    bool wide_written = false;
    char file[512] = {};
} capture;

}  // namespace

bool dbg_png_write(std::FILE* f, const uint8_t* rgb, uint32_t width, uint32_t height) {
    return f && write_png_rgb(f, rgb, static_cast<int>(width), static_cast<int>(height));
}

const char* dbg_write_wide_png(const char* path, bool overwrite, int* width, int* height) {
    const GpuBackendOps* ops = gpu_backend_active();
    if (!ops || !ops->render_wide_display) return "active backend has no wide compositor";
    const int32_t extra = ws_nw_extra();
    if (extra < 1) return "native-wide not engaged (extra=0; need a wide game frame)";
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    if (g.disabled || g.width <= 0 || g.visible_height <= 0) return "display disabled";
    const int scale = std::max(ops->get_scale ? ops->get_scale() : 1, 1);
    // The extra columns are in unscaled pixels, like the width. Scale 2, extra 100, width 320 and
    // height 240 give 840x480.
    const int W = scale * (extra + g.width), H = scale * g.visible_height;
    std::unique_ptr<uint32_t[]> px(new (std::nothrow) uint32_t[size_t(W) * H]);
    if (!px) return "alloc failed";
    if (ops->render_wide_display(px.get(), W * 4, g.display_x, g.display_y, g.visible_height) <= 0)
        return "no wide surface for displayed buffer";
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[size_t(W) * H * 3]);
    if (!rgb) return "alloc failed";
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        rgb[i * 3] = static_cast<uint8_t>(px[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(px[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(px[i]);
    }
    const char* error = nullptr;
    // The file is opened once the picture is ready, so a failed render leaves an existing file as
    // it was.
    std::FILE* f = dbg_open_output(path, overwrite, "cannot open file", &error);
    if (!f) return error;
    bool ok = dbg_png_write(f, rgb.get(), static_cast<uint32_t>(W), static_cast<uint32_t>(H));
    // fclose stands first so that the file is closed even after a failed write; its own failure
    // counts as well, since it flushes the last data.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return "png encode failed";
    if (width) *width = W;
    if (height) *height = H;
    return nullptr;
}

void dbg_capture_mark() {
    // A mark while frozen does nothing, so the first capture is kept until it is released.
    if (capture.frozen) return;
    capture.frame = host_frame_counter();
    ++capture.marks;
    std::snprintf(capture.file, sizeof capture.file, "capture_mark_%llu_wide.png",
                  static_cast<unsigned long long>(capture.frame));
    int w = 0, h = 0;
    capture.wide_written = dbg_write_wide_png(capture.file, true, &w, &h) == nullptr;
    capture.frozen = true;
    // These four calls are mirrored in dbg_capture_release; a recording added here must be thawed
    // there too.
    dbg_display_ring_freeze(true);
    present_ring_set_frozen(true);
    gpu_capture_mark(1);
    gpu_timeline_freeze(true);
}

void dbg_capture_release() {
    capture.frozen = false;
    dbg_display_ring_freeze(false);
    present_ring_set_frozen(false);
    gpu_capture_mark(0);
    gpu_timeline_freeze(false);
}

void dbg_capture_reset() {
    // Thaw before the record is cleared, since the frozen flag is what tells that a release is
    // due.
    if (capture.frozen) dbg_capture_release();
    capture = CaptureMark{};
}

bool dbg_capture_frozen() { return capture.frozen; }

CaptureMarkInfo dbg_capture_info() {
    return {capture.frozen, capture.frame, capture.marks, capture.wide_written, capture.file};
}
