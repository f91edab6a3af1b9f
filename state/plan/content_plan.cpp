// The save-state content identity of a session: empty when its states are
// shared with play without mods, else 64 hexadecimal digits naming the
// content (an isolating package plan and the mod immediate groups' values).
#include "config/shared/checksum.h"
#include "config/sites/patch_site_lists.h"
#include "mods/startup/session.h"
#include "state/plan/session_plan.h"

using namespace KestrelixV4;

namespace {

bool fail(std::string* error, const char* text) {
    if (error != nullptr) *error = text;
    return false;
}

bool lowercase_digest_text(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool selection_has_enabled_feature(const ModPackageManager& manager) {
    for (const auto& [id, versions] : manager.catalog)
        if (const ModPackage* p = find_package(manager, id))
            if (package_any_feature_enabled(*p)) return true;
    return false;
}

}  // namespace

bool commit_savestate_content_plan(std::string& identity, std::string* error) {
    identity.clear();
    if (error != nullptr) error->clear();
    const SessionPlan& s = init_mod_session_state();
    if (!s.mods_on) {
        if (!s.manager.mods_root.empty()) return fail(error, "Save-state mod catalog is unavailable");
    } else {
        // The content check commits a plan only when some feature is on: a
        // selection with nothing on plays the disc as it is.
        if (!s.committed && selection_has_enabled_feature(s.manager))
            return fail(error, "Save-state content plan has not been committed");
        bool isolated = false;
        for (const PlanPackage& entry : s.plan.order) {
            const ModPackage* p = plan_package(s.manager, entry);
            isolated = isolated || (p != nullptr && p->save_compatibility == "isolated");
        }
        if (isolated) {
            if (!s.plan.ok || !lowercase_digest_text(s.plan.plan_fingerprint) ||
                !mod_plan_check_resources(s.plan, nullptr))
                return fail(error, "Isolated save states require a verified content plan");
            identity = s.plan.plan_fingerprint;
        }
    }
    // The mod immediate groups are compiled into the game's behaviour: their
    // values are part of the content whenever the title has sites for them.
    if (mod_immediate_site_count() != 0) {
        std::string text = "kestrelix save-state content v1\n" + identity + "\n";
        for (uint32_t group = 0; group < kModImmediateGroups; ++group)
            text += std::to_string(mod_immediate_value(group)) + ",";
        uint8_t digest[32];
        sha256_oneshot(text.data(), text.size(), digest);
        identity = lowercase_hex(digest, sizeof digest);
    }
    return true;
}
