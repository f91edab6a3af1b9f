/*
 * Judges a disc image against what the game expects and reports the result as a flag, a message or
 * a filled record. disc_check_config_for gathers the expectations once; the checks then take that
 * record with a path. disc_mount_override_for picks the expected ID, disc_inspect reads the image,
 * and verify_disc_layout adds the accepted images and known dumps. check_launcher_disc joins these
 * into one verdict, in which a later refusal overrides an earlier acceptance.
 */
#include "launcher/model/disc_checks.h"

#include "mods/content/disc_layout.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>

#include "cdrom/boot/disc_probe.h"
#include "config/game/game_config.h"
#include "config/launch/regional.h"
#include "config/shared/checksum.h"
#include "launcher/model/model_text.h"
#include "tools/quernal/check/verify.h"
#include "tools/quernal/input/toml_reader.h"

namespace {

std::string upper(std::string s) {
    // toupper is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string file_name_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The known good dumps of game.toml's [prepare_disc] (size, CRC-32, MD5,
// SHA-1): nothing to check when the file declares none.
bool known_dump_check(const std::string& path, const std::string& config_path, std::string& message) {
    if (config_path.empty()) return true;
    // A config that yields no value passes the image, just like one whose four lists are empty.
    auto cfg = quernal::tool_toml_load(config_path);
    if (!cfg || (cfg->known_sizes.empty() && cfg->known_crc32.empty() && cfg->known_md5.empty() &&
                 cfg->known_sha1.empty()))
        return true;
    const quernal::CheckOutcome o = quernal::tool_check_image(config_path, path);
    switch (o.kind) {
    case quernal::CheckOutcome::Kind::Verified: return true;
    case quernal::CheckOutcome::Kind::Mismatch:
        message = "disc image " + path + " does not match the known dumps of this game";
        return false;
    case quernal::CheckOutcome::Kind::Failed: message = o.message; return false;
    }
    return false;
}

}  // namespace

DiscCheckConfig disc_check_config_for(const GameConfig& game) {
    DiscCheckConfig c;
    c.config_path = game.config_path;
    c.game_id = game.id;
    c.crc_required = game.has_disc_crc;
    c.crc = game.disc_crc;
    // Names and serials pair by index, so unequal counts (2 discs, 1 serial) leave disc_ids empty
    // and game_id applies to every file.
    if (game.discs.size() == game.disc_serials.size())
        for (size_t i = 0; i < game.discs.size(); ++i)
            c.disc_ids.emplace_back(upper(file_name_of(game.discs[i])), game.disc_serials[i]);
    c.required_sha256 = game.required_disc_sha256;
    c.required_fps = game.required_disc_fps;
    c.regional_select = regional_select_profile;
    return c;
}

std::string str_trim_lower(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    // For "  Ab " b is 2 and e is 4, giving "ab"; all white space leaves b equal to e and gives an
    // empty string.
    std::string out = text.substr(b, e - b);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string disc_mount_override_for(const std::string& path, const DiscCheckConfig& config) {
    // Once disc_ids has entries, game_id is no longer used: an unlisted file gets an empty ID,
    // which the callers take as "any ID".
    if (config.disc_ids.empty()) return config.game_id;
    const std::string key = upper(file_name_of(path));
    for (const auto& [name, id] : config.disc_ids)
        if (upper(name) == key) return id;
    return {};
}

bool verify_disc_layout(const std::string& path, const DiscCheckConfig& config, std::string& message) {
    message.clear();
    // This is the overload taking the lists and a message pointer; the known dumps are compared
    // only after it passes.
    if (!verify_disc_layout(path, config.required_sha256, &message, config.required_fps)) return false;
    return known_dump_check(path, config.config_path, message);
}

DiscIdCheck check_disc_game_id(const std::string& path, const DiscCheckConfig& config) {
    const std::string expected = disc_mount_override_for(path, config);
    const DiscInspection d = disc_inspect(path, expected, 0, false, false, nullptr);
    DiscIdCheck r;
    r.readable = d.image_opened;
    r.iso = d.iso_found;
    r.message = d.error;
    // With no expected ID this is true even for an image that did not open, so callers must test
    // readable first.
    r.id_ok = expected.empty() || d.expected_id_found;
    if (r.readable && r.iso && !r.id_ok && r.message.empty())
        r.message = "The disc header is readable, but it does not contain the expected game ID " + upper(expected) +
                    " in the early disc metadata.";
    return r;
}

int check_launcher_disc(const char* path, const DiscCheckConfig& config, DiscIdentity* out) {
    // Returning here leaves the caller's record untouched, as zeroing comes after.
    if (!out || !has_text(path)) return 0;
    *out = DiscIdentity{};
    if (!config.game_entered && config.regional_select) {
        const int choice = config.regional_select(path);
        // A nonzero choice skips the inspection, so serial, region and note stay empty: 2 gives
        // verdict 1 with regional_switch set, -1 gives verdict 3 without it.
        if (choice != 0) {
            out->verdict = choice > 0 ? 1 : 3;
            out->regional_switch = choice > 0;
            return 1;
        }
    }
    const std::string expected = disc_mount_override_for(path, config);
    const DiscMountOptions options = disc_mount_options_for(path);
    const DiscInspection d = disc_inspect(path, expected, config.crc, config.crc_required, config.crc_required, &options);
    copy_text(out->serial, sizeof out->serial, d.game_id.empty() ? expected.c_str() : d.game_id.c_str());
    copy_text(out->region, sizeof out->region, d.region.c_str());
    out->region_known = d.iso_found;
    out->netplay_ok = 1;
    // An unreadable image or a missing ID outranks the CRC-32, whose mismatch only lowers the
    // verdict to 2.
    if (!d.image_opened || !d.iso_found || (!expected.empty() && !d.expected_id_found))
        out->verdict = 3;
    else if (config.crc_required && d.crc_computed && !d.crc_matches)
        out->verdict = 2;
    else
        out->verdict = 1;
    std::string message;
    // Runs whatever the verdict so far, so even a 1 or 2 becomes 3 here, with the reason in note.
    if (!verify_disc_layout(path, config, message)) {
        out->verdict = 3;
        out->netplay_ok = 0;
        copy_text(out->note, sizeof out->note, message.c_str());
    }
    return 1;
}
