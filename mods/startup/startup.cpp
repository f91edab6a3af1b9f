// Mod start-up: before the launcher opens, forget what an earlier session
// left, load the catalog and the player's selection, move legacy settings
// into feature state, report problems on the console, give texture-pack
// features a default folder and fingerprint the configured game image.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "cdrom/image/reader/disc_image.h"
#include "config/shared/file_kind.h"
#include "config/shared/checksum.h"
#include "host/neighbours.h"
#include "modhost/registry/feature_registry.h"
#include "mods/startup/session.h"
#include "state/plugins/title_profile.h"

namespace KestrelixV4 {

namespace fs = std::filesystem;

namespace {

// Wipes the process-wide session plan, rebuilds it from the mods root, and keeps the callbacks and
// switches the host hands over. apply_startup_mod_selection drives the work: it resets the shared
// plan, loads the catalog and then the saved selection, and only then migrates settings, prepares
// texture folders and hashes the game image. Failing to load the catalog or the selection ends the
// start with false; later problems are printed or dropped and the mods still go on. The setters
// and getters share one HostHooks object, while the plan comes from init_mod_session_state.
struct HostHooks {
    DiscKeepaliveHook keepalive = nullptr;
    bool profile_filter = false;
    uint8_t netplay_mods = 0;
    CurrentDiscPathFn disc_path = nullptr;
    CurrentDiscIndexFn disc_index = nullptr;
    void (*frame_callback)(void*) = nullptr;
    void* frame_owner = nullptr;
};
// Plain values without a lock; each getter returns what its setter stored last. A new start clears
// only the frame and disc callbacks, so the keep-alive hook, profile filter and netplay value
// carry over from one start to the next.
HostHooks hooks;

// The string is allocated once and not freed, so code that runs during static destruction can
// still read it.
std::string& content_error() {
    static std::string* text = new std::string();  // lives until exit
    return *text;
}

// Only text is lowered before the comparison, so tail must be given in lower case: "GAME.CHD"
// matches ".chd", but nothing would match ".CHD". The length test comes first because text.size()
// - n would wrap for a shorter text.
bool ends_with_ci(const std::string& text, const char* tail) {
    const size_t n = std::char_traits<char>::length(tail);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != tail[i]) return false;
    return true;
}

// Works per plugin: a failure is printed and the loop goes on with the next one, so one bad
// package does not stop the others or the start.
void prepare_texture_pack_defaults(ModPackageManager& manager, const std::string& game_id) {
    const std::string folder = texture_pack_folder_name(game_id);
    for (const auto& [id, versions] : manager.catalog) {
        const ModPackage* p = find_package(manager, id);
        if (!p) continue;
        bool targeted = false;
        // A package counts when one of its targets names this game or is "*", which stands for
        // every game.
        for (const ModTarget& t : p->targets) targeted = targeted || t.game_id == game_id || t.game_id == "*";
        if (!targeted) continue;
        for (const ModPlugin& plugin : p->plugins) {
            if (plugin.id != "psx.hd-textures") continue;
            // A path already in effect is left alone, and the two subfolders are not created for
            // it either.
            if (!effective_resource_path(manager, id, plugin.feature, "pack").empty()) continue;
            // The first "pack" resource of the plugin's feature wins, and only a folder format
            // qualifies. A pack declared as a file gets no default, since the code below creates
            // folders inside it.
            const ModResource* pack = nullptr;
            for (const ModResource& r : p->resources)
                if (!pack && r.feature == plugin.feature && r.id == "pack" &&
                    (r.format == "folder" || r.format == "directory"))
                    pack = &r;
            if (!pack) continue;
            std::string error;
            if (!generated_resource_default(manager, id, plugin.feature, "pack",
                                            (fs::path("texture-packs") / folder).string(), &error)) {
                std::fprintf(stderr, "kestrelix: texture pack folder: %s\n", error.c_str());
                continue;
            }
            // Read back through the manager, because the default handed over above is only the
            // relative "texture-packs/<folder>".
            const fs::path root = effective_resource_path(manager, id, plugin.feature, "pack");
            std::error_code ec;
            for (const char* sub : {"replacements", "dumps"}) {
                // Existing folders are no error for create_directories, so later starts pass
                // through here without touching their contents.
                fs::create_directories(root / sub, ec);
                if (ec) {
                    std::fprintf(stderr, "kestrelix: texture pack folder: %s\n", ec.message().c_str());
                    break;
                }
            }
        }
    }
}

}  // namespace

// A local static is initialised once even if threads race for it, so every caller gets a reference
// to the same plan.
SessionPlan& init_mod_session_state() {
    static SessionPlan* session = [] {
        static std::unique_ptr<SessionPlan> owner = std::make_unique<SessionPlan>();
        return owner.get();
    }();
    return *session;
}

