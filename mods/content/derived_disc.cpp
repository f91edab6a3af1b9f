// Between resolution and commit: the stock bytes under every disc overlay
// must hash to what the overlay expects, and a derived disc is decoded from
// the stock disc by the trusted xdelta3 program (started with an argument
// list, never a shell) into a temporary file that is published into the
// cache only after its size and SHA-256 match. Then the plan is committed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "mods/content/content.h"
#include "config/shared/file_kind.h"
#include "cdrom/image/access/disc_feed.h"
#include "cdrom/image/reader/cue_sheet.h"
#include "cdrom/image/reader/disc_image.h"
#include "config/shared/checksum.h"
#include "hdtex/pack/pack_validate.h"
#include "mods/selection/selection.h"
#include "mods/startup/launch_timing.h"
#include "mods/startup/session.h"

using namespace KestrelixV4;

namespace fs = std::filesystem;

namespace {

// Finishes the context, so it can be called once per hash and no bytes can be added afterwards.
// The text is 64 lowercase hex digits.
std::string hex_digest(Sha256Context& ctx) {
    uint8_t d[32];
    sha256_final(&ctx, d);
    return lowercase_hex(d, sizeof d);
}

bool ends_with_chd(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".chd";
}

// Records the text in the session as well as in the caller's string, which may be null, and
// returns false so that a failing step can report and leave in one statement.
bool fail_with(std::string* error, const std::string& text) {
    init_mod_session_state().last_error = text;
    if (error) *error = text;
    return false;
}

// Verdicts of earlier texture-pack checks, by target game id and path, for
// the life of the process.
std::map<std::string, std::pair<bool, std::string>>& texture_pack_verdicts() {
    static std::map<std::string, std::pair<bool, std::string>> verdicts;
    return verdicts;
}

// The range hashed is as long as the overlay's payload, so it covers exactly the stock bytes the
// overlay would hide. Digests are compared as text, and hash_stock_range produces lowercase, so an
// expected value must be lowercase too. The first mismatch ends the check.
bool verify_overlays(const ModPlan& plan, const std::string& stock, std::string* error) {
    LaunchTimingScope scope(kStageOverlayVerify);
    for (const PlanOverlay& o : plan.overlays) {
        // An overlay that states no expected digest is accepted without reading the disc.
        if (o.expected_sha256.empty()) continue;
        std::string digest, read_error;
        if (!hash_stock_range(stock, o.target, uint64_t(o.offset), o.payload.size(), digest, read_error))
            return fail_with(error, read_error);
        if (digest != o.expected_sha256)
            return fail_with(error, o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed");
    }
    scope.set_ok();
    return true;
}

// True with an empty derived path means the plan needs no derived disc. Otherwise derived names
// the cache file, either found there or newly decoded.
bool build_derived_disc(const ModPlan& plan, const std::string& stock, std::string& derived, std::string* error) {
    LaunchTimingScope scope(kStageDerivedDisc);
    derived.clear();
    if (plan.derived_discs.empty()) {
        scope.set_ok();
        return true;
    }
    const PlanDerivedDisc& recipe = plan.derived_discs.front();
    const std::string& label = recipe.package_id;
    std::string patch_sha, fp_error;
    const bool hashed = fingerprint_disc_image(recipe.patch, patch_sha, &fp_error);
    // The patch is hashed before anything else, so a changed patch is refused even when a finished
    // disc is already in the cache.
    if (!hashed || patch_sha != recipe.patch_sha256)
        return fail_with(error, !hashed && recipe.patch_sha256.empty() ? fp_error
                                                                       : label + ": derived-disc patch checksum failed");
    const SessionPlan& s = init_mod_session_state();
    const fs::path cache_dir = fs::path(s.manager.mods_root) / "cache";
    // The plan's fingerprint is the file name, so a plan with another fingerprint gets its own
    // file and never picks up this one.
    const fs::path cache_file = cache_dir / (plan.plan_fingerprint + ".bin");
    std::error_code ec;
    // A hit compares only the size. The digest was compared before the file was given this name,
    // and hashing a whole disc at every start would be slow. The error code is tested last because
    // file_size sets it.
    if (fs::is_regular_file(cache_file, ec) && fs::file_size(cache_file, ec) == recipe.output_size && !ec) {
        derived = cache_file.string();
        scope.set_ok();
        return true;
    }
    fs::create_directories(cache_dir, ec);
    if (ec) return fail_with(error, "cannot create derived-disc cache: " + ec.message());
    // A variable that is set but empty counts as unset. The default sits beside the mods root: for
    // /data/mods it is /data/xdelta3.
    const char* env = std::getenv("KESTRELIX_XDELTA3");
    const std::string decoder =
        env && *env ? env : (fs::path(s.manager.mods_root).parent_path() / "xdelta3").string();
    if (!fs::is_regular_file(decoder, ec))
        return fail_with(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder);
    std::string cue_error;
    const std::string source = read_disc_cue(stock, &cue_error);
    if (source.empty()) return fail_with(error, cue_error);
    // The temporary file is in the cache folder so that the final rename stays within one file
    // system. The process id keeps two running instances from writing to the same file.
    const fs::path temp = cache_dir / (plan.plan_fingerprint + ".tmp." + std::to_string(getpid()));
    // Clears a leftover from an earlier process that had the same id.
    fs::remove(temp, ec);
    std::printf("kestrelix: building derived disc for %s...\n", label.c_str());
    std::fflush(stdout);
    std::string run_error;
    if (!run_xdelta3_decoder(decoder, source, recipe.patch, temp.string(), &run_error)) {
        fs::remove(temp, ec);
        return fail_with(error, run_error);
    }
    // The size is compared first because it costs almost nothing, while the digest needs the whole
    // file to be read.
    if (!derived_disc_output_matches_size(temp.string(), recipe)) {
        fs::remove(temp, ec);
        return fail_with(error, label + ": derived disc has the wrong output size");
    }
    std::string output_sha;
    if (fingerprint_disc_image(temp.string(), output_sha, nullptr) && output_sha == recipe.output_sha256) {
        // Only now does the output get the name that the cache test above looks for, so an
        // interrupted decode can't be taken for a finished disc. If the rename fails, the old
        // target is removed and the rename tried once more.
        fs::rename(temp, cache_file, ec);
        if (ec) {
            fs::remove(cache_file, ec);
            fs::rename(temp, cache_file, ec);
            if (ec) {
                // A separate code keeps the cleanup from overwriting ec, whose message is reported
                // next.
                std::error_code ignored;
                fs::remove(temp, ignored);
                return fail_with(error, "cannot publish derived-disc cache: " + ec.message());
            }
        }
        std::printf("kestrelix: cached derived disc %s\n", cache_file.c_str());
        derived = cache_file.string();
        scope.set_ok();
        return true;
    }
    fs::remove(temp, ec);
    return fail_with(error, label + ": derived disc checksum failed");
}

// Both ends are included. Rows are appended in the order of the calls, so a sector touched by
// several overlays lists them in plan order.
void index_range(DiscSectorIndex& index, uint64_t first, uint64_t last, uint64_t row) {
    for (uint64_t sector = first; sector <= last; ++sector) index[uint32_t(sector)].push_back(row);
}

// Everything that can fail comes first: a cancellation or a failed save returns before the
// session's committed plan, sector maps and disc path are touched.
bool commit_plan(ModPlan& plan, bool save_selection, std::string& derived, std::string* error) {
    SessionPlan& s = init_mod_session_state();
    if (!report_content_progress("Content ready", error, 1.0f)) return fail_with(error, "Preparation canceled.");
    if (save_selection) {
        LaunchTimingScope scope(kStageSaveState);
        std::string write_error;
        if (!s.manager.write_mod_state(&write_error)) return fail_with(error, write_error);
        scope.set_ok();
    }
    // The frame callback and the sector feed are reset before the new plan goes in, so nothing set
    // up for an earlier plan carries over.
    set_mod_frame_callback(nullptr, nullptr);
    disc_sector_feed() = DiscSectorFeed();
    // Has to precede the index build, which reads the plan from the session and not from this
    // parameter.
    session_plan_move(s.plan, plan);
    s.committed = true;
    {
        LaunchTimingScope scope(kStageBuildDiscIndex);
        build_disc_sector_index();
        scope.set_ok();
    }
    // Empty when no derived disc was built.
    s.effective_disc_path = std::move(derived);
    s.last_error.clear();
    return true;
}

}  // namespace

// The offset counts bytes within the chosen space, not within the image file. Both paths below
// turn it into sectors or file positions and hash piece by piece, so the length does not decide
// how much memory is used. On failure the digest is left unset and error says why.
bool hash_stock_range(const std::string& stock, ModWriteTarget space, uint64_t offset, uint64_t length,
                      std::string& digest, std::string& error) {
    Sha256Context ctx;
    sha256_init(&ctx);
    const uint32_t sector_size = space == kTargetDiscRaw ? kDiscRawBytes : kDiscDataBytes;
    // A CHD is compressed, so its file positions say nothing about disc positions and sectors have
    // to be decoded through the image reader.
    if (ends_with_chd(stock)) {
        DiscImage image;
        disc_image_init(&image);
        const bool loaded = disc_image_load(&image, stock);
        std::vector<uint8_t> sector(kDiscRawBytes);
        bool ok = loaded;
        if (!loaded) error = "cannot open stock CHD range: " + stock;
        // Takes the rest of one sector per round. For user data with offset 5000 and length 3000,
        // the first round reads sector 2 from byte 904 and takes 1144 bytes; the second takes the
        // remaining 1856 from the start of sector 3.
        for (uint64_t pos = offset, left = length; ok && left > 0;) {
            const uint64_t n = pos / sector_size, start = pos % sector_size;
            // Tested on the 64-bit number, before the casts below could cut it down to a sector
            // that exists.
            if (n >= disc_image_total_sectors(&image)) {
                error = "overlay expected range exceeds stock CHD";
                ok = false;
                break;
            }
            const bool read = space == kTargetDiscRaw ? disc_image_read_raw_sector(&image, uint32_t(n), sector.data())
                                                      : disc_image_read_data_sector(&image, uint32_t(n), sector.data());
            if (!read) {
                error = "cannot decode stock CHD overlay range";
                ok = false;
                break;
            }
            const uint64_t take = std::min<uint64_t>(sector_size - start, left);
            sha256_update(&ctx, sector.data() + start, take);
            pos += take;
            left -= take;
        }
        // The loop leaves by break instead of returning, so that the image is released on every
        // path.
        disc_image_destroy(&image);
        if (!ok) return false;
        digest = hex_digest(ctx);
        return true;
    }
    std::string cue_error;
    const std::string source = read_disc_cue(stock, &cue_error);
    if (source.empty()) {
        error = cue_error;
        return false;
    }
    std::ifstream in;
    if (!open_input_stream(in, source)) {
        error = "cannot open stock image range: " + source;
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff file_size = in.tellg();
    if (!in || file_size < 0) {
        error = "cannot size stock image: " + source;
        return false;
    }
    bool raw_layout = false;
    // Raw offsets are used as file positions directly. Only user data needs to know whether the
    // file stores full 2352-byte sectors or just their 2048 data bytes.
    if (space != kTargetDiscRaw) {
        bool raw = false;
        if (!disc_image_file_is_raw(stock, &raw)) {
            error = "cannot determine stock image sector geometry: " + stock;
            return false;
        }
        raw_layout = raw;
    }
    std::vector<char> piece(2048);
    for (uint64_t pos = offset, left = length; left > 0;) {
        uint64_t take = std::min<uint64_t>(left, 2048);
        uint64_t at = pos;
        if (raw_layout) {
            // In a raw file the data of two sectors is not adjacent, so a piece must end where its
            // sector's data ends.
            take = std::min<uint64_t>(take, 2048 - pos % 2048);
            // Each stored sector takes 2352 bytes and its user data starts 24 bytes in. User
            // offset 5000 is byte 904 of sector 2, so it is read at 904 + 2 * 2352 + 24 = 5632.
            at = pos % 2048 + pos / 2048 * 2352 + 24;
        }
        // Written as a subtraction so that a huge offset can't overflow the sum; the first test
        // makes sure the difference is not negative.
        if (at > uint64_t(file_size) || take > uint64_t(file_size) - at) {
            error = "overlay expected range exceeds stock image";
            return false;
        }
        in.clear();
        in.seekg(std::streamoff(at));
        if (!in.read(piece.data(), std::streamsize(take))) {
            error = "cannot read stock image overlay range";
            return false;
        }
        sha256_update(&ctx, piece.data(), take);
        pos += take;
        left -= take;
    }
    digest = hex_digest(ctx);
    return true;
}

// Runs the decoder and waits for it. True only says that it exited with status 0; checking the
// output is left to the caller.
bool run_xdelta3_decoder(const std::string& decoder, const std::string& source, const std::string& patch,
                         const std::string& output, std::string* error) {
    // With -n xdelta3 skips its own checksums, so the size and SHA-256 tests in build_derived_disc
    // are what vouch for the result. With -f it overwrites an existing output.
    std::vector<std::string> args = {decoder, "-f", "-n", "-d", "-s", source, patch, output};
    // These pointers refer to the strings in args, which must stay unchanged until execv has run.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Writes out buffered text before the fork, so earlier messages appear ahead of the decoder's
    // own output.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        if (error) *error = "cannot start trusted xdelta3 decoder";
        return false;
    }
    if (child == 0) {
        execv(decoder.c_str(), argv.data());
        // Reached only if execv failed. _exit ends the child without running the parent's exit
        // handlers or destructors, and the nonzero status makes the parent report a failure.
        _exit(127);
    }
    int status = 0;
    pid_t waited;
    // A signal can interrupt the wait while the child is still running, so it is repeated.
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // A decoder killed by a signal has no exit status, so WIFEXITED must be tested before
    // WEXITSTATUS.
    if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (error) *error = "trusted xdelta3 decoder failed";
        return false;
    }
    return true;
}

