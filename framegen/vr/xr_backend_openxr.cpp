// The OpenXR back end over the system's OpenXR loader. Enabling creates an
// instance with the OpenGL extension and asks for a head-mounted display;
// every failing step is reported in the bridge state (stage, last_failure
// and the runtime's result code), so a machine without an installed
// runtime answers "no_runtime" and the bridge stays off.
#ifdef KX_OPENXR
#include <openxr/openxr.h>

#include <cstdio>
#include <cstring>

#include "framegen/vr/xr_backend.h"
#include "framegen/vr/xr_bridge.h"

namespace {

XrInstance instance = XR_NULL_HANDLE;
XrSystemId system_id = XR_NULL_SYSTEM_ID;

void fail(const char* stage, const char* step, XrResult r) {
    XrBridgeState& s = xr_bridge_state();
    s.stage = stage;
    s.last_failure = step;
    s.result = r;
    s.last_failure_result = r;
    ++s.failures;
}

void destroy_instance() {
    if (instance != XR_NULL_HANDLE) xrDestroyInstance(instance);
    instance = XR_NULL_HANDLE;
    system_id = XR_NULL_SYSTEM_ID;
}

}  // namespace

int xr_enable_backend(int on) {
    xr_bridge_reset_records();
    destroy_instance();
    XrBridgeState& s = xr_bridge_state();
    const uint64_t failures = s.failures, losses = s.losses, generation = s.session_generation;
    s = XrBridgeState{};
    s.compiled = 1;
    s.failures = failures;
    s.losses = losses;
    s.session_generation = generation;
    s.stage = "off";
    if (!on) return 1;
    s.stage = "instance";
    XrInstanceCreateInfo info{};
    info.type = XR_TYPE_INSTANCE_CREATE_INFO;
    std::snprintf(info.applicationInfo.applicationName, sizeof info.applicationInfo.applicationName, "%s",
                  "kestrelix");
    info.applicationInfo.applicationVersion = 1;
    std::snprintf(info.applicationInfo.engineName, sizeof info.applicationInfo.engineName, "%s", "kestrelix");
    info.applicationInfo.apiVersion = XR_CURRENT_API_VERSION;
    const char* extensions[] = {"XR_KHR_opengl_enable"};
    info.enabledExtensionCount = 1;
    info.enabledExtensionNames = extensions;
    XrResult r = xrCreateInstance(&info, &instance);
    if (XR_FAILED(r)) {
        instance = XR_NULL_HANDLE;
        // The loader answers this way when no runtime is installed or the
        // active runtime's manifest names nothing it can load.
        const bool no_runtime = r == XR_ERROR_RUNTIME_UNAVAILABLE || r == XR_ERROR_RUNTIME_FAILURE ||
                                r == XR_ERROR_INSTANCE_LOST;
        fail(no_runtime ? "no_runtime" : "instance_failed", "xrCreateInstance", r);
        return 0;
    }
    XrInstanceProperties props{};
    props.type = XR_TYPE_INSTANCE_PROPERTIES;
    if (XR_SUCCEEDED(xrGetInstanceProperties(instance, &props)))
        std::snprintf(s.runtime, sizeof s.runtime, "%s", props.runtimeName);
    XrSystemGetInfo sys{};
    sys.type = XR_TYPE_SYSTEM_GET_INFO;
    sys.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    r = xrGetSystem(instance, &sys, &system_id);
    if (XR_FAILED(r)) {
        fail(r == XR_ERROR_FORM_FACTOR_UNAVAILABLE ? "no_headset" : "system_failed", "xrGetSystem", r);
        destroy_instance();
        return 0;
    }
    // A session needs the renderer's context bound through the runtime's
    // OpenGL binding, which this build does not create yet.
    fail("session_unsupported", "xrCreateSession", XR_ERROR_FEATURE_UNSUPPORTED);
    destroy_instance();
    return 0;
}

int xr_backend_compiled() { return 1; }

void xr_recenter_backend() { xr_hands_neutral(); }
int xr_view_backend(int, XrEyeData*) { return 0; }
int xr_begin_backend(uint32_t, uint32_t, double) { return 0; }
int xr_quad_backend(double, double, double) { return 0; }
int xr_end_backend(int, XrComposeFn) { return 0; }
void xr_pair_submit_hook(uint64_t, double) {}
void xr_native_frame_hook(uint64_t) {}
#endif
