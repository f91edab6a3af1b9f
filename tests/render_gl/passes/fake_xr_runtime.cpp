// An OpenXR runtime for tests: a shared library the system's OpenXR loader
// loads through a manifest named by XR_RUNTIME_JSON, so the OpenXR back end
// runs its real calls against it. It offers one head-mounted display with
// two 64 x 64 views, OpenGL swapchains of one texture each (made in the
// caller's current context), a session that becomes ready and then focused,
// controllers whose values the test sets, and it records what each frame
// submitted. The test reaches its record through fake_xr_state().
#include <GL/gl.h>

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <X11/Xlib.h>
#include <GL/glx.h>
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tests/render_gl/passes/fake_xr_runtime.h"

// The loader's negotiation records (the OpenXR loader interface).
enum XrLoaderInterfaceStructs {
    // The values count up from 0, so the runtime request is 3. They cross the library boundary as
    // plain numbers, so their order must stay that of the loader.
    XR_LOADER_INTERFACE_STRUCT_UNINTIALIZED = 0,
    XR_LOADER_INTERFACE_STRUCT_LOADER_INFO,
    XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST,
    XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST,
};
// Filled in by the loader and only read here. Field order and sizes are a binary interface with
// the loader, so nothing may be moved or inserted.
struct XrNegotiateLoaderInfo {
    XrLoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t minInterfaceVersion;
    uint32_t maxInterfaceVersion;
    XrVersion minApiVersion;
    XrVersion maxApiVersion;
};
// The loader sets the first three fields to describe the record; the last three are the runtime's
// answer, written by xrNegotiateLoaderRuntimeInterface.
struct XrNegotiateRuntimeRequest {
    XrLoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t runtimeInterfaceVersion;
    XrVersion runtimeApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

namespace {

// Zeroed when the library is loaded and never reset by the calls below, so counters run on across
// sessions. The test reads and writes this same object through fake_xr_state().
FakeXrState st;
// Slot 0 is occupied from the start, so the first real path gets 1 and never collides with
// XR_NULL_PATH, which is 0.
std::vector<std::string> paths{""};  // XrPath n is paths[n]
// Action handle n belongs to action_names[n - 1], which keeps 0 free for the null handle. Entries
// are never removed, so a handle keeps its name.
std::vector<std::string> action_names;
// Session states waiting to be polled, oldest first: create_session and begin_session add them,
// poll_event takes one per call, destroy_session drops the rest.
std::deque<XrSessionState> events;
// In nanoseconds, as XrTime is. Only wait_frame moves it, so display times depend on the number of
// frames and not on the machine's speed.
XrTime clock_time = 1000000;

// Handles here are small numbers dressed as the API's handle types; they point at nothing and must
// never be dereferenced. value() turns them back.
template <typename H>
H handle(uint64_t v) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(v));
}
template <typename H>
uint64_t value(H h) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