// A moved-from plan has no promised content, so source is assigned a fresh one and can be used
// again. The arguments must be two different objects: with the same one, the second line would
// wipe the plan.
void session_plan_move(ModPlan& destination, ModPlan& source) {
    destination = std::move(source);
    source = ModPlan();
}

// Separators and dots become "_", so the result is one path component: "SLUS_005.94" gives
// "SLUS_005_94". Different ids can share a folder, as "a.b" and "a b" both give "a_b".
std::string texture_pack_folder_name(const std::string& game_id) {
    std::string name = game_id;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    return name.empty() ? "game" : name;
}

// Finds the file whose bytes get hashed. A path without the .cue extension comes back unchanged
// and unchecked. For a CUE the first usable FILE line decides and later ones are not read:
// "/games/a.cue" with FILE "a.bin" BINARY gives "/games/a.bin". An empty result for a CUE means
// failure.
std::string read_disc_cue(const std::string& stock_path, std::string* error) {
    if (!ends_with_ci(fs::path(stock_path).extension().string(), ".cue")) return stock_path;
    std::error_code ec;
    std::ifstream in;
    if (fs::is_regular_file(stock_path, ec)) open_input_stream(in, stock_path, std::ios::in);
    if (!in.is_open()) {
        if (error) *error = "cannot open disc CUE: " + stock_path;
        return {};
    }
    std::string line;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        // At least one character must follow the four-letter keyword, which also keeps the search
        // from i + 4 inside the line.
        if (i == std::string::npos || line.size() - i <= 4) continue;
        std::string word = line.substr(i, 4);
        for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (word != "FILE") continue;
        i = line.find_first_not_of(" \t", i + 4);
        if (i == std::string::npos) continue;
        std::string name;
        // A quoted name may hold spaces and needs its closing quote, otherwise the line is
        // skipped. An unquoted name ends at the first blank.
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos) continue;
            name = line.substr(i + 1, close - i - 1);
        } else {
            // Without a blank after the name, npos - i is still a huge count, and substr stops at
            // the end of the line.
            name = line.substr(i, line.find_first_of(" \t", i) - i);
        }
        // An absolute name replaces the CUE's folder when joined. Normalising is done on the text
        // alone and does not follow symbolic links.
        return (fs::path(stock_path).parent_path() / name).lexically_normal().string();
    }
    if (error) *error = "disc CUE has no source file: " + stock_path;
    return {};
}

// An empty path means no image is configured and succeeds with an empty fingerprint. The result is
// assigned only at the very end, so it also stays empty on every failure.
bool fingerprint_disc_image(const std::string& path, std::string& fingerprint, std::string* error) {
    fingerprint.clear();
    if (path.empty()) return true;
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    Sha256Context ctx;
    sha256_init(&ctx);
    if (ends_with_ci(path, ".chd")) {
        DiscImage image;
        disc_image_init(&image);
        if (!disc_image_load(&image, path)) {
            disc_image_destroy(&image);
            return fail("cannot decode image fingerprint: " + path);
        }
        uint8_t raw[kDiscRawBytes] = {};
        // Sectors are hashed decoded and in ascending order, so the digest depends on the disc's
        // contents and not on how the CHD packs them.
        for (uint32_t lba = 0; lba < disc_image_total_sectors(&image); ++lba) {
            if (!disc_image_read_raw_sector(&image, lba, raw)) {
                disc_image_destroy(&image);
                return fail("cannot finish decoding image fingerprint: " + path);
            }
            sha256_update(&ctx, raw, sizeof raw);
        }
        disc_image_destroy(&image);
    } else {
        std::string cue_error;
        const std::string data_path = read_disc_cue(path, &cue_error);
        if (data_path.empty()) return fail(cue_error);
        // Only a regular file is read: a FIFO or device would block start-up.
        std::error_code ec;
        if (!fs::is_regular_file(data_path, ec)) return fail("cannot fingerprint image: " + data_path);
        std::ifstream in;
        open_input_stream(in, data_path);
        if (!in) return fail("cannot fingerprint image: " + data_path);
        std::vector<char> block(1 << 20);
        // The last read usually comes up short and sets the fail state, but gcount still tells how
        // many bytes arrived, so they are hashed before the loop ends. A file of 2.5 MiB gives
        // blocks of 1, 1 and 0.5 MiB.
        while (in) {
            in.read(block.data(), std::streamsize(block.size()));
            sha256_update(&ctx, block.data(), size_t(in.gcount()));
        }
        // The loop also ends on a read error. Only the end-of-file flag shows that the whole file
        // was hashed.
        if (!in.eof()) return fail("cannot finish fingerprinting image: " + data_path);
    }
    uint8_t digest[32];
    sha256_final(&ctx, digest);
    fingerprint = lowercase_hex(digest, sizeof digest);
    return true;
}