bool derived_disc_output_matches_size(const std::string& path, const PlanDerivedDisc& recipe) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) == recipe.output_size && !ec;
}

// Clears all four maps first, so it can be run again at any time and always reflects the plan now
// in the session.
void build_disc_sector_index() {
    SessionPlan& s = init_mod_session_state();
    s.raw_writes.clear();
    s.user_writes.clear();
    s.raw_overlays.clear();
    s.user_overlays.clear();
    // Rows count in the plan's disc writes only: main-executable writes are
    // applied to guest memory, never to sectors.
    uint64_t row = 0;
    for (const PlanWrite& w : s.plan.writes) {
        // Skips before the row is counted: for the writes main executable, user, raw, the user
        // write is row 0 and the raw write is row 1.
        if (w.target == kTargetMainExe) continue;
        if (w.target == kTargetDiscUser)
            s.user_writes[uint32_t(uint64_t(w.offset) / 2048)].push_back(row);
        else
            s.raw_writes[uint32_t(uint64_t(w.offset) / 2352)].push_back(row);
        ++row;
    }
    for (uint64_t i = 0; i < s.plan.overlays.size(); ++i) {
        const PlanOverlay& o = s.plan.overlays[i];
        // An empty payload has no last byte; at offset 0 the subtraction below would wrap around
        // to an enormous sector number.
        if (o.payload.empty()) continue;
        const uint64_t size = o.target == kTargetDiscRaw ? 2352 : 2048;
        // Sector of the first byte and sector of the last. A user-data overlay at 4000 with 200
        // bytes ends at byte 4199 and so covers sectors 1 and 2.
        const uint64_t first = uint64_t(o.offset) / size, last = (uint64_t(o.offset) + o.payload.size() - 1) / size;
        // The row is the overlay's position in the whole list, skipped ones included, unlike the
        // rows of the writes above.
        index_range(o.target == kTargetDiscRaw ? s.raw_overlays : s.user_overlays, first, last, i);
    }
}

