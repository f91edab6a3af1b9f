// The selected-content check: disc fingerprint (cached per path), media
// preparation, resolution for this disc, then the derived-disc steps and
// the commit. A game without an active mod selection passes at once.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cdrom/boot/boot_check.h"
#include "cdrom/boot/disc_probe.h"
#include "mods/content/content.h"
#include "mods/content/disc_layout.h"
#include "cdrom/image/reader/disc_image.h"
#include "core/hooks/event_count.h"
#include "mods/startup/launch_timing.h"
#include "mods/startup/session.h"


using namespace KestrelixV4;

namespace fs = std::filesystem;

namespace {

thread_local const ContentProgress* progress_slot = nullptr;

// The disc last fingerprinted and its fingerprint.
std::string cached_disc_path;

// A selection is active when mods are on and some installed package has a
// feature on (requirements included); without one a disc passes as it is,
// with no fingerprint taken and nothing saved.
bool mod_selection_active(const SessionPlan& s) {
    if (!s.mods_on) return false;
    SelectionMap effective;
    check_mod_selection(s.manager, effective);
    for (const auto& [id, versions] : s.manager.catalog) {
        const ModSelection& entry = selection_of(effective, id);
        if (const ModPackage* p = s.manager.catalog_lookup(id, entry))
            for (const ModFeature& f : p->features)
                if (selection_feature_enabled(*p, entry, f.id)) return true;
    }
    return false;
}

// Whether the session's game id came from a disc (not from game.toml).
bool id_from_disc = false;

// A title's game.toml names its game; a player's own disc (no game.toml
// id) is known by the serial its boot file carries and by its boot
// executable's SHA-256, so the packages and texture packs that target
// either apply to it, and its patches go in where that executable starts.
// The disc the player picks last decides.
void take_disc_identity(SessionPlan& s, const std::string& disc_path) {
    if (disc_path.empty() || (!s.game_id.empty() && !id_from_disc)) return;
    // Only a disc that opens is read here: its image and track files are
    // regular files (a FIFO would hold the reads below), and one that does
    // not open is refused with its reason when the game opens it.
    DiscImage* opened = disc_open(disc_path.c_str());
    if (opened == nullptr) return;
    disc_close(opened);
    const DiscInspection d = disc_inspect(disc_path, "", 0, false, false, nullptr);
    std::string name;
    const std::vector<uint8_t> exe = read_disc_boot_exe(disc_path, &name);
    s.game_id = d.game_id;
    s.image_fingerprint = exe.empty() ? std::string() : ModPackageManager::sha256_hex(exe);
    uint32_t entry = 0;
    if (exe.size() > 2048 && std::memcmp(exe.data(), "PS-X EXE", 8) == 0) std::memcpy(&entry, exe.data() + 0x10, 4);
    s.plan_address = entry & 0x1FFFFFFFu;
    id_from_disc = true;
}

}  // namespace

bool report_content_progress(const std::string& message, std::string* error, float fraction) {
    if (!progress_slot || !*progress_slot) return true;
    const bool go_on = (*progress_slot)(fraction, message);
    if (!go_on && error) *error = "Preparation canceled.";
    return go_on;
}

bool compute_startup_disc_hash(const std::string& disc_path, std::string& fingerprint, std::string* error) {
    LaunchTimingScope scope(kStageDiscHash);
    if (!disc_path.empty()) machine_count_event("startup.disc_hash", 1);
    const bool ok = fingerprint_disc_image(disc_path, fingerprint, error);
    if (ok) scope.set_ok();
    return ok;
}

std::string content_imports_folder() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME")) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME")) {
        base = (fs::path(home) / ".cache").string();
    }
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (!base.empty()) break;
        if (const char* value = std::getenv(name)) base = value;
    }
    if (base.empty()) base = "/tmp";
    return (fs::path(base) / "kestrelix/imports").string();
}

bool prepare_selected_disc_media(const std::string& disc_path, std::string& error, bool hash_first) {
    LaunchTimingScope scope(kStagePrepareResources);
    SessionPlan& s = init_mod_session_state();
    if (!mod_selection_active(s)) {
        scope.set_ok();
        return true;
    }
    if (hash_first && !disc_path.empty() && (disc_path != cached_disc_path || s.disc_fingerprint.empty())) {
        std::string fingerprint;
        if (!compute_startup_disc_hash(disc_path, fingerprint, &s.last_error)) {
            error = s.last_error;
            return false;
        }
        cached_disc_path = disc_path;
        s.disc_fingerprint = fingerprint;
        s.disc_image_path = disc_path;
    }
    MediaPreparationProgress progress;
    if (progress_slot && *progress_slot) progress = *progress_slot;
    if (!prepare_mod_media(s.manager, s.game_id, disc_path, content_imports_folder(), &s.last_error, false, progress)) {
        error = s.last_error;
        return false;
    }
    scope.set_ok();
    return true;
}

bool check_selected_content(const std::string& disc_path, std::string& error, bool local_launch) {
    LaunchTimingScope scope(kStageCommit);
    SessionPlan& s = init_mod_session_state();
    if (!verify_disc_layout(disc_path, accepted_disc_images(), &error, accepted_disc_tocs())) return false;
    take_disc_identity(s, disc_path);
    if (!mod_selection_active(s)) {
        scope.set_ok();
        return true;
    }
    if (!report_content_progress("Checking selected content", &error, -1.0f)) return false;
    if (!local_launch || fs::path(disc_path) != fs::path(cached_disc_path)) {
        std::string fingerprint, ignored;
        if (!compute_startup_disc_hash(disc_path, fingerprint, &ignored)) fingerprint.clear();
        cached_disc_path = disc_path;
        s.disc_fingerprint = fingerprint;
        s.disc_image_path = disc_path;
    }
    if (!prepare_selected_disc_media(disc_path, error, true)) return false;
    ModPlan plan;
    {
        LaunchTimingScope resolve_scope(kStageResolve);
        plan = s.manager.resolve(s.game_id, s.image_fingerprint, s.disc_fingerprint, false);
        if (plan.ok) resolve_scope.set_ok();
    }
    const bool ok = prepare_derived_disc(plan, local_launch, !local_launch, &error);
    if (ok) scope.set_ok();
    return ok;
}

bool check_selected_content_with_progress(const std::string& disc_path, std::string& error,
                                          const ContentProgress& progress) {
    const ContentProgress* saved = progress_slot;
    progress_slot = &progress;
    const bool ok = check_selected_content(disc_path, error, true);
    progress_slot = saved;
    return ok;
}

// The host session's entry: mode 1 is a launch on this machine.
bool check_selected_content(const std::string& disc_path, std::string& error, int mode) {
    return check_selected_content(disc_path, error, mode == 1);
}
