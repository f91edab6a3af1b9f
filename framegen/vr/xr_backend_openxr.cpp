// The OpenXR back end over the system's OpenXR loader, for an OpenGL
// context on X11 (GLX). Enabling creates the instance with the OpenGL
// extension, asks for a head-mounted display, binds the caller's current
// GLX context into a session, and makes a reference space and one swapchain
// per eye. The session starts running when the runtime says it is ready.
// Each VR frame waits, begins, locates both views into the bridge state,
// reads the controllers (buttons, sticks, triggers and their grip and aim
// poses) into the bridge, and at its end lets the compositor fill each eye's
// swapchain image before submitting one projection layer, or, when the frame
// asked for a quad, one quad layer per eye at the asked distance and size. Every failing step is reported in
// the bridge state (stage, last_failure and the runtime's result code), so
// a machine without an installed runtime answers "no_runtime" and VR stays
// off.
#ifdef KX_OPENXR
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <cstring>
#include <vector>

#include "framegen/passes/frame_trace.h"
#include "framegen/vr/xr_backend.h"
#include "framegen/vr/xr_bridge.h"

namespace {

// Runs an OpenXR session behind the operations table at the end, with the runtime's handles in the
// global `be` and the results for other code in the bridge state. Enable has to succeed first;
// each frame is then begin, optionally quad, and end, paired through `frame_open`. Events are
// polled only in enable and begin, so a session start, stop or loss takes effect there. The views
// located in begin feed both the eye data that view hands out and the projection layer that end
// submits.
constexpr int64_t kGlSrgb8Alpha8 = 0x8C43;
constexpr int64_t kGlRgba8 = 0x8058;
// Scales eye positions from metres to guest units: an eye 1.6 m up gets a translation of 1600.
constexpr double kUnitsPerMeter = 1000.0;

// A swapchain with its pixel size and the GL texture of each image. There is no destructor, so
// overwriting a chain does not free its swapchain; destroy that first. The size decides whether a
// quad chain can be reused and becomes the image rectangle of the submitted layer.
struct EyeChain {
    XrSwapchain swapchain = XR_NULL_HANDLE;
    int32_t width = 0, height = 0;
    std::vector<XrSwapchainImageOpenGLKHR> images;
};

// The controllers: one action set, each action for both hands.
enum HandAction { kStick, kTrigger, kSqueeze, kPrimary, kSecondary, kMenu, kStickClick, kGrip, kAim, kActions };

// `attached` becomes true only after the set is attached to the session, and read_controllers
// returns at once until then. An entry of pose_space stays null when its space could not be made
// and is skipped when poses are read.
struct Controllers {
    XrActionSet set = XR_NULL_HANDLE;
    XrAction action[kActions] = {};
    // Index 0 is left and 1 is right, the order used for hands throughout. The paths also serve as
    // subaction paths, which select the hand when an action is read.
    XrPath hand[2] = {};
    XrSpace pose_space[2][2] = {};  // hand, grip/aim
    bool attached = false;
};

// Everything one enabled session owns. The default value holds only null handles, so a setup that
// stopped halfway can be released by the same code as a complete one.
struct Backend {
    XrInstance instance = XR_NULL_HANDLE;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    XrSession session = XR_NULL_HANDLE;
    XrSpace space = XR_NULL_HANDLE;
    EyeChain eyes[2];
    // OpenXR wants the type tag filled in on output structures before the call, so it belongs to
    // the initial value here and is set again before each locate.
    XrView views[2] = {{XR_TYPE_VIEW, nullptr, {}, {}}, {XR_TYPE_VIEW, nullptr, {}, {}}};
    // The display time predicted by xrWaitFrame; the matching xrEndFrame must be given the same
    // time.
    XrTime predicted = 0;
    bool frame_should_render = false;
    // The picture size of the frame begun, the quad swapchains (one per
    // eye, made at that size) and the quad asked for this frame.
    uint32_t frame_w = 0, frame_h = 0;
    EyeChain quad[2];
    // Set by a successful quad call and cleared by both begin and end, so a quad lasts one frame
    // and has to be asked for again.
    bool quad_pending = false;
    double quad_distance = 0, quad_width = 0, quad_height = 0;
    Controllers pads;
};
Backend be;

// Only records the failure; the caller still has to clean up and return. A destroy_all that
// follows leaves the stage and result codes in place, so the reason stays readable.
void fail(const char* stage, const char* step, XrResult r) {
    XrBridgeState& s = xr_bridge_state();
    s.stage = stage;
    s.last_failure = step;
    s.result = r;
    s.last_failure_result = r;
    ++s.failures;
}

// Releases children before their parents: swapchains, spaces and the action set, then the session,
// then the instance. Destroying a parent also destroys its children, which would leave their
// handles invalid for the later calls. Null handles are skipped, so a partial setup or a second
// call works too.
void destroy_all() {
    for (EyeChain* chains : {be.eyes, be.quad})
        for (int e = 0; e < 2; ++e) {
            if (chains[e].swapchain != XR_NULL_HANDLE) xrDestroySwapchain(chains[e].swapchain);
            chains[e] = EyeChain{};
        }
    for (auto& hand : be.pads.pose_space)
        for (XrSpace& sp : hand)
            if (sp != XR_NULL_HANDLE) xrDestroySpace(sp);
    // Destroying the set destroys its actions.
    if (be.pads.set != XR_NULL_HANDLE) xrDestroyActionSet(be.pads.set);
    xr_set_input(nullptr);
    xr_set_hands(nullptr);
    if (be.space != XR_NULL_HANDLE) xrDestroySpace(be.space);
    if (be.session != XR_NULL_HANDLE) xrDestroySession(be.session);
    if (be.instance != XR_NULL_HANDLE) xrDestroyInstance(be.instance);
    // Nulls all the remaining handles at once. poll_events relies on the null instance to notice
    // that an event handler tore the session down.
    be = Backend{};
    XrBridgeState& s = xr_bridge_state();
    s.initialized = s.running = s.frame_open = s.tracking = 0;
}

// The GLX functions of the library the renderer's context came from.
template <typename F>
F glx(const char* name) {
    // RTLD_NOLOAD finds a library only if the process already has it, so no second GL library is
    // pulled in that knows nothing of the current context. A missing library or symbol gives null,
    // which the caller checks.
    void* lib = dlopen("libGLX.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) lib = dlopen("libGL.so.1", RTLD_NOW | RTLD_NOLOAD);
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}

// Describes the GLX context that is current on the calling thread, so enabling has to happen on
// the thread where the renderer's context is current. The context reports its config id and
// screen, and the config handle is then looked up from that id. Returns false when a function, the
// context or the config cannot be found.
bool bind_current_context(XrGraphicsBindingOpenGLXlibKHR* b) {
    auto get_display = glx<Display* (*)()>("glXGetCurrentDisplay");
    auto get_context = glx<GLXContext (*)()>("glXGetCurrentContext");
    auto get_drawable = glx<GLXDrawable (*)()>("glXGetCurrentDrawable");
    auto query_context = glx<int (*)(Display*, GLXContext, int, int*)>("glXQueryContext");
    auto choose = glx<GLXFBConfig* (*)(Display*, int, const int*, int*)>("glXChooseFBConfig");
    auto visual_of = glx<XVisualInfo* (*)(Display*, GLXFBConfig)>("glXGetVisualFromFBConfig");
    // Xlib is loaded with the window; taken from there, not linked.
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    auto x_free = xlib ? reinterpret_cast<int (*)(void*)>(dlsym(xlib, "XFree")) : nullptr;
    if (!get_display || !get_context || !get_drawable || !query_context || !choose || !visual_of || !x_free)
        return false;
    Display* dpy = get_display();
    GLXContext ctx = get_context();
    if (!dpy || !ctx) return false;
    int fbconfig_id = 0, screen = 0;
    query_context(dpy, ctx, GLX_FBCONFIG_ID, &fbconfig_id);
    query_context(dpy, ctx, GLX_SCREEN, &screen);
    // With GLX_FBCONFIG_ID in the list, glXChooseFBConfig ignores other attributes and matches
    // that one config. `None` ends the list.
    const int attrs[] = {GLX_FBCONFIG_ID, fbconfig_id, None};
    int count = 0;
    GLXFBConfig* configs = choose(dpy, screen, attrs, &count);
    if (!configs || count < 1) return false;
    XVisualInfo* vi = visual_of(dpy, configs[0]);
    b->xDisplay = dpy;
    b->visualid = vi ? static_cast<uint32_t>(vi->visualid) : 0;
    b->glxFBConfig = configs[0];
    b->glxDrawable = get_drawable();
    b->glxContext = ctx;
    // The visual and the config array are the caller's to release with XFree. Only the array goes
    // away; the config handle stored in the binding stays usable.
    if (vi) x_free(vi);
    x_free(configs);
    return true;
}

// Takes the format from the bridge state, so make_swapchains must have chosen it before; quad
// chains made later use the same format. The chain must not still hold a swapchain, because its
// handle is overwritten. On failure the handle is null and the failure is recorded, while the rest
// of the cleanup is left to the caller.
bool make_chain(EyeChain& chain, uint32_t width, uint32_t height) {
    XrSwapchainCreateInfo info{};
    info.type = XR_TYPE_SWAPCHAIN_CREATE_INFO;
    // The two usages let the compositor either draw into the image or copy and blit to it.
    info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT;
    info.format = xr_bridge_state().swapchain_format;
    info.sampleCount = 1;
    info.width = width;
    info.height = height;
    info.faceCount = 1;
    info.arraySize = 1;
    info.mipCount = 1;
    const XrResult r = xrCreateSwapchain(be.session, &info, &chain.swapchain);
    if (XR_FAILED(r)) {
        chain.swapchain = XR_NULL_HANDLE;
        fail("swapchain_failed", "xrCreateSwapchain", r);
        return false;
    }
    chain.width = static_cast<int32_t>(width);
    chain.height = static_cast<int32_t>(height);
    // The first call has no room for results and only returns the count. Each element then needs
    // its type tag before the second call fills in the textures.
    uint32_t ni = 0;
    xrEnumerateSwapchainImages(chain.swapchain, 0, &ni, nullptr);
    chain.images.assign(ni, {XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR, nullptr, 0});
    xrEnumerateSwapchainImages(chain.swapchain, ni, &ni,
                               reinterpret_cast<XrSwapchainImageBaseHeader*>(chain.images.data()));
    return true;
}

// Lets the compositor fill the chain's next image for the eye; false when
// no image could be had or the compositor drew nothing.
bool compose_into(EyeChain& ch, int eye, XrComposeFn compositor) {
    XrSwapchainImageAcquireInfo acquire{};
    acquire.type = XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO;
    uint32_t index = 0;
    if (XR_FAILED(xrAcquireSwapchainImage(ch.swapchain, &acquire, &index))) return false;
    XrSwapchainImageWaitInfo wait{};
    wait.type = XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO;
    // The runtime may still be reading the image after it was acquired, so drawing must not start
    // until this wait has returned.
    wait.timeout = XR_INFINITE_DURATION;
    xrWaitSwapchainImage(ch.swapchain, &wait);
    // An index beyond the known images counts as nothing drawn. The image is released below in
    // that case too, since an acquired image has to be given back before a layer can use the
    // swapchain.
    const int composed = index < ch.images.size() ? compositor(eye, ch.images[index].image, ch.width, ch.height) : 0;
    XrSwapchainImageReleaseInfo release{};
    release.type = XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO;
    xrReleaseSwapchainImage(ch.swapchain, &release);
    return composed != 0;
}

// Needs a live instance. Failure gives XR_NULL_PATH, which lets callers leave out a single binding
// or a whole profile.
XrPath path(const char* text) {
    XrPath p = XR_NULL_PATH;
    if (XR_FAILED(xrStringToPath(be.instance, text, &p))) return XR_NULL_PATH;
    return p;
}

// One interaction profile's bindings; a runtime that does not know the
// profile refuses it and the others still apply.
void suggest(const char* profile, std::initializer_list<std::pair<HandAction, const char*>> bindings) {
    std::vector<XrActionSuggestedBinding> list;
    for (const auto& [action, input] : bindings)
        for (int h = 0; h < 2; ++h) {
            char full[128];
            // One entry becomes a binding for each hand: "/input/grip/pose" turns into
            // "/user/hand/left/input/grip/pose" and the same under "right". A controller whose
            // inputs differ by hand cannot use this helper.
            std::snprintf(full, sizeof full, "/user/hand/%s%s", h ? "right" : "left", input);
            const XrPath p = path(full);
            if (p != XR_NULL_PATH) list.push_back({be.pads.action[action], p});
        }
    XrInteractionProfileSuggestedBinding s{};
    s.type = XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING;
    s.interactionProfile = path(profile);
    s.countSuggestedBindings = static_cast<uint32_t>(list.size());
    s.suggestedBindings = list.data();
    if (s.interactionProfile != XR_NULL_PATH && !list.empty()) xrSuggestInteractionProfileBindings(be.instance, &s);
}

// The controllers' action set, bound for the common controllers and
// attached to the session. A runtime without input leaves VR running
// without controllers.
void make_controllers() {
    // OpenXR fixes the order here: create the actions, suggest bindings, then attach the set. Once
    // the set is attached it can take no more actions or suggestions. Enabling does not look at
    // the outcome; an early return just leaves `attached` false.
    Controllers& c = be.pads;
    c.hand[0] = path("/user/hand/left");
    c.hand[1] = path("/user/hand/right");
    XrActionSetCreateInfo set{};
    set.type = XR_TYPE_ACTION_SET_CREATE_INFO;
    std::snprintf(set.actionSetName, sizeof set.actionSetName, "%s", "kestrelix");
    std::snprintf(set.localizedActionSetName, sizeof set.localizedActionSetName, "%s", "kestrelix");
    if (c.hand[0] == XR_NULL_PATH || c.hand[1] == XR_NULL_PATH || XR_FAILED(xrCreateActionSet(be.instance, &set, &c.set))) {
        c.set = XR_NULL_HANDLE;
        return;
    }
    // Rows follow the order of HandAction, which indexes this table, so a new action goes at the
    // same place in both. Action names may hold only lower-case letters, digits, dashes,
    // underscores and dots.
    static const struct {
        const char* name;
        XrActionType type;
    } kAction[kActions] = {{"stick", XR_ACTION_TYPE_VECTOR2F_INPUT},    {"trigger", XR_ACTION_TYPE_FLOAT_INPUT},
                           {"squeeze", XR_ACTION_TYPE_FLOAT_INPUT},     {"primary", XR_ACTION_TYPE_BOOLEAN_INPUT},
                           {"secondary", XR_ACTION_TYPE_BOOLEAN_INPUT}, {"menu", XR_ACTION_TYPE_BOOLEAN_INPUT},
                           {"stick_click", XR_ACTION_TYPE_BOOLEAN_INPUT}, {"grip", XR_ACTION_TYPE_POSE_INPUT},
                           {"aim", XR_ACTION_TYPE_POSE_INPUT}};
    for (int a = 0; a < kActions; ++a) {
        XrActionCreateInfo info{};
        info.type = XR_TYPE_ACTION_CREATE_INFO;
        std::snprintf(info.actionName, sizeof info.actionName, "%s", kAction[a].name);
        std::snprintf(info.localizedActionName, sizeof info.localizedActionName, "%s", kAction[a].name);
        info.actionType = kAction[a].type;
        // Naming both hands as subaction paths lets one action be read for each hand separately
        // and gives each hand its own pose space.
        info.countSubactionPaths = 2;
        info.subactionPaths = c.hand;
        if (XR_FAILED(xrCreateAction(c.set, &info, &c.action[a]))) {
            xrDestroyActionSet(c.set);
            // Clearing the record also drops the handle of the set just destroyed, so destroy_all
            // does not destroy it a second time.
            c = Controllers{};
            return;
        }
    }
    // This profile has a select click instead of an analogue trigger. OpenXR converts a boolean
    // input to 0.0 or 1.0 for a float action, so the trigger jumps between its two ends.
    suggest("/interaction_profiles/khr/simple_controller", {{kTrigger, "/input/select/click"},
                                                            {kMenu, "/input/menu/click"},
                                                            {kGrip, "/input/grip/pose"},
                                                            {kAim, "/input/aim/pose"}});
    // Face buttons differ by hand on this controller, and the menu button
    // is on the left one only.
    {
        const XrPath profile = path("/interaction_profiles/oculus/touch_controller");
        const XrActionSuggestedBinding faces[] = {
            {c.action[kPrimary], path("/user/hand/left/input/x/click")},
            {c.action[kSecondary], path("/user/hand/left/input/y/click")},
            {c.action[kMenu], path("/user/hand/left/input/menu/click")},
            {c.action[kPrimary], path("/user/hand/right/input/a/click")},
            {c.action[kSecondary], path("/user/hand/right/input/b/click")},
            {c.action[kStick], path("/user/hand/left/input/thumbstick")},
            {c.action[kStick], path("/user/hand/right/input/thumbstick")},
            {c.action[kTrigger], path("/user/hand/left/input/trigger/value")},
            {c.action[kTrigger], path("/user/hand/right/input/trigger/value")},
            {c.action[kSqueeze], path("/user/hand/left/input/squeeze/value")},
            {c.action[kSqueeze], path("/user/hand/right/input/squeeze/value")},
            {c.action[kStickClick], path("/user/hand/left/input/thumbstick/click")},
            {c.action[kStickClick], path("/user/hand/right/input/thumbstick/click")},
            {c.action[kGrip], path("/user/hand/left/input/grip/pose")},
            {c.action[kGrip], path("/user/hand/right/input/grip/pose")},
            {c.action[kAim], path("/user/hand/left/input/aim/pose")},
            {c.action[kAim], path("/user/hand/right/input/aim/pose")}};
        XrInteractionProfileSuggestedBinding s{};
        s.type = XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING;
        s.interactionProfile = profile;
        s.countSuggestedBindings = sizeof faces / sizeof faces[0];
        s.suggestedBindings = faces;
        if (profile != XR_NULL_PATH) xrSuggestInteractionProfileBindings(be.instance, &s);
    }
    suggest("/interaction_profiles/valve/index_controller",
            {{kStick, "/input/thumbstick"}, {kTrigger, "/input/trigger/value"}, {kSqueeze, "/input/squeeze/value"},
             {kPrimary, "/input/a/click"}, {kSecondary, "/input/b/click"}, {kStickClick, "/input/thumbstick/click"},
             {kGrip, "/input/grip/pose"}, {kAim, "/input/aim/pose"}});
    // The trackpad stands in for the stick, and the squeeze is a click that reads as 0.0 or 1.0.
    // The primary and secondary actions have no binding here, so they read as inactive.
    suggest("/interaction_profiles/htc/vive_controller",
            {{kStick, "/input/trackpad"}, {kTrigger, "/input/trigger/value"}, {kSqueeze, "/input/squeeze/click"},
             {kMenu, "/input/menu/click"}, {kStickClick, "/input/trackpad/click"}, {kGrip, "/input/grip/pose"},
             {kAim, "/input/aim/pose"}});
    XrSessionActionSetsAttachInfo attach{};
    attach.type = XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO;
    attach.countActionSets = 1;
    attach.actionSets = &c.set;
    // On failure the set stays in `be` until destroy_all, but without `attached` it is not read.
    if (XR_FAILED(xrAttachSessionActionSets(be.session, &attach))) return;
    c.attached = true;
    for (int h = 0; h < 2; ++h)
        for (int p = 0; p < 2; ++p) {
            XrActionSpaceCreateInfo info{};
            info.type = XR_TYPE_ACTION_SPACE_CREATE_INFO;
            // Pose index 0 is grip and 1 is aim, the same order the hand poses use in
            // read_controllers.
            info.action = c.action[p == 0 ? kGrip : kAim];
            info.subactionPath = c.hand[h];
            // A zeroed pose has an all-zero quaternion, which OpenXR rejects as invalid; w = 1
            // makes it the identity.
            info.poseInActionSpace.orientation.w = 1;
            if (XR_FAILED(xrCreateActionSpace(be.session, &info, &c.pose_space[h][p])))
                c.pose_space[h][p] = XR_NULL_HANDLE;
        }
}

// A value that is not finite becomes 0, not the nearest bound, so a broken reading looks like a
// centred stick or a released trigger. Within -1 to 1, 1.2 gives 1 while infinity gives 0.
float clampf(float v, float lo, float hi) { return std::isfinite(v) ? std::min(hi, std::max(lo, v)) : 0.0f; }

// The controllers at the frame's predicted time into the bridge: buttons,
// sticks and triggers as an input record, grip and aim as hand poses.
void read_controllers(XrTime time) {
    // Called from begin with the predicted time the views were located for, so hands and head
    // belong to the same moment. Both records start out zeroed and are filled only from sources
    // that report as active.
    Controllers& c = be.pads;
    const XrBridgeState& st = xr_bridge_state();
    const bool focused = st.state == XR_SESSION_STATE_FOCUSED;
    if (!c.attached) return;
    XrInputRecord in{};
    in.size = 96;
    in.focused = focused ? 1 : 0;
    XrHandsRecord hands{};
    hands.size = 240;
    hands.focused = in.focused;
    hands.origin_valid = 1;
    hands.origin_orientation[3] = 1;
    hands.predicted_time = static_cast<uint64_t>(time);
    hands.age_ms = 0;
    // The state calls below return what the last sync fetched, so the sync has to come first. If
    // it fails, both records are marked unfocused and the hand loop is skipped, yet they are still
    // handed to the bridge so that it does not keep the previous frame's input.
    if (focused) {
        XrActiveActionSet active{c.set, XR_NULL_PATH};
        XrActionsSyncInfo sync{};
        sync.type = XR_TYPE_ACTIONS_SYNC_INFO;
        sync.countActiveActionSets = 1;
        sync.activeActionSets = &active;
        if (XR_FAILED(xrSyncActions(be.session, &sync))) in.focused = hands.focused = 0;
    }
    for (int h = 0; in.focused && h < 2; ++h) {
        XrActionStateGetInfo get{};
        get.type = XR_TYPE_ACTION_STATE_GET_INFO;
        get.subactionPath = c.hand[h];
        XrActionStateVector2f stick{};
        stick.type = XR_TYPE_ACTION_STATE_VECTOR2F;
        get.action = c.action[kStick];
        // isActive is false when nothing on this hand feeds the action. The value then stays zero,
        // and the hand counts as active only if another source answers.
        if (XR_SUCCEEDED(xrGetActionStateVector2f(be.session, &get, &stick)) && stick.isActive) {
            in.stick[h][0] = clampf(stick.currentState.x, -1, 1);
            in.stick[h][1] = clampf(stick.currentState.y, -1, 1);
            in.active[h] = 1;
        }
        // The separate active flags tell a released trigger (value 0, flag 1) from a missing one
        // (value 0, flag 0).
        for (HandAction a : {kTrigger, kSqueeze}) {
            XrActionStateFloat f{};
            f.type = XR_TYPE_ACTION_STATE_FLOAT;
            get.action = c.action[a];
            if (XR_SUCCEEDED(xrGetActionStateFloat(be.session, &get, &f)) && f.isActive) {
                (a == kTrigger ? in.trigger : in.squeeze)[h] = clampf(f.currentState, 0, 1);
                (a == kTrigger ? in.trigger_active : in.squeeze_active)[h] = 1;
                in.active[h] = 1;
            }
        }
        // The position in this array is the bit number: primary 1, secondary 2, menu 4, stick
        // click 8. If only menu and stick click are active and the stick click is held,
        // buttons_active is 12 and buttons is 8.
        const HandAction buttons[4] = {kPrimary, kSecondary, kMenu, kStickClick};
        for (uint32_t b = 0; b < 4; ++b) {
            XrActionStateBoolean v{};
            v.type = XR_TYPE_ACTION_STATE_BOOLEAN;
            get.action = c.action[buttons[b]];
            if (XR_SUCCEEDED(xrGetActionStateBoolean(be.session, &get, &v)) && v.isActive) {
                in.buttons_active[h] |= 1u << b;
                if (v.currentState) in.buttons[h] |= 1u << b;
                in.active[h] = 1;
            }
        }
        for (int p = 0; p < 2; ++p) {
            if (c.pose_space[h][p] == XR_NULL_HANDLE) continue;
            XrSpaceLocation loc{};
            loc.type = XR_TYPE_SPACE_LOCATION;
            if (XR_FAILED(xrLocateSpace(c.pose_space[h][p], be.space, time, &loc))) continue;
            XrHandPose& pose = hands.pose[h][p];
            // Bit values are 1 orientation valid, 2 position valid, 4 orientation tracked and 8
            // position tracked. A fully tracked hand reads 15; one whose position the runtime only
            // estimates reads 7.
            pose.flags = ((loc.locationFlags & XR_SPACE_LOCATION_ORIENTATION_VALID_BIT) ? 1u : 0u) |
                         ((loc.locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT) ? 2u : 0u) |
                         ((loc.locationFlags & XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT) ? 4u : 0u) |
                         ((loc.locationFlags & XR_SPACE_LOCATION_POSITION_TRACKED_BIT) ? 8u : 0u);
            // With neither part valid the pose stays zeroed and inactive, and leftover tracked
            // bits are cleared.
            if ((pose.flags & 3) == 0) {
                pose.flags = 0;
                continue;
            }
            pose.active = 1;
            const XrQuaternionf& q = loc.pose.orientation;
            const double len = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
            // Scales the quaternion to unit length, so (0, 0, 0, 2) becomes (0, 0, 0, 1). An
            // invalid, non-finite or very short one is replaced by the identity instead of being
            // divided by a length near zero.
            if (pose.flags & 1 && std::isfinite(len) && len > 0.5) {
                pose.orientation[0] = static_cast<float>(q.x / len);
                pose.orientation[1] = static_cast<float>(q.y / len);
                pose.orientation[2] = static_cast<float>(q.z / len);
                pose.orientation[3] = static_cast<float>(q.w / len);
            } else {
                pose.orientation[3] = 1;
            }
            if (pose.flags & 2) {
                // Metres in the session's reference space, held within 100 m of its origin on each
                // axis.
                pose.position[0] = clampf(loc.pose.position.x, -100, 100);
                pose.position[1] = clampf(loc.pose.position.y, -100, 100);
                pose.position[2] = clampf(loc.pose.position.z, -100, 100);
            }
        }
    }
    // Through the bridge's checked setters: an unfocused session's sticks,
    // triggers, buttons and hand poses read as zero there.
    xr_set_input(&in);
    xr_set_hands(&hands);
}

// Chooses the colour format and makes one projection swapchain per eye at the runtime's
// recommended size; needs the session to exist. If the second eye fails, the first chain is left
// for the caller's destroy_all.
bool make_swapchains() {
    uint32_t n = 0;
    XrResult r = xrEnumerateViewConfigurationViews(be.instance, be.system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,
                                                   0, &n, nullptr);
    if (XR_FAILED(r) || n < 2) {
        // A call that succeeds but reports fewer than two views carries no error code, so one is
        // supplied for the record.
        fail("views_failed", "xrEnumerateViewConfigurationViews", XR_FAILED(r) ? r : XR_ERROR_VALIDATION_FAILURE);
        return false;
    }
    std::vector<XrViewConfigurationView> views(n, {XR_TYPE_VIEW_CONFIGURATION_VIEW, nullptr, 0, 0, 0, 0, 0, 0});
    xrEnumerateViewConfigurationViews(be.instance, be.system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, n, &n,
                                      views.data());
    uint32_t nf = 0;
    xrEnumerateSwapchainFormats(be.session, 0, &nf, nullptr);
    std::vector<int64_t> formats(nf);
    xrEnumerateSwapchainFormats(be.session, nf, &nf, formats.data());
    // Runtimes list formats by preference, so the first is the fallback, while 8-bit sRGB wins
    // wherever it stands in the list. For an empty list RGBA8 is tried.
    int64_t format = formats.empty() ? kGlRgba8 : formats[0];
    for (int64_t f : formats)
        if (f == kGlSrgb8Alpha8) format = f;
    // Must be stored before make_chain runs, which reads the format from here.
    xr_bridge_state().swapchain_format = format;
    for (int e = 0; e < 2; ++e)
        if (!make_chain(be.eyes[e], views[e].recommendedImageRectWidth, views[e].recommendedImageRectHeight))
            return false;
    return true;
}

// Follows the session's life cycle. OpenXR allows beginning a session only in READY and ending it
// only in STOPPING, and `running` keeps frame calls out in between. On a loss or exit everything
// is destroyed, so the caller must check the instance before using it again.
void session_state(XrSessionState state) {
    XrBridgeState& s = xr_bridge_state();
    s.state = static_cast<uint32_t>(state);
    if (state == XR_SESSION_STATE_READY) {
        XrSessionBeginInfo begin{};
        begin.type = XR_TYPE_SESSION_BEGIN_INFO;
        begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        const XrResult r = xrBeginSession(be.session, &begin);
        if (XR_FAILED(r)) {
            fail("begin_failed", "xrBeginSession", r);
            return;
        }
        s.running = 1;
        s.stage = "running";
    } else if (state == XR_SESSION_STATE_STOPPING) {
        // Ending is not destroying: the handles are kept, because the runtime may report READY
        // again and the same session is then begun anew.
        xrEndSession(be.session);
        s.running = 0;
        s.stage = "stopped";
    } else if (state == XR_SESSION_STATE_LOSS_PENDING || state == XR_SESSION_STATE_EXITING) {
        ++s.losses;
        destroy_all();
        s.stage = "lost";
        // Nothing restarts by itself after a loss; a new enable call is needed.
        s.enabled = 0;
    }
}

void poll_events() {
    if (be.instance == XR_NULL_HANDLE) return;
    XrEventDataBuffer ev{};
    for (;;) {
        // The runtime writes each event's own type into the buffer, so the tag has to be restored
        // before the next poll.
        ev.type = XR_TYPE_EVENT_DATA_BUFFER;
        ev.next = nullptr;
        // An empty queue answers XR_EVENT_UNAVAILABLE, which is a success code, so the test is for
        // XR_SUCCESS itself and not for failure.
        if (xrPollEvent(be.instance, &ev) != XR_SUCCESS) break;
        if (ev.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) {
            session_state(reinterpret_cast<const XrEventDataSessionStateChanged*>(&ev)->state);
            // session_state may have destroyed the instance, and polling on would use a null
            // handle.
            if (be.instance == XR_NULL_HANDLE) return;
        } else if (ev.type == XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING) {
            ++xr_bridge_state().losses;
            destroy_all();
            xr_bridge_state().stage = "lost";
            return;
        }
    }
}

// The bridge's head-pose offset on both located views. Its turn is about
// the first quaternion component it is handed: given (y, z, x, w), that is
// the vertical axis, a yaw.
void offset_views(XrView (&v)[2]) {
    double orientations[2][4], positions[2][3];
    for (int e = 0; e < 2; ++e) {
        const XrQuaternionf& q = v[e].pose.orientation;
        // Moving the components round in a cycle keeps the handedness of the axes, so quaternion
        // products still come out right in the shifted order.
        const double o[4] = {q.y, q.z, q.x, q.w};
        const double p[3] = {v[e].pose.position.x, v[e].pose.position.y, v[e].pose.position.z};
        std::copy(o, o + 4, orientations[e]);
        std::copy(p, p + 3, positions[e]);
    }
    xr_apply_pose_offset(orientations, positions);
    for (int e = 0; e < 2; ++e) {
        // Undoes the shift: x is at index 2, y at 0 and z at 1.
        v[e].pose.orientation = {float(orientations[e][2]), float(orientations[e][0]), float(orientations[e][1]),
                                 float(orientations[e][3])};
        v[e].pose.position = {float(positions[e][0]), float(positions[e][1]), float(positions[e][2])};
    }
}

// The eye's pose and field of view, and the fixed-point forms the GTE uses:
// the rotation as a 4.12 matrix, the position in guest units, the four
// view-angle tangents in 16.16.
void store_eye(XrEyeData& d, const XrView& v) {
    const XrQuaternionf& q = v.pose.orientation;
    d.position[0] = v.pose.position.x;
    d.position[1] = v.pose.position.y;
    d.position[2] = v.pose.position.z;
    d.orientation[0] = q.x;
    d.orientation[1] = q.y;
    d.orientation[2] = q.z;
    d.orientation[3] = q.w;
    d.fov[0] = v.fov.angleLeft;
    d.fov[1] = v.fov.angleRight;
    d.fov[2] = v.fov.angleUp;
    d.fov[3] = v.fov.angleDown;
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    // The rotation matrix row by row, for a unit quaternion. The identity gives 4096 on the
    // diagonal after scaling. A quarter turn about y, (0, 0.7071, 0, 0.7071), gives m[2] = 1 and
    // m[6] = -1, stored as 4096 and -4096.
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                         2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    for (int i = 0; i < 9; ++i) d.rotation_q12[i] = static_cast<int32_t>(std::lround(m[i] * 4096));
    for (int i = 0; i < 3; ++i) d.translation[i] = static_cast<int32_t>(std::lround(d.position[i] * kUnitsPerMeter));
    // Angles are in radians and keep their sign, so a left edge at -45 degrees becomes -65536 and
    // a right edge at 45 degrees becomes 65536.
    for (int i = 0; i < 4; ++i) d.projection_q16[i] = static_cast<int32_t>(std::lround(std::tan(d.fov[i]) * 65536));
}

// Each call starts from nothing: any earlier session is destroyed first, even when switching on
// again. Returns 1 for switching off and for a complete setup. Each failing step records its
// reason, releases what was made and returns 0.
int loader_enable_backend(int on) {
    xr_bridge_reset_records();
    destroy_all();
    XrBridgeState& s = xr_bridge_state();
    // Read before the state is replaced, so these counters run on across sessions. The generation
    // lets a submitted frame be matched to the session it went to.
    const uint64_t failures = s.failures, losses = s.losses, generation = s.session_generation;
    s = XrBridgeState{};
    s.compiled = 1;
    s.failures = failures;
    s.losses = losses;
    s.session_generation = generation;
    s.units_per_meter = kUnitsPerMeter;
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
    const char* extensions[] = {XR_KHR_OPENGL_ENABLE_EXTENSION_NAME};
    info.enabledExtensionCount = 1;
    info.enabledExtensionNames = extensions;
    XrResult r = xrCreateInstance(&info, &be.instance);
    if (XR_FAILED(r)) {
        be.instance = XR_NULL_HANDLE;
        // The loader answers this way when no runtime is installed or the
        // active runtime's manifest names nothing it can load.
        const bool no_runtime = r == XR_ERROR_RUNTIME_UNAVAILABLE || r == XR_ERROR_RUNTIME_FAILURE ||
                                r == XR_ERROR_INSTANCE_LOST;
        fail(no_runtime ? "no_runtime" : "instance_failed", "xrCreateInstance", r);
        return 0;
    }
    XrInstanceProperties props{};
    props.type = XR_TYPE_INSTANCE_PROPERTIES;
    if (XR_SUCCEEDED(xrGetInstanceProperties(be.instance, &props)))
        std::snprintf(s.runtime, sizeof s.runtime, "%s", props.runtimeName);
    XrSystemGetInfo sys{};
    sys.type = XR_TYPE_SYSTEM_GET_INFO;
    sys.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    r = xrGetSystem(be.instance, &sys, &be.system);
    if (XR_FAILED(r)) {
        fail(r == XR_ERROR_FORM_FACTOR_UNAVAILABLE ? "no_headset" : "system_failed", "xrGetSystem", r);
        destroy_all();
        return 0;
    }
    // An extension function has to be fetched through the instance. The call is not optional:
    // OpenXR refuses to create an OpenGL session until the graphics requirements have been asked
    // for.
    PFN_xrGetOpenGLGraphicsRequirementsKHR requirements = nullptr;
    xrGetInstanceProcAddr(be.instance, "xrGetOpenGLGraphicsRequirementsKHR",
                          reinterpret_cast<PFN_xrVoidFunction*>(&requirements));
    XrGraphicsRequirementsOpenGLKHR req{};
    req.type = XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR;
    if (!requirements || XR_FAILED(r = requirements(be.instance, be.system, &req))) {
        // When the lookup gave no function, `r` still holds the success of xrGetSystem, so an
        // explicit code is reported instead.
        fail("graphics_failed", "xrGetOpenGLGraphicsRequirementsKHR", requirements ? r : XR_ERROR_FUNCTION_UNSUPPORTED);
        destroy_all();
        return 0;
    }
    s.min_gl_version = req.minApiVersionSupported;
    s.max_gl_version = req.maxApiVersionSupported;
    s.gl_version = XR_MAKE_VERSION(3, 3, 0);
    XrGraphicsBindingOpenGLXlibKHR binding{};
    binding.type = XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR;
    if (!bind_current_context(&binding)) {
        fail("no_glx_context", "glXGetCurrentContext", XR_ERROR_GRAPHICS_DEVICE_INVALID);
        destroy_all();
        return 0;
    }
    XrSessionCreateInfo sci{};
    sci.type = XR_TYPE_SESSION_CREATE_INFO;
    // The runtime finds the GLX binding through this chain, so the binding must stay alive until
    // xrCreateSession returns.
    sci.next = &binding;
    sci.systemId = be.system;
    r = xrCreateSession(be.instance, &sci, &be.session);
    if (XR_FAILED(r)) {
        fail("session_failed", "xrCreateSession", r);
        destroy_all();
        return 0;
    }
    XrReferenceSpaceCreateInfo space{};
    space.type = XR_TYPE_REFERENCE_SPACE_CREATE_INFO;
    // The local space is level with gravity and has its origin near where the head was at the
    // start, so a seated view needs no floor height.
    space.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    space.poseInReferenceSpace.orientation.w = 1;
    r = xrCreateReferenceSpace(be.session, &space, &be.space);
    if (XR_FAILED(r)) {
        fail("space_failed", "xrCreateReferenceSpace", r);
        destroy_all();
        return 0;
    }
    if (!make_swapchains()) {
        destroy_all();
        return 0;
    }
    make_controllers();
    xr_clear_pose_offset();  // a new session starts where the runtime puts it
    s.enabled = 1;
    s.initialized = 1;
    ++s.session_generation;
    s.stage = "session";
    // Handles events queued while the session was made, so one that is already READY begins at
    // once. The 1 returned means that the session was set up; frames still have to wait for
    // `running`.
    poll_events();
    return 1;
}

// Recentring makes the head's place the origin and its heading straight
// ahead, through the bridge's head-pose offset (the turn is at most a
// quarter turn either way).
void loader_recenter_backend() {
    xr_hands_neutral();
    const XrBridgeState& s = xr_bridge_state();
    // The hands are reset in any case, but the head offset needs views from a running, tracked
    // session.
    if (!s.running || !s.tracking) return;
    xr_clear_pose_offset();
    // These are the poses as the runtime located them, without the offset, so recentring twice
    // does not add up. With the eyes at x = 0.07 and 0.13 the head is at 0.10 and the x offset
    // becomes -0.10.
    const XrVector3f& a = be.views[0].pose.position;
    const XrVector3f& b = be.views[1].pose.position;
    xr_set_pose_offset(-(double(a.x) + b.x) / 2, -(double(a.y) + b.y) / 2, -(double(a.z) + b.z) / 2);
    const XrQuaternionf& q = be.views[0].pose.orientation;
    // Takes only the heading out of the orientation; pitch and roll are left alone, which keeps
    // the horizon level. A head turned by 90 degrees gives atan2(1, 0) and an offset of -90, and
    // one turned by 120 degrees is held at -90 too.
    const double yaw = std::atan2(2.0 * (double(q.w) * q.y + double(q.x) * q.z),
                                  1.0 - 2.0 * (double(q.x) * q.x + double(q.y) * q.y));
    xr_set_yaw_offset(std::clamp(-yaw * 180.0 / M_PI, -90.0, 90.0));
}

// Copies out the eye data stored by the latest begin, so call it after begin. A wrong eye index, a
// null `out` or missing tracking gives 0 and leaves `out` untouched.
int loader_view_backend(int eye, XrEyeData* out) {
    const XrBridgeState& s = xr_bridge_state();
    if (eye < 0 || eye > 1 || !out || !s.running || !s.tracking) return 0;
    *out = s.eye[eye];
    return 1;
}

// Polls events first because they decide whether the session is running, then refuses if the
// previous frame was not ended. Returns 1 even when the head is not tracked, since the frame has
// been begun and still needs its end call.
int loader_begin_backend(uint32_t width, uint32_t height, double) {
    poll_events();
    XrBridgeState& s = xr_bridge_state();
    if (!s.running || s.frame_open) return 0;
    XrFrameWaitInfo wait{};
    wait.type = XR_TYPE_FRAME_WAIT_INFO;
    XrFrameState fs{};
    fs.type = XR_TYPE_FRAME_STATE;
    // Blocks until the runtime wants the next frame, which paces the caller to the headset.
    XrResult r = xrWaitFrame(be.session, &wait, &fs);
    ++s.waits;
    if (XR_FAILED(r)) {
        fail("frame_failed", "xrWaitFrame", r);
        return 0;
    }
    XrFrameBeginInfo begin{};
    begin.type = XR_TYPE_FRAME_BEGIN_INFO;
    r = xrBeginFrame(be.session, &begin);
    if (XR_FAILED(r)) {
        fail("frame_failed", "xrBeginFrame", r);
        return 0;
    }
    be.predicted = fs.predictedDisplayTime;
    be.frame_should_render = fs.shouldRender != XR_FALSE;
    be.frame_w = width;
    be.frame_h = height;
    be.quad_pending = false;
    s.predicted_time = static_cast<uint64_t>(fs.predictedDisplayTime);
    // Set as soon as xrBeginFrame has succeeded, so the frame gets ended whatever happens to
    // locating the views or reading the controllers below.
    s.frame_open = 1;
    XrViewLocateInfo locate{};
    locate.type = XR_TYPE_VIEW_LOCATE_INFO;
    locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locate.displayTime = fs.predictedDisplayTime;
    locate.space = be.space;
    XrViewState vs{};
    vs.type = XR_TYPE_VIEW_STATE;
    uint32_t n = 0;
    be.views[0] = be.views[1] = XrView{XR_TYPE_VIEW, nullptr, {}, {}};
    r = xrLocateViews(be.session, &locate, &vs, 2, &n, be.views);
    s.view_flags = XR_SUCCEEDED(r) ? vs.viewStateFlags : 0;
    const XrViewStateFlags valid = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
    // Both orientation and position must be valid. Otherwise the stored eye data is left as it was
    // and the view operation refuses to hand it out.
    s.tracking = XR_SUCCEEDED(r) && n == 2 && (vs.viewStateFlags & valid) == valid ? 1 : 0;
    if (s.tracking) {
        // The picture is drawn for the offset head; the layer goes out with
        // the pose the runtime located, which it reprojects from.
        XrView shown[2] = {be.views[0], be.views[1]};
        offset_views(shown);
        for (int e = 0; e < 2; ++e) store_eye(s.eye[e], shown[e]);
        // The straight distance between the eyes in metres: eyes at x = -0.032 and 0.032 on the
        // same level give 0.064.
        s.ipd_m = static_cast<float>(std::sqrt(std::pow(s.eye[1].position[0] - s.eye[0].position[0], 2) +
                                               std::pow(s.eye[1].position[1] - s.eye[0].position[1], 2) +
                                               std::pow(s.eye[1].position[2] - s.eye[0].position[2], 2)));
    }
    read_controllers(fs.predictedDisplayTime);
    return 1;
}

// A quad for this frame: the picture at the frame's size on a flat
// rectangle `distance` metres ahead of the reference origin. Its swapchains
// (one per eye) are made at the first quad of a size.
int loader_quad_backend(double distance, double width, double height) {
    // Valid only between begin and end. The finite tests are needed because a NaN would pass the
    // comparisons with zero. After a refusal no quad is pending, so the frame can still end with a
    // projection layer.
    const XrBridgeState& s = xr_bridge_state();
    if (!s.frame_open || !s.running || be.session == XR_NULL_HANDLE || !std::isfinite(distance) ||
        !std::isfinite(width) || !std::isfinite(height) || distance <= 0 || width <= 0 || height <= 0 ||
        be.frame_w == 0 || be.frame_h == 0)
        return 0;
    for (EyeChain& ch : be.quad) {
        // A chain is kept while the frame size stays the same; going from 1280x720 to 1920x1080
        // replaces it.
        if (ch.swapchain != XR_NULL_HANDLE && ch.width == int32_t(be.frame_w) && ch.height == int32_t(be.frame_h))
            continue;
        if (ch.swapchain != XR_NULL_HANDLE) xrDestroySwapchain(ch.swapchain);
        // Cleared before the new chain is made, so a failure there does not leave the destroyed
        // handle behind.
        ch = EyeChain{};
        if (!make_chain(ch, be.frame_w, be.frame_h)) return 0;
    }
    be.quad_pending = true;
    be.quad_distance = distance;
    be.quad_width = width;
    be.quad_height = height;
    return 1;
}

// Once a frame is open it is always passed to xrEndFrame, because OpenXR pairs each begun frame
// with an end. Without `submit`, a compositor or a usable picture it goes out with no layers.
// Returns 1 when the runtime accepts the frame, even an empty one.
int loader_end_backend(int submit, XrComposeFn compositor) {
    XrBridgeState& s = xr_bridge_state();
    if (!s.frame_open || be.session == XR_NULL_HANDLE) return 0;
    const bool quad = be.quad_pending;
    be.quad_pending = false;
    XrCompositionLayerProjectionView pv[2] = {};
    XrCompositionLayerQuad quads[2] = {};
    // A quad has a fixed place in the reference space and needs no head pose, whereas a projection
    // layer carries the located views and so needs tracking.
    bool layers = submit && compositor && be.frame_should_render && (quad || s.tracking);
    for (int e = 0; layers && e < 2; ++e) {
        EyeChain& ch = quad ? be.quad[e] : be.eyes[e];
        // One failed eye ends the loop and drops the layers of both, so a picture for a single eye
        // is not submitted.
        if (!compose_into(ch, e, compositor)) layers = false;
        if (quad) {
            XrCompositionLayerQuad& q = quads[e];
            q.type = XR_TYPE_COMPOSITION_LAYER_QUAD;
            q.space = be.space;
            // Both quads lie in the same place, and the visibility setting gives each eye its own
            // picture.
            q.eyeVisibility = e == 0 ? XR_EYE_VISIBILITY_LEFT : XR_EYE_VISIBILITY_RIGHT;
            q.subImage.swapchain = ch.swapchain;
            q.subImage.imageRect.extent = {ch.width, ch.height};
            q.pose.orientation.w = 1;
            // Ahead is the negative z direction in OpenXR, so a distance of 2 gives z = -2.
            q.pose.position.z = static_cast<float>(-be.quad_distance);
            q.size = {static_cast<float>(be.quad_width), static_cast<float>(be.quad_height)};
        } else {
            pv[e].type = XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW;
            pv[e].pose = be.views[e].pose;
            pv[e].fov = be.views[e].fov;
            pv[e].subImage.swapchain = ch.swapchain;
            pv[e].subImage.imageRect.extent = {ch.width, ch.height};
        }
    }
    XrCompositionLayerProjection layer{};
    layer.type = XR_TYPE_COMPOSITION_LAYER_PROJECTION;
    layer.space = be.space;
    layer.viewCount = 2;
    layer.views = pv;
    const XrCompositionLayerBaseHeader* list[2] = {reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer),
                                                   nullptr};
    uint32_t count = 1;
    // The quads go out as two separate layers, while a projection is one layer holding both views.
    if (quad) {
        list[0] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quads[0]);
        list[1] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quads[1]);
        count = 2;
    }
    XrFrameEndInfo end{};
    end.type = XR_TYPE_FRAME_END_INFO;
    end.displayTime = be.predicted;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    end.layerCount = layers ? count : 0;
    end.layers = layers ? list : nullptr;
    const XrResult r = xrEndFrame(be.session, &end);
    // Cleared before the result is checked, so a failed end does not keep the next begin from
    // running.
    s.frame_open = 0;
    if (XR_FAILED(r)) {
        fail("frame_failed", "xrEndFrame", r);
        return 0;
    }
    // Counts each accepted frame, empty ones included: ten frames of which three had no layers
    // give submitted 10 and empty 3.
    ++s.submitted;
    if (!layers) ++s.empty;
    s.submitted_session_generation = s.session_generation;
    s.submitted_predicted_time = s.predicted_time;
    // Layer kinds: 1 a projection of the stereo pair, 2 quads.
    s.submitted_layer = layers ? (quad ? 2 : 1) : 0;
    s.submitted_source = layers ? (quad ? 2 : 1) : 0;
    if (layers && quad) {
        ++s.quad_submitted;
        s.quad_distance_m = be.quad_distance;
        s.quad_width_m = be.quad_width;
        s.quad_height_m = be.quad_height;
    }
    return 1;
}

// Only notes the pair's id in the bridge; it makes no runtime call and ignores the second
// argument.
void loader_pair_submit_hook(uint64_t pair_id, double) {
    XrBridgeState& s = xr_bridge_state();
    s.submitted_pair_id = pair_id;
}

// Native frames have a counter of their own and do not add to `submitted`.
void loader_native_frame_hook(uint64_t frame) {
    XrBridgeState& s = xr_bridge_state();
    ++s.native_submitted;
    s.submitted_native_frame = frame;
}

// The entries are positional and must follow the member order of XrBackendOps. Their signatures
// all differ, so swapping two of them does not compile.
const XrBackendOps kBackend = {loader_enable_backend, loader_recenter_backend, loader_view_backend,
                               loader_begin_backend,  loader_quad_backend,     loader_end_backend,
                               loader_pair_submit_hook, loader_native_frame_hook};

}  // namespace

int xr_backend_compiled() { return 1; }
const XrBackendOps* xr_builtin_backend() { return &kBackend; }
#endif