bool validate_texture_pack_resources(const ModPackage& package, const std::string& feature, std::string* error,
                                     bool force) {
    const ModPackageManager& manager = init_mod_session_state().manager;
    if (describe_feature_option(manager, package.id, feature, "replacements") == "false") return true;
    for (const ModResource& r : package.resources) {
        if (r.feature != feature || r.texture_game_id.empty()) continue;
        const std::string path = effective_resource_path(manager, package.id, feature, r.id);
        const std::string target = texture_pack_target(r.texture_game_id);
        // The same folder can pass for one game and fail for another, so the target is part of the
        // key.
        const std::string key = target + "\n" + path;
        auto& verdicts = texture_pack_verdicts();
        auto at = verdicts.find(key);
        if (at == verdicts.end() || force) {
            char status[4096], message[1024];
            const bool ok =
                hdtex_status_text(path.c_str(), target.c_str(), status, sizeof status, message, sizeof message) != 0;
            // Replaces an older verdict when the check was forced and moves the iterator to the
            // stored entry, which the test below reads in either case.
            at = verdicts.insert_or_assign(key, std::make_pair(ok, std::string(message))).first;
        }
        if (!at->second.first) {
            if (error) *error = at->second.second;
            return false;
        }
    }
    return true;
}

bool prepare_derived_disc(ModPlan& plan, bool save_selection, bool match_host, std::string* error) {
    SessionPlan& s = init_mod_session_state();
    // Kept before any check, so the session also holds the plan of an attempt that fails below.
    s.last_prepared_plan = plan;
    for (const RequirementActivation& a : plan.requirement_links)
        std::printf("kestrelix: mod feature %s/%s activated implicitly (required by %s/%s)\n", a.package.c_str(),
                    a.feature.c_str(), a.required_by_package.c_str(), a.required_by_feature.c_str());
    if (!plan.ok) {
        std::string joined;
        // Puts one error on each line, with no line break at the front.
        for (const std::string& e : plan.errors) joined += (joined.empty() ? "" : "\n") + e;
        return fail_with(error, joined);
    }
    for (const PlanPlugin& p : plan.plugins) {
        // Only features that bring in this plugin have their packs checked. The forced check
        // ignores earlier verdicts, since the files may have changed since then.
        if (p.plugin_id != "psx.hd-textures") continue;
        const ModPackage* package = find_package(s.manager, p.package_id);
        std::string pack_error;
        if (package != nullptr && !validate_texture_pack_resources(*package, p.feature_id, &pack_error, true))
            return fail_with(error, pack_error);
    }
    if (match_host) {
        // Netplay content: every resource must carry verified bytes so that
        // both machines fingerprint the same content.
        for (const PlanResource& r : plan.resources)
            if (!r.data || r.sha256.size() != 64)
                return fail_with(error, r.package_id + "/" + r.feature_id + ": " + r.resource_id +
                                            ": netplay needs a verified resource");
    }
    const std::string stock = s.disc_image_path;
    std::string derived;
    // The overlays are verified first, so a wrong stock disc is refused before the long decode
    // starts.
    if (!verify_overlays(plan, stock, error) || !build_derived_disc(plan, stock, derived, error)) return false;
    return commit_plan(plan, save_selection, derived, error);
}
