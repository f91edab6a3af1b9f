// The VR front end: the renderer's preconditions, then one back-end
// operation per entry point.
#include "framegen/vr/xr_front.h"

#include <cmath>

#include "framegen/passes/pass_internal.h"
#include "framegen/passes/render_pass.h"
#include "framegen/vr/xr_bridge.h"

namespace {

// Guards the back end: most entry points borrow the GL context, refuse work while a render pass is
// open where that matters, and then forward the call. A stereo frame runs from openxr_begin
// through openxr_view to openxr_end, while openxr_native_present opens and closes a whole frame in
// one call. Native mode shuts out openxr_begin, so the two paths do not mix. The pair id
// remembered between begin and end keeps an image pair from being submitted twice.
bool native_mode = false;
bool native_companion = false;
double native_distance = 0, native_width = 0, native_scale = 0;
uint64_t begin_pair_id = 0;
XrComposeFn compositor = nullptr;

bool pass_open() {
    const PassRendererOps* r = pass_renderer();
    return pass_running() || (r && r->pass_open && r->pass_open());
}

uint64_t published_pair() {
    const PassRendererOps* r = pass_renderer();
    return r && r->published_pair_id ? r->published_pair_id() : 0;
}

// With no renderer or no callback the answer is 1, which makes openxr_begin refuse.
int stereo_unavailable_code() {
    const PassRendererOps* r = pass_renderer();
    return r && r->unavailable ? r->unavailable(1) : 1;
}

// Every entry point first makes sure it may touch GL state: the renderer
// lends the context under the entry point's name.
void borrow(const char* label) {
    const PassRendererOps* r = pass_renderer();
    if (r && r->borrow) r->borrow(label);
}

}  // namespace

int openxr_enable(int on) {
    borrow("openxr_enable");
    if (pass_open() || xr_bridge_state().frame_open) return 0;
    return xr_enable_backend(on);
}

void openxr_recenter() {
    borrow("openxr_recenter");
    xr_recenter_backend();
}

int openxr_quad(double distance, double width, double height) {
    borrow("openxr_quad");
    if (pass_open()) return 0;
    return xr_quad_backend(distance, width, height);
}

int openxr_surface(const XrSurfaceRecord* record) {
    borrow("openxr_surface");
    if (pass_open()) return 0;
    return xr_surface_set(record);
}

int openxr_native_surface(double d, double w, double s) {
    borrow("openxr_native_surface");
    if (!std::isfinite(d) || !std::isfinite(w) || !std::isfinite(s) || pass_open() ||
        xr_bridge_state().frame_open || !xr_bridge_state().compiled)
        return 0;
    // Distance 0 switches native mode off, and width and scale then need only be finite, so (0, 0,
    // 0) is accepted.
    if (!(d == 0 || (d >= 0.25 && d <= 20 && w > 0 && w <= 10 && s >= 1 && s <= 65536))) return 0;
    native_mode = d != 0;
    native_companion = false;
    native_distance = d;
    native_width = w;
    native_scale = s;
    return 1;
}

int openxr_native_mode() { return native_mode ? 1 : 0; }

int openxr_native_present(uint64_t frame, int display_w, int display_h, XrComposeFn present_compositor) {
    if (!native_mode || display_w <= 0 || display_h <= 0) return 0;
    if (!xr_begin_backend(512, 240, native_scale)) return 0;
    // Keeps the display's shape: width 2 at 1920 by 1080 gives 1.125. The multiplication by a
    // double comes first, which avoids integer division.
    const double height = native_width * display_h / display_w;
    // The frame is already open here, so it has to be ended, without layers, even when the quad is
    // refused.
    if (!xr_quad_backend(native_distance, native_width, height)) return xr_end_backend(0, nullptr);
    xr_native_frame_hook(frame);
    return xr_end_backend(1, present_compositor);
}

int openxr_begin(uint32_t width, uint32_t height, double value) {
    borrow("openxr_begin");
    if (native_mode || pass_open()) return 0;
    if (stereo_unavailable_code() != 0 || height > 512 || width > 1024 || width == 0 || height == 0) return 0;
    // Noted before the frame opens, so that openxr_end can tell whether a new pair appeared since.
    begin_pair_id = published_pair();
    return xr_begin_backend(width, height, value);
}

int openxr_view(int eye, XrEyeData* out) {
    borrow("openxr_view");
    return xr_view_backend(eye, out);
}

int openxr_input(XrInputRecord* out) {
    borrow("openxr_input");
    if (pass_open()) return 0;
    return xr_input_read(out);
}

int openxr_hands(XrHandsRecord* out) {
    borrow("openxr_hands");
    return xr_hands_read(out);
}

int openxr_end(int submit) {
    borrow("openxr_end");
    const uint64_t pair = published_pair();
    // If begin saw pair 7, finding 7 again ends the frame without layers, while 8 submits it.
    const bool layers = submit != 0 && pair != 0 && !pass_open() && pair != begin_pair_id;
    if (layers) {
        xr_pair_submit_hook(pair, 0.0);
        // Marks the pair as used, so another end without a new pair submits no layers.
        begin_pair_id = pair;
    }
    // Runs in both cases, since the back end must close the frame even with nothing to show.
    return xr_end_backend(layers ? 1 : 0, xr_compose_eye);
}

void xr_compositor_install(XrComposeFn fn) { compositor = fn; }

int xr_compose_eye(int eye, uint32_t swapchain_texture, int width, int height) {
    // Looked up at each call, so a compositor installed later takes effect at once; with none
    // installed the result is 0.
    return compositor ? compositor(eye, swapchain_texture, width, height) : 0;
}