void set_session_content_error(const std::string& text) {
    init_mod_session_state();
    content_error() = text;
}
const std::string& session_content_error_text() { return content_error(); }
void set_disc_read_keepalive_hook(DiscKeepaliveHook hook) { hooks.keepalive = hook; }
DiscKeepaliveHook disc_read_keepalive_hook() { return hooks.keepalive; }
// Only the lowest bit counts: 1 and 3 switch the filter on, 0 and 2 switch it off.
void set_catalog_profile_filter(int on) { hooks.profile_filter = (uint8_t(on) & 1) != 0; }
bool catalog_profile_filter() { return hooks.profile_filter; }
// Stored in one byte, so 256 reads back as 0 and -1 as 255.
void set_netplay_mods_switch(int value) { hooks.netplay_mods = uint8_t(value); }
int netplay_mods_switch_value() { return hooks.netplay_mods; }
void set_disc_list_callbacks(CurrentDiscPathFn path, CurrentDiscIndexFn index) {
    hooks.disc_path = path;
    hooks.disc_index = index;
}
CurrentDiscPathFn current_disc_path_callback() { return hooks.disc_path; }
CurrentDiscIndexFn current_disc_index_callback() { return hooks.disc_index; }
void set_mod_frame_callback(void (*callback)(void*), void* owner) {
    hooks.frame_callback = callback;
    hooks.frame_owner = owner;
}

bool apply_startup_mod_selection(const std::string& mods_root, const std::string& game_id, uint32_t plan_address,
                                 const std::string& game_image_path, std::string* error) {
    // The host must set its frame and disc callbacks after this call, since those set earlier are
    // dropped here.
    set_mod_frame_callback(nullptr, nullptr);
    set_disc_list_callbacks(nullptr, nullptr);
    title_profile_set_active(false);
    title_profile_parse_digest("");
    SessionPlan& s = init_mod_session_state();
    set_session_content_error("");
    s.manager.set_mods_root("");
    // One empty plan serves all three moves because session_plan_move refills its source each
    // time.
    ModPlan empty;
    session_plan_move(s.plan, empty);
    session_plan_move(s.pending_plan, empty);
    session_plan_move(s.last_prepared_plan, empty);
    s.raw_writes.clear();
    s.user_writes.clear();
    s.raw_overlays.clear();
    s.user_overlays.clear();
    s.committed = false;
    s.own_view_mode = s.disc_feed_live = false;
    s.expected_content_fingerprint.clear();
    s.saved_offline_state.reset();
    s.game_id.clear();
    s.last_error.clear();
    s.image_fingerprint.clear();
    s.disc_fingerprint.clear();
    s.disc_image_path.clear();
    s.effective_disc_path.clear();
    s.plan_address = 0;
    s.mods_on = false;

    // Plugins name features of the feature services' registry.
    if (!mod_registries().feature_id_known)
        mod_registries().feature_id_known = [](const std::string& id) { return ::feature_id_known(id); };
    s.manager.set_mods_root(mods_root);
    s.game_id = game_id;
    // Keeps the low 29 bits, so 0x80010000 and 0xA0010000 both become 0x00010000.
    s.plan_address = plan_address & 0x1FFFFFFFu;
    // The saved selection is read only after the catalog has loaded. On failure mods_on keeps the
    // false set above.
    if (!s.manager.load_package_catalog(&s.last_error) || !s.manager.read_mod_state(&s.last_error)) {
        if (error) *error = s.last_error;
        return false;
    }
    std::string migrate_error;
    // Must follow read_mod_state, which clears the selection maps and would discard migrated
    // entries. For the root "/kx/mods" the file is "/kx/settings.toml".
    if (!migrate_legacy_settings(s.manager, (fs::path(mods_root).parent_path() / "settings.toml").string(),
                                 &migrate_error))
        std::fprintf(stderr, "kestrelix: %s\n", migrate_error.c_str());
    for (const std::string& problem : s.manager.catalog_problems)
        std::fprintf(stderr, "kestrelix: mod manifest ignored: %s\n", problem.c_str());
    for (const std::string& id : selected_packages_not_installed(s.manager))
        std::printf("kestrelix: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
    prepare_texture_pack_defaults(s.manager, game_id);
    // An image that cannot be hashed does not stop the start: the fingerprint stays empty, and
    // last_error is cleared so that it does not look like a failed start.
    if (!fingerprint_disc_image(game_image_path, s.image_fingerprint, &s.last_error)) {
        s.image_fingerprint.clear();
        s.last_error.clear();
    }
    s.mods_on = true;
    return true;
}

}  // namespace KestrelixV4
