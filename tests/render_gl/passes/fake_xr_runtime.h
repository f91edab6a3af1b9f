// What the test OpenXR runtime (fake_xr_runtime.cpp) records, and the
// controller values the test sets in it.
#pragma once

#include <cstdint>

constexpr int kFakeXrMaxChains = 16;

struct FakeXrChain {
    uint32_t texture, width, height;
};

struct FakeXrLayer {
    int type;  // XrStructureType of the layer
    int eye_visibility;
    float z, width, height;
    float x;  // a projection layer's first view: where the runtime located it
    uint32_t texture;  // the first view's (or the quad's) swapchain texture
};

struct FakeXrState {
    int instances, instances_destroyed, sessions_begun, sessions_destroyed;
    bool binding_ok;
    int swapchains, swapchains_destroyed;
    FakeXrChain chain[kFakeXrMaxChains];
    int profiles;
    uint32_t touch_bindings, attached;
    int syncs, frames;
    uint32_t layer_count;
    FakeXrLayer layer[2];
    // Controller values the runtime reports: [0] left hand, [1] right.
    float trigger[2], squeeze[2], stick[2][2];
    uint32_t buttons[2];  // bit 0 primary, 1 secondary, 2 menu, 3 stick click
    // Where the head is: the midpoint of the eyes (metres) and its turn
    // about the vertical axis (radians); the eyes sit 32 mm to either side.
    float head[3], head_yaw;
};
