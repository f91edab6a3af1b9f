// Least behaviour of the mod services for the host: no feature is registered.
#include "host/neighbours.h"

// No feature exists: none admits netplay or applies live, and a change to
// one is refused.
bool mod_feature_netplay_allowed(const char*, const char*) { return false; }
bool mod_feature_applies_live(const char*, const char*) { return false; }
bool mod_feature_set(const char*, const char*, const char*, const char*) { return false; }
void mod_feature_apply_live(const char*, const char*) {}
bool mod_feature_toggle(const char*, const char*, bool) { return false; }
void save_mod_feature_state() {}

// The built-in features as they stand without the mod services: only the
// internal-resolution group is on, with no option set, so the game's own
// video settings pass through; no title asks for a resolution, and no
// option ever changes, so the live hooks are kept but never called.
#include <cstring>

#include "host/frame/enhancements.h"

void copy_feature_snapshot(BuiltinFeatureSnapshot* out) {
    std::memset(out, 0, sizeof *out);
    out->crt = {0, -1, -1, -1};
    out->image = {0, -1, -1, -1, -1};
    out->rewind = {0, -1, -1};
    out->resolution = {1, 0, 0, 0, 0};
    out->post.enabled = 0;
    out->post.antialiasing = out->post.bloom = out->post.bloom_strength = out->post.shader = -1;
}
int32_t title_internal_resolution() { return 0; }
namespace {
void (*enhancement_hook)() = nullptr;
bool (*resolution_hook)() = nullptr;
}  // namespace
void set_enhancement_apply_hook(void (*hook)()) { enhancement_hook = hook; }
void set_resolution_apply_hook(bool (*hook)()) { resolution_hook = hook; }
