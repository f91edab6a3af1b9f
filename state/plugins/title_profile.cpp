/*
 * Keeps the process's one registered profile together with what the session has chosen for it:
 * display variant, active flag, loading option and digest. Registration checks the profile and
 * picks a starting variant; the small queries then answer from that shared state and have a fixed
 * answer for when no profile is registered. The session hash and the fingerprint fold the profile
 * and those choices into values that peers can compare, so the choices have to be set before
 * either is taken.
 */
#include "state/plugins/title_profile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "config/shared/checksum.h"

namespace {

// profile is borrowed, so the registered object must outlive its use here. digest has room for 64
// hex digits and the NUL.
struct ProfileState {
    const TitleNetplayProfile* profile = nullptr;
    uint32_t variant = 0;
    bool active = false;
    bool loading_option = false;
    char digest[65] = {};
} ps;

bool set(const char* s) { return s != nullptr; }
bool filled(const char* s) { return s != nullptr && s[0] != 0; }

// For the variant label and the settings fields, null means left out and an empty string is
// refused, so later code can tell whether they are used by testing for null.
bool profile_valid(const TitleNetplayProfile* p) {
    if (p == nullptr || !filled(p->id) || !filled(p->name) || std::strlen(p->name) >= 64) return false;
    if (p->variants < 0 || p->variants > 7) return false;
    if (set(p->variant_label) && p->variant_label[0] == 0) return false;
    if (set(p->settings_package) != set(p->settings_feature)) return false;
    if (set(p->settings_package) && (!filled(p->settings_package) || !filled(p->settings_feature))) return false;
    if (set(p->settings_extra) != set(p->settings_extra_value)) return false;
    if (set(p->settings_extra) &&
        (!filled(p->settings_extra) || !filled(p->settings_extra_value) || !set(p->variant_label) ||
         !set(p->settings_package)))
        return false;
    // Each set() adds 0 or 1, so only the sums 0 and 3, none or all of the fields, pass.
    const int loading = set(p->loading_package) + set(p->loading_feature) + set(p->loading_plugin);
    if (loading != 0 && loading != 3) return false;
    if (loading == 3 && set(p->settings_package)) return false;
    return true;
}

uint32_t fnv_step(uint32_t h, uint32_t word) { return (h ^ word) * 16777619u; }

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool title_profile_register(const TitleNetplayProfile* p) {
    if (!profile_valid(p)) return false;
    // Registering the same pointer again succeeds and keeps the chosen variant; a different
    // profile is refused until title_profile_clear.
    if (ps.profile != nullptr) return ps.profile == p;
    ps.profile = p;
    const int v = p->variants;
    // Starts with the lowest allowed variant: variants 6 has bits 1 and 2 and gives 1, 4 gives 2,
    // and 0 gives 0.
    ps.variant = (v == 0 || (v & 1) != 0) ? 0 : (v & 2) != 0 ? 1 : 2;
    return true;
}

const TitleNetplayProfile* title_profile() { return ps.profile; }
const char* title_profile_name_or(const char* fallback) { return ps.profile != nullptr ? ps.profile->name : fallback; }
bool title_profile_rollback_allowed() { return ps.profile == nullptr || ps.profile->rollback_allowed != 0; }
bool title_profile_savestates_allowed() { return !(ps.active && ps.profile->savestates_allowed == 0); }
void title_profile_set_active(bool flag) { ps.active = ps.profile != nullptr && flag; }
bool title_profile_active() { return ps.active; }

bool title_profile_select_variant(uint32_t v) {
    if (ps.profile == nullptr || v >= 3) return false;
    // No variant bits count as variant 0 only. With variants 5, v = 1 tests 5 & 2 and is refused,
    // while v = 2 passes.
    const int allowed = ps.profile->variants == 0 ? 1 : ps.profile->variants;
    if ((allowed & (1 << v)) == 0) return false;
    ps.variant = v;
    return true;
}
uint32_t title_profile_variant() { return ps.variant; }

bool title_profile_digest_flag() { return ps.active && ps.profile->digest_callback != nullptr; }
uint32_t title_profile_digest_callback() { return title_profile_digest_flag() ? ps.profile->digest_callback() : 0; }

bool title_profile_has_loading_plan() { return ps.profile != nullptr && ps.profile->loading_plan_only != 0; }
bool title_profile_accepts_loading(int option) {
    return ps.profile == nullptr || option == 1 || ps.profile->loading_plan_only == 0;
}
bool title_profile_loading_feature_is(const char* package_id, const char* feature_id) {
    const TitleNetplayProfile* p = ps.profile;
    return p != nullptr && p->loading_package != nullptr && package_id != nullptr && feature_id != nullptr &&
           std::strcmp(p->loading_package, package_id) == 0 && std::strcmp(p->loading_feature, feature_id) == 0;
}
void title_profile_set_loading_option(bool flag) { ps.loading_option = flag; }
bool title_profile_loading_option() { return ps.loading_option; }

bool title_profile_parse_digest(const char* text) {
    if (text == nullptr || text[0] == 0) {
        ps.digest[0] = 0;
        return true;
    }
    if (std::strlen(text) != 64) return false;
    for (int i = 0; i < 64; i++)
        if (!hex_digit(text[i])) return false;
    if (ps.profile == nullptr || (ps.profile->settings_package == nullptr && ps.profile->loading_plugin == nullptr))
        return false;
    // Stored only after all checks, so a refused text leaves the old digest in place. Capitals are
    // folded so that peers hash the same bytes.
    for (int i = 0; i < 64; i++) ps.digest[i] = (text[i] >= 'A' && text[i] <= 'F') ? char(text[i] - 'A' + 'a') : text[i];
    ps.digest[64] = 0;
    return true;
}

uint32_t title_profile_session_hash(uint32_t seed) {
    if (ps.profile == nullptr) return seed;
    uint32_t h = 2166136261u;
    for (const char* c = ps.profile->name; *c != 0; ++c) h = fnv_step(h, static_cast<uint8_t>(*c));
    if (ps.profile->variants != 0) h = fnv_step(h, ps.variant);
    if (ps.profile->loading_plugin != nullptr) h = fnv_step(h, ps.loading_option ? 1u : 0u);
    return seed ^ h;
}

bool title_profile_fingerprint(const char* digest_text, char* out) {
    const char* text = digest_text != nullptr ? digest_text : "";
    const size_t n = std::strlen(text);
    if (out == nullptr || (n != 0 && n != 64)) return false;
    char folded[65] = {};
    for (size_t i = 0; i < n; i++) {
        if (!hex_digit(text[i])) return false;
        folded[i] = (text[i] >= 'A' && text[i] <= 'F') ? char(text[i] - 'A' + 'a') : text[i];
    }
    const TitleNetplayProfile* p = ps.profile;
    if (p == nullptr) {
        std::memcpy(out, folded, 65);
        return true;
    }
    Sha256Context ctx;
    sha256_init(&ctx);
    auto text_nul = [&](const char* t) {
        if (t == nullptr) t = "";
        // The NUL goes into the hash as a separator: without it ab, c and a, bc would give the
        // same bytes. Null hashes like an empty string.
        sha256_update(&ctx, t, std::strlen(t) + 1);
    };
    static const char kLabel[] = "kestrelix trusted-profile fp-1";   // 30 characters and the NUL
    static_assert(sizeof kLabel == 31, "the label is fixed on every peer");
    sha256_update(&ctx, kLabel, sizeof kLabel);
    text_nul(folded);
    text_nul(p->id);
    text_nul(p->name);
    const uint8_t variants = static_cast<uint8_t>(p->variants);
    // The yes/no fields are reduced to 0 or 1, so a profile that says 2 hashes like one that says
    // 1.
    const uint8_t flags[6] = {variants, static_cast<uint8_t>(variants != 0 ? ps.variant : 0),
                              uint8_t(p->rollback_allowed != 0), uint8_t(p->savestates_allowed != 0),
                              uint8_t(p->fingerprint_flag != 0), uint8_t(p->loading_plan_only != 0)};
    sha256_update(&ctx, flags, sizeof flags);
    text_nul(ps.variant != 0 ? p->variant_label : nullptr);
    if (p->settings_package != nullptr) {
        text_nul(p->settings_package);
        text_nul(p->settings_feature);
        text_nul(ps.digest);
        text_nul(p->variant_label);
        text_nul(p->settings_extra);
        text_nul(p->settings_extra_value);
    }
    if (p->loading_plugin != nullptr) {
        const uint8_t option = ps.loading_option ? 1 : 0;
        sha256_update(&ctx, &option, 1);
        text_nul(p->loading_package);
        text_nul(p->loading_feature);
        text_nul(p->loading_plugin);
        text_nul(ps.digest);
    }
    uint8_t hash[32];
    sha256_final(&ctx, hash);
    // Each call writes two digits and a NUL that the next one overwrites; the last NUL lands in
    // out[64].
    for (int i = 0; i < 32; i++) std::snprintf(out + 2 * i, 3, "%02x", hash[i]);
    return true;
}

void title_profile_clear() { ps = ProfileState{}; }
