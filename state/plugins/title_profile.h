// The trusted netplay profile a title build may register: what a netplay
// session of the title may do (rollback, save states, display variants),
// which settings package or loading plan it accepts, and an optional digest
// mixed into the rollback digests. One profile per process.
#pragma once

#include <cstdint>

struct TitleNetplayProfile {
    const char* id;                   // required
    const char* name;                 // required, shorter than 64 characters
    int32_t rollback_allowed;
    int32_t savestates_allowed;
    int32_t fingerprint_flag;
    int32_t variants;                 // bits 0..2: standard, 16:9, 21:9
    const char* variant_label;        // optional, non-empty when set
    uint32_t (*digest_callback)();    // optional
    int32_t loading_plan_only;
    const char* settings_package;     // with settings_feature, or neither
    const char* settings_feature;
    const char* settings_extra;       // with settings_extra_value, or neither
    const char* settings_extra_value;
    const char* loading_package;      // all three or none
    const char* loading_feature;
    const char* loading_plugin;
};

bool title_profile_register(const TitleNetplayProfile* profile);
const TitleNetplayProfile* title_profile();
const char* title_profile_name_or(const char* fallback);
bool title_profile_rollback_allowed();
bool title_profile_savestates_allowed();
void title_profile_set_active(bool flag);
bool title_profile_active();
bool title_profile_select_variant(uint32_t v);
uint32_t title_profile_variant();
bool title_profile_digest_flag();
uint32_t title_profile_digest_callback();
bool title_profile_has_loading_plan();
bool title_profile_accepts_loading(int option);
bool title_profile_loading_feature_is(const char* package_id, const char* feature_id);
void title_profile_set_loading_option(bool flag);
bool title_profile_loading_option();
bool title_profile_parse_digest(const char* text);
uint32_t title_profile_session_hash(uint32_t seed);
// The profile's fingerprint that host and guests compare: 64 lower-case hex
// digits and a NUL in `out` (65 bytes). Without a profile it is the digest
// text itself (empty or 64 digits).
bool title_profile_fingerprint(const char* digest_text, char* out);
// Forgets the registered profile (tests; the mod runtime's reset).
void title_profile_clear();