XrResult XRAPI_CALL enumerate_extensions(const char*, uint32_t capacity, uint32_t* count, XrExtensionProperties* props) {
    *count = 1;
    // Callers ask twice: first with capacity 0 to learn the count, then with room for the entries.
    // The count is therefore written before this return, and props isn't touched.
    if (capacity == 0) return XR_SUCCESS;
    std::snprintf(props[0].extensionName, sizeof props[0].extensionName, "%s", XR_KHR_OPENGL_ENABLE_EXTENSION_NAME);
    props[0].extensionVersion = 10;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL create_instance(const XrInstanceCreateInfo*, XrInstance* instance) {
    ++st.instances;
    *instance = handle<XrInstance>(1);
    return XR_SUCCESS;
}
XrResult XRAPI_CALL destroy_instance(XrInstance) {
    ++st.instances_destroyed;
    return XR_SUCCESS;
}
XrResult XRAPI_CALL instance_properties(XrInstance, XrInstanceProperties* p) {
    std::snprintf(p->runtimeName, sizeof p->runtimeName, "%s", "kestrelix test runtime");
    p->runtimeVersion = 1;
    return XR_SUCCESS;
}
XrResult XRAPI_CALL get_system(XrInstance, const XrSystemGetInfo* info, XrSystemId* id) {
    // Any other form factor is refused. The one system gets the number 1, since 0 is
    // XR_NULL_SYSTEM_ID.
    if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) return XR_ERROR_FORM_FACTOR_UNAVAILABLE;
    *id = 1;
    return XR_SUCCESS;
}
XrResult XRAPI_CALL gl_requirements(XrInstance, XrSystemId, XrGraphicsRequirementsOpenGLKHR* r) {
    r->minApiVersionSupported = XR_MAKE_VERSION(3, 0, 0);
    r->maxApiVersionSupported = XR_MAKE_VERSION(4, 6, 0);
    return XR_SUCCESS;
}
XrResult XRAPI_CALL create_session(XrInstance, const XrSessionCreateInfo* info, XrSession* session) {
    // Only the first structure on the next chain is looked at, and its type is checked before its
    // other fields are used.
    const auto* b = static_cast<const XrGraphicsBindingOpenGLXlibKHR*>(info->next);
    // The context must also be current at this moment, because create_swapchain makes its textures
    // in whatever context is current. A mismatch doesn't fail the call; it only leaves binding_ok
    // false for the test to report.
    st.binding_ok = b && b->type == XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR && b->xDisplay && b->glxContext &&
                    b->glxContext == glXGetCurrentContext();
    // READY is what tells the application to begin the session; the later states are held back
    // until begin_session runs.
    events.push_back(XR_SESSION_STATE_IDLE);
    events.push_back(XR_SESSION_STATE_READY);
    *session = handle<XrSession>(1);
    return XR_SUCCESS;
}
XrResult XRAPI_CALL destroy_session(XrSession) {
    ++st.sessions_destroyed;
    // States nobody polled are dropped, so a later session starts with its own IDLE and not with
    // leftovers.
    events.clear();
    return XR_SUCCESS;
}
XrResult XRAPI_CALL begin_session(XrSession, const XrSessionBeginInfo*) {
    ++st.sessions_begun;
    // Queued in the order a session passes through them; the application reaches FOCUSED only
    // after polling all three.
    events.push_back(XR_SESSION_STATE_SYNCHRONIZED);
    events.push_back(XR_SESSION_STATE_VISIBLE);
    events.push_back(XR_SESSION_STATE_FOCUSED);
    return XR_SUCCESS;
}
XrResult XRAPI_CALL end_session(XrSession) { return XR_SUCCESS; }
XrResult XRAPI_CALL poll_event(XrInstance, XrEventDataBuffer* ev) {
    // The empty queue is what ends a caller's polling loop.
    if (events.empty()) return XR_EVENT_UNAVAILABLE;
    // The generic buffer is reused as the one event type this runtime sends. The assignment below
    // clears the whole record first, so nothing the caller left in it survives.
    auto* e = reinterpret_cast<XrEventDataSessionStateChanged*>(ev);
    *e = XrEventDataSessionStateChanged{};
    e->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
    e->session = handle<XrSession>(1);
    e->state = events.front();
    e->time = clock_time;
    events.pop_front();
    return XR_SUCCESS;
}
// Every reference space gets the handle 100, whatever its type. It lies below 200, where the
// action spaces begin, which is how locate_space tells them apart.
XrResult XRAPI_CALL create_reference_space(XrSession, const XrReferenceSpaceCreateInfo*, XrSpace* space) {
    *space = handle<XrSpace>(100);
    return XR_SUCCESS;
}
XrResult XRAPI_CALL destroy_space(XrSpace) { return XR_SUCCESS; }
XrResult XRAPI_CALL view_configuration_views(XrInstance, XrSystemId, XrViewConfigurationType, uint32_t capacity,
                                             uint32_t* count, XrViewConfigurationView* views) {
    *count = 2;
    // Bounded by both the capacity and the two views: capacity 0 writes nothing, and a larger
    // capacity never writes past the second view.
    for (uint32_t i = 0; i < capacity && i < 2; ++i) {
        views[i].recommendedImageRectWidth = views[i].maxImageRectWidth = 64;
        views[i].recommendedImageRectHeight = views[i].maxImageRectHeight = 64;
        views[i].recommendedSwapchainSampleCount = views[i].maxSwapchainSampleCount = 1;
    }
    return XR_SUCCESS;
}
XrResult XRAPI_CALL swapchain_formats(XrSession, uint32_t capacity, uint32_t* count, int64_t* formats) {
    *count = 2;
    // Both formats or none: a capacity below 2 gets the count alone.
    if (capacity >= 2) {
        formats[0] = 0x8058;  // GL_RGBA8
        formats[1] = 0x8C43;  // GL_SRGB8_ALPHA8
    }
    return XR_SUCCESS;
}
XrResult XRAPI_CALL create_swapchain(XrSession, const XrSwapchainCreateInfo* info, XrSwapchain* chain) {
    // Slots aren't given back when a swapchain is destroyed, so kFakeXrMaxChains limits the total
    // made while the library stays loaded, not the number alive at once.
    if (st.swapchains >= kFakeXrMaxChains) return XR_ERROR_LIMIT_REACHED;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The requested format goes straight in as the internal format, which works because
    // swapchain_formats offers GL's own enum values.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(info->format), static_cast<GLsizei>(info->width),
                 static_cast<GLsizei>(info->height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The slot is filled at the old count, and the increment below then yields the handle: the
    // first chain uses chain[0] and gets handle 1, so lookups subtract 1.
    FakeXrChain& c = st.chain[st.swapchains];
    c.texture = tex;
    c.width = info->width;
    c.height = info->height;
    *chain = handle<XrSwapchain>(++st.swapchains);
    return XR_SUCCESS;
}
XrResult XRAPI_CALL destroy_swapchain(XrSwapchain) {
    // Only the count changes; the slot keeps its record and isn't used again.
    ++st.swapchains_destroyed;
    return XR_SUCCESS;
}
XrResult XRAPI_CALL swapchain_images(XrSwapchain chain, uint32_t capacity, uint32_t* count,
                                     XrSwapchainImageBaseHeader* images) {
    *count = 1;
    // With capacity 0 images may be null, so it is touched only when there is room for the one
    // entry.
    if (capacity >= 1)
        reinterpret_cast<XrSwapchainImageOpenGLKHR*>(images)->image = st.chain[value(chain) - 1].texture;
    return XR_SUCCESS;
}
// Each chain has a single texture, so the index is always 0 and acquiring, waiting and releasing
// need no bookkeeping.
XrResult XRAPI_CALL acquire_image(XrSwapchain, const XrSwapchainImageAcquireInfo*, uint32_t* index) {
    *index = 0;
    return XR_SUCCESS;
}
XrResult XRAPI_CALL wait_image(XrSwapchain, const XrSwapchainImageWaitInfo*) { return XR_SUCCESS; }
XrResult XRAPI_CALL release_image(XrSwapchain, const XrSwapchainImageReleaseInfo*) { return XR_SUCCESS; }
XrResult XRAPI_CALL wait_frame(XrSession, const XrFrameWaitInfo*, XrFrameState* fs) {
    // Returns at once rather than sleeping, and moves time on by one 90 Hz period. The first
    // frame's display time is 1000000 + 11111111 = 12111111.
    clock_time += 11111111;
    fs->predictedDisplayTime = clock_time;
    fs->predictedDisplayPeriod = 11111111;
    fs->shouldRender = XR_TRUE;
    return XR_SUCCESS;
}
XrResult XRAPI_CALL begin_frame(XrSession, const XrFrameBeginInfo*) { return XR_SUCCESS; }
XrResult XRAPI_CALL locate_views(XrSession, const XrViewLocateInfo*, XrViewState* vs, uint32_t capacity,
                                 uint32_t* count, XrView* views) {
    *count = 2;
    vs->viewStateFlags = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                         XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT;
    for (uint32_t i = 0; i < capacity && i < 2; ++i) {
        // A turn about the vertical axis as a quaternion, hence the half angle: a yaw of 30
        // degrees gives y = sin 15° = 0.259 and w = cos 15° = 0.966.
        views[i].pose.orientation = {0, std::sin(st.head_yaw / 2), 0, std::cos(st.head_yaw / 2)};
        // View 0 is the left eye: a head at x = 0.2 puts the eyes at 0.168 and 0.232.
        views[i].pose.position = {st.head[0] + (i ? 0.032f : -0.032f), st.head[1], st.head[2]};
        views[i].fov = {-0.785f, 0.785f, 0.785f, -0.785f};
    }
    return XR_SUCCESS;
}
XrResult XRAPI_CALL end_frame(XrSession, const XrFrameEndInfo* info) {
    ++st.frames;
    // The true count is kept even though only the first two layers are recorded. With one layer
    // submitted, layer[1] still holds an earlier frame's record, so read the records together with
    // this count.
    st.layer_count = info->layerCount;
    for (uint32_t i = 0; i < info->layerCount && i < 2; ++i) {
        FakeXrLayer& l = st.layer[i];
        // Cleared first, so that a field the new layer's type doesn't set can't show the previous
        // frame's value.
        l = FakeXrLayer{};
        l.type = info->layers[i]->type;
        if (l.type == XR_TYPE_COMPOSITION_LAYER_QUAD) {
            const auto* q = reinterpret_cast<const XrCompositionLayerQuad*>(info->layers[i]);
            l.eye_visibility = q->eyeVisibility;
            l.z = q->pose.position.z;
            l.width = q->size.width;
            l.height = q->size.height;
            // The swapchain handle is resolved to its GL texture here, so the test can read back
            // the pixels without knowing about handles.
            l.texture = st.chain[value(q->subImage.swapchain) - 1].texture;
        } else if (l.type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
            const auto* p = reinterpret_cast<const XrCompositionLayerProjection*>(info->layers[i]);
            // Only the first view is recorded; a projection layer without views gives texture 0
            // and x 0 instead of reading views[0].
            l.texture = p->viewCount ? st.chain[value(p->views[0].subImage.swapchain) - 1].texture : 0;
            l.x = p->viewCount ? p->views[0].pose.position.x : 0;
        }
    }
    return XR_SUCCESS;
}

// Paths and actions.
XrResult XRAPI_CALL string_to_path(XrInstance, const char* text, XrPath* path) {
    // A known text gives back its old number, so equal paths can be compared as integers. The
    // search starts at 1 to pass over the null slot.
    for (size_t i = 1; i < paths.size(); ++i)
        if (paths[i] == text) {
            *path = i;
            return XR_SUCCESS;
        }
    paths.emplace_back(text);
    *path = paths.size() - 1;
    return XR_SUCCESS;
}
XrResult XRAPI_CALL create_action_set(XrInstance, const XrActionSetCreateInfo*, XrActionSet* set) {
    *set = handle<XrActionSet>(1);
    return XR_SUCCESS;
}
XrResult XRAPI_CALL destroy_action_set(XrActionSet) { return XR_SUCCESS; }
XrResult XRAPI_CALL create_action(XrActionSet, const XrActionCreateInfo* info, XrAction* action) {
    // The name is stored before the handle is taken from the size, so the first action gets 1.
    action_names.emplace_back(info->actionName);
    *action = handle<XrAction>(action_names.size());
    return XR_SUCCESS;
}
XrResult XRAPI_CALL suggest_bindings(XrInstance, const XrInteractionProfileSuggestedBinding* s) {
    // Only the profile's own path is checked, against the paths string_to_path has handed out; the
    // bindings are counted, not examined.
    if (s->interactionProfile >= paths.size()) return XR_ERROR_PATH_INVALID;
    if (paths[s->interactionProfile] == "/interaction_profiles/oculus/touch_controller")
        st.touch_bindings = s->countSuggestedBindings;
    ++st.profiles;
    return XR_SUCCESS;
}
XrResult XRAPI_CALL attach_sets(XrSession, const XrSessionActionSetsAttachInfo* info) {
    // Overwritten by each call, not added up, unlike profiles and syncs.
    st.attached = info->countActionSets;
    return XR_SUCCESS;
}
XrResult XRAPI_CALL sync_actions(XrSession, const XrActionsSyncInfo*) {
    // Nothing is latched: the state queries read the test's values directly, so a value set after
    // a sync shows in the next query.
    ++st.syncs;
    return XR_SUCCESS;
}
// The hand of a query: 0 left, 1 right.
int hand_of(XrPath p) { return p < paths.size() && paths[p] == "/user/hand/right" ? 1 : 0; }
// For the null handle, 0 - 1 wraps round to the largest unsigned value, fails the bound check and
// gives an empty name.
std::string name_of(XrAction a) { return value(a) - 1 < action_names.size() ? action_names[value(a) - 1] : ""; }

XrResult XRAPI_CALL state_float(XrSession, const XrActionStateGetInfo* get, XrActionStateFloat* out) {
    const int h = hand_of(get->subactionPath);
    const std::string n = name_of(get->action);
    out->isActive = XR_TRUE;
    // Actions are recognised by the name they were created with, so renaming one in the back end
    // makes it read 0 here.
    out->currentState = n == "trigger" ? st.trigger[h] : n == "squeeze" ? st.squeeze[h] : 0.0f;
    return XR_SUCCESS;
}
XrResult XRAPI_CALL state_vector(XrSession, const XrActionStateGetInfo* get, XrActionStateVector2f* out) {
    const int h = hand_of(get->subactionPath);
    out->isActive = XR_TRUE;
    // The action itself isn't looked at: every vector query returns the hand's stick. Values pass
    // through unclamped, so a test can set 1.5 and check the back end's own clamping.
    out->currentState = {st.stick[h][0], st.stick[h][1]};
    return XR_SUCCESS;
}
XrResult XRAPI_CALL state_boolean(XrSession, const XrActionStateGetInfo* get, XrActionStateBoolean* out) {
    const int h = hand_of(get->subactionPath);
    const std::string n = name_of(get->action);
    // Any name other than the first three falls to bit 3, the stick click.
    const int bit = n == "primary" ? 0 : n == "secondary" ? 1 : n == "menu" ? 2 : 3;
    // A controller without a menu button (the right one here) reports it
    // inactive.
    out->isActive = bit == 2 && h == 1 ? XR_FALSE : XR_TRUE;
    // The bit is reported even when the action is inactive: with buttons[1] = 0b0110 the right
    // hand's menu reads pressed but inactive, and it is the back end that must ignore it.
    out->currentState = (st.buttons[h] >> bit) & 1 ? XR_TRUE : XR_FALSE;
    return XR_SUCCESS;
}
// The handle itself carries hand and pose, so no table is needed: the right hand's aim space is
// 200 + 2 + 1 = 203.
XrResult XRAPI_CALL create_action_space(XrSession, const XrActionSpaceCreateInfo* info, XrSpace* space) {
    // 200 + hand * 2 + (aim ? 1 : 0)
    *space = handle<XrSpace>(200 + 2 * hand_of(info->subactionPath) + (name_of(info->action) == "aim" ? 1 : 0));
    return XR_SUCCESS;
}
XrResult XRAPI_CALL locate_space(XrSpace space, XrSpace, XrTime, XrSpaceLocation* loc) {
    const uint64_t v = value(space);
    if (v < 200) return XR_ERROR_HANDLE_INVALID;
    // Undoes the sum in create_action_space: 203 leaves 3, so h = 1 and aim = 1, which gives the
    // position (0.2, 1.1, -0.3). The base space and the time have no influence.
    const int h = int(v - 200) / 2, aim = int(v - 200) % 2;
    loc->locationFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
                         XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
    loc->pose.orientation = {0, 0, 0, 2};  // not normalised: the back end normalises
    loc->pose.position = {h ? 0.2f : -0.2f, 1.0f + 0.1f * aim, -0.3f};
    return XR_SUCCESS;
}

struct Entry {
    const char* name;
    PFN_xrVoidFunction fn;
};
// The cast drops the signature, so the compiler can't catch a function whose parameters differ
// from the API's; each must match its xr prototype exactly.
#define FN(name, f) {name, reinterpret_cast<PFN_xrVoidFunction>(f)}
// The names the application can reach. A back end that starts using another OpenXR call needs its
// function added here, or get_proc refuses it.
const Entry kEntries[] = {
    FN("xrEnumerateInstanceExtensionProperties", enumerate_extensions),
    FN("xrCreateInstance", create_instance),
    FN("xrDestroyInstance", destroy_instance),
    FN("xrGetInstanceProperties", instance_properties),
    FN("xrGetSystem", get_system),
    FN("xrGetOpenGLGraphicsRequirementsKHR", gl_requirements),
    FN("xrCreateSession", create_session),
    FN("xrDestroySession", destroy_session),
    FN("xrBeginSession", begin_session),
    FN("xrEndSession", end_session),
    FN("xrPollEvent", poll_event),
    FN("xrCreateReferenceSpace", create_reference_space),
    FN("xrDestroySpace", destroy_space),
    FN("xrEnumerateViewConfigurationViews", view_configuration_views),
    FN("xrEnumerateSwapchainFormats", swapchain_formats),
    FN("xrCreateSwapchain", create_swapchain),
    FN("xrDestroySwapchain", destroy_swapchain),
    FN("xrEnumerateSwapchainImages", swapchain_images),
    FN("xrAcquireSwapchainImage", acquire_image),
    FN("xrWaitSwapchainImage", wait_image),
    FN("xrReleaseSwapchainImage", release_image),
    FN("xrWaitFrame", wait_frame),
    FN("xrBeginFrame", begin_frame),
    FN("xrLocateViews", locate_views),
    FN("xrEndFrame", end_frame),
    FN("xrStringToPath", string_to_path),
    FN("xrCreateActionSet", create_action_set),
    FN("xrDestroyActionSet", destroy_action_set),
    FN("xrCreateAction", create_action),
    FN("xrSuggestInteractionProfileBindings", suggest_bindings),
    FN("xrAttachSessionActionSets", attach_sets),
    FN("xrSyncActions", sync_actions),
    FN("xrGetActionStateFloat", state_float),
    FN("xrGetActionStateVector2f", state_vector),
    FN("xrGetActionStateBoolean", state_boolean),
    FN("xrCreateActionSpace", create_action_space),
    FN("xrLocateSpace", locate_space),
};
#undef FN

XrResult XRAPI_CALL get_proc(XrInstance, const char* name, PFN_xrVoidFunction* fn) {
    for (const Entry& e : kEntries)
        if (std::strcmp(e.name, name) == 0) {
            *fn = e.fn;
            return XR_SUCCESS;
        }
    // Answered apart from the table, which is defined before get_proc and so can't name it.
    if (std::strcmp(name, "xrGetInstanceProcAddr") == 0) {
        *fn = reinterpret_cast<PFN_xrVoidFunction>(get_proc);
        return XR_SUCCESS;
    }
    *fn = nullptr;
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

// The loader looks this function up by name in the library, so it needs C linkage and default
// visibility. Both records' types are checked before anything is written to the request.
extern "C" __attribute__((visibility("default"))) XrResult
xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* info, XrNegotiateRuntimeRequest* request) {
    if (!info || !request || info->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
        request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST)
        return XR_ERROR_INITIALIZATION_FAILED;
    request->runtimeInterfaceVersion = 1;
    request->runtimeApiVersion = XR_CURRENT_API_VERSION;
    // The loader reaches all the other functions through this one pointer, so they can stay in the
    // unnamed namespace.
    request->getInstanceProcAddr = get_proc;
    return XR_SUCCESS;
}

// Exported with C linkage so that the test can find it with dlsym. It must be asked of the copy
// the loader has loaded, and the pointer holds only while that copy stays loaded.
extern "C" __attribute__((visibility("default"))) FakeXrState* fake_xr_state() { return &st; }
