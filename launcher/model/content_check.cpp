// Content identification (hashing a ROM, or asking the host about a disc)
// and the companion (BIOS) verdict with its tentative switch.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "config/shared/checksum.h"
#include "config/shared/file_kind.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/model_text.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/remembered_picks.h"
#include "launcher/model/rom_patch.h"

namespace {

// The serial a disc gets when nothing can identify it: this build's title.
constexpr const char* kDefaultDiscSerial = "SLUS-00000";

// Falls back to "ROM" when there is no host or the host gives no noun, so the messages built from
// it can print the result without a null test.
const char* noun_of(const LauncherModel* m) {
    const char* noun = m->host ? m->host->content_noun : nullptr;
    return has_text(noun) ? noun : "ROM";
}

bool host_quiet(const LauncherModel* m) { return m->host && m->host->bios_quiet; }

// Leaves the verdict at kContentNone, which content_load_and_identify later reads as "nothing was
// identified", and empties the size text, which it then replaces with "--" if no size is found.
// The path, the name and content_loaded are not touched here.
void clear_content_result(LauncherModel* m) {
    m->content_size_text[0] = '\0';
    m->crc_match = m->sha256_match = m->sha1_match = 0;
    m->content_verdict = kContentNone;
    m->content_sha256[0] = m->content_sha1[0] = m->content_crc32[0] = '\0';
    m->content_identified_as[0] = '\0';
    m->content_message[0] = '\0';
}

// A disc_verdict of 0 means no identity is known, and launcher_bios_blocks_play relies on that.
// The regional_switch and exit_request fields are not reset here.
void clear_disc_identity(LauncherModel* m) {
    m->disc_serial[0] = m->disc_region[0] = m->disc_title[0] = m->disc_note[0] = '\0';
    m->disc_region_known = m->disc_verdict = m->disc_verdict_detail = m->disc_netplay_ok = m->disc_extra = 0;
}

void store_disc_identity(LauncherModel* m, const DiscIdentity& id) {
    copy_text(m->disc_serial, sizeof m->disc_serial, id.serial);
    copy_text(m->disc_region, sizeof m->disc_region, id.region);
    m->disc_region_known = id.region_known != 0;
    m->disc_verdict = id.verdict;
    m->disc_verdict_detail = id.verdict_detail;
    m->disc_netplay_ok = id.netplay_ok;
    copy_text(m->disc_title, sizeof m->disc_title, id.title);
    copy_text(m->disc_note, sizeof m->disc_note, id.note);
    m->disc_extra = id.extra;
}

// The result points into path, so it lives only as long as path does. Both kinds of slash count as
// separators, and a path that ends in one gives an empty name.
const char* file_name_of(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// The file name without folders and without its last extension, cut to 127.
void stem_of(const char* path, char out[128]) {
    // Folders go first, so a dot in a folder name cannot be taken for the extension. A name such
    // as ".cue" ends up as an empty stem.
    copy_text(out, 128, file_name_of(path));
    if (char* dot = std::strrchr(out, '.')) *dot = '\0';
}

// Points current_disc at the list entry for the loaded content. An exact path wins; otherwise the
// stems are compared without case, so "/b/GAME2.chd" selects an entry "/a/game2.cue". If neither
// finds an entry, the loaded path takes over the current slot of the list.
void match_current_disc(LauncherModel* m) {
    if (m->disc_count <= 0) {
        m->current_disc = -1;
        return;
    }
    // The index has to be in range before the search, because when nothing matches it is used to
    // write into disc_paths.
    if (m->current_disc < 0 || m->current_disc >= m->disc_count) m->current_disc = 0;
    if (m->content_path[0]) {
        int found = -1;
        for (int i = 0; i < m->disc_count && found < 0; ++i)
            if (std::strcmp(launcher_disc_path(m, i), m->content_path) == 0) found = i;
        if (found < 0) {
            char want[128], have[128];
            stem_of(m->content_path, want);
            for (int i = 0; i < m->disc_count && found < 0; ++i) {
                stem_of(launcher_disc_path(m, i), have);
                // An empty stem in the list is passed over, or it would match content whose own
                // stem is empty.
                if (have[0] && strcasecmp(want, have) == 0) found = i;
            }
        }
        if (found >= 0)
            m->current_disc = found;
        else if (m->content_loaded)
            copy_text(m->disc_paths[m->current_disc], sizeof m->disc_paths[0], m->content_path);
    }
    // Derived last, since the search above may have moved current_disc. With an empty disc list
    // the function has already returned and the setting keeps its value.
    m->settings.disc_number = launcher_disc_number(m, m->current_disc);
}

// The host's callback decides if it returns nonzero. Without a callback, or when it returns 0,
// loaded content gets the default serial, the subtitle (or "NTSC-U") as its region, and verdict 1.
// With no content loaded the identity stays cleared.
void identify_disc_content(LauncherModel* m) {
    clear_disc_identity(m);
    const LauncherHostConfig* h = m->host;
    if (h && h->identify_disc && m->content_loaded) {
        DiscIdentity id{};
        if (h->identify_disc(m->content_path, &id)) {
            store_disc_identity(m, id);
            // The identity is stored before this, so it is already in the model when the exit
            // request is set.
            if (id.regional_switch) {
                m->regional_switch = 1;
                m->exit_request = 2;
            }
            return;
        }
    }
    if (!m->content_loaded) return;
    copy_text(m->disc_serial, sizeof m->disc_serial, kDefaultDiscSerial);
    copy_text(m->disc_region, sizeof m->disc_region, m->subtitle[0] ? m->subtitle : "NTSC-U");
    m->disc_region_known = 1;
    m->disc_verdict = 1;
    m->disc_verdict_detail = 0;
}

// "ZIP", "7-Zip", "RAR", "gzip" or null.
const char* archive_kind(const uint8_t* d, size_t n) {
    // Two bytes are enough for this test, so it comes before the four-byte guard. Each later test
    // reads only as many bytes as the size is known to hold.
    if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
    if (n < 4) return nullptr;
    if (d[0] == 'P' && d[1] == 'K' &&
        ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
        return "ZIP";
    static const uint8_t seven[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    if (n >= 6 && std::memcmp(d, seven, 6) == 0) return "7-Zip";
    if (n >= 6 && std::memcmp(d, "Rar!\x1A\x07", 6) == 0) return "RAR";
    return nullptr;
}

// An entry matches when each hash it gives agrees, so one with the right CRC32 but another SHA-1
// is refused, and one with no hash at all never matches. The model's hash texts must be filled in
// first. Case is ignored because the CRC32 is printed in capitals and the SHA-256 in small
// letters.
bool dump_matches(const LauncherKnownDump& e, const LauncherModel* m) {
    bool any = false;
    const struct {
        const char* want;
        const char* have;
    } pairs[] = {{e.sha256, m->content_sha256}, {e.sha1, m->content_sha1}, {e.crc32, m->content_crc32}};
    for (const auto& p : pairs) {
        if (!has_text(p.want)) continue;
        if (strcasecmp(p.want, p.have) != 0) return false;
        any = true;
    }
    return any;
}

// A list counts as a check only if it is present and not empty. The CRC32 has its own flag, so 0
// remains a possible value for it.
bool has_built_from_checks(const LauncherHostConfig* h) {
    return h && (h->has_built_from_crc32 || (h->built_from_sha256 && h->built_from_sha256_count) ||
                 (h->built_from_sha1 && h->built_from_sha1_count));
}

bool any_required_dump(const LauncherHostConfig* h) {
    if (!h || !h->known_dumps) return false;
    for (int i = 0; i < h->known_dump_count; ++i)
        if (h->known_dumps[i].required) return true;
    return false;
}

// The result of checking a BIOS path as the companion check does, without
// storing it: (ok, result). Without a checking callback, false and
// *checked = false.
bool run_bios_check(const LauncherModel* m, const char* bios, BiosCheckResult* r, bool* checked) {
    *r = BiosCheckResult{};
    *checked = true;
    const LauncherHostConfig* h = m->host;
    // This callback also receives the content path, or "" when nothing is loaded, so its answer
    // may depend on the chosen content. The other callback sees the BIOS path alone and is asked
    // only when this one is absent.
    if (h && h->check_companion)
        return h->check_companion(h->check_companion_context, bios, m->content_loaded ? m->content_path : "", r) != 0;
    if (h && h->read_bios_choice) return h->read_bios_choice(bios, r) != 0;
    *checked = false;
    return false;
}

// A path that realpath cannot resolve, such as a missing file, is kept as given, so a later check
// can still report on it. The path must not point into out, because out is emptied before path is
// read.
void resolve_path(const char* path, char out[512]) {
    out[0] = '\0';
    if (!has_text(path)) return;
    char resolved[4096];
    copy_text(out, 512, ::realpath(path, resolved) ? resolved : path);
}

// Does not change settings.bios_path, so a caller that wants the earlier BIOS back must restore it
// itself, as bios_switch_revert does.
void end_tentative(LauncherModel* m) {
    m->bios_switch_tentative = 0;
    m->bios_pending_path[0] = '\0';
}

}  // namespace

// The buffer must already hold a terminated string. Text that does not fit is cut: with capacity
// 10 and "abcdef" inside, four bytes remain, which is three more characters and the terminator.
// The return value is the length now stored, not the length that was wanted.
size_t append_format(char* buffer, size_t capacity, const char* format, ...) {
    if (!buffer || capacity == 0) return 0;
    size_t len = std::strlen(buffer);
    if (len + 1 >= capacity) return len;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer + len, capacity - len, format, args);
    va_end(args);
    return std::strlen(buffer);
}

// Null or an empty path unloads the content. Results of the previous file are cleared before the
// new one is opened, so a failure part way cannot leave old hashes or messages beside the new
// path.
void content_load_and_identify(LauncherModel* m, const char* path) {
    if (!m) return;
    if (!path) path = "";
    // Locked content refuses another path, but the same path goes through and is identified again.
    if (m->content_locked && std::strcmp(path, m->content_path) != 0) return;
    m->status_message[0] = '\0';
    m->content_loaded = path[0] != '\0';
    copy_text(m->content_path, sizeof m->content_path, path);
    // launcher_play_path prefers patched_rom_path whenever it is set, so one left from the
    // previous content would be started in place of the new file.
    clear_patch_outputs(m);
    copy_text(m->content_name, sizeof m->content_name, m->content_loaded ? file_name_of(path) : "(none)");
    clear_content_result(m);
    const bool disc = m->profile && m->profile->disc_based;
    if (m->content_loaded) {
        std::FILE* f = fopen_input_file(path);
        long size = -1;
        if (f && std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
        // A Mbit is 131072 bytes and the division drops the rest: 524800 bytes, a 512 KB ROM with
        // a 512-byte header, shows as "0.50 MB (4 Mbit)".
        if (size > 0)
            std::snprintf(m->content_size_text, sizeof m->content_size_text, "%.2f MB (%ld Mbit)",
                          double(size) / 1048576.0, size / 131072);
        // A disc image is not read into memory; its identity comes from identify_disc_content
        // below. For a ROM, a failed allocation and a short read both end as unreadable.
        if (!disc && f && size > 0) {
            std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size_t(size)]);
            const bool read = data && std::fseek(f, 0, SEEK_SET) == 0 &&
                              std::fread(data.get(), 1, size_t(size), f) == size_t(size);
            if (read) {
                identify_rom(m, data.get(), size_t(size));
            } else {
                m->content_verdict = kContentUnreadable;
                copy_text(m->content_message, sizeof m->content_message, "This file could not be read.");
            }
        }
        // identify_rom sets a verdict whenever it runs from here, so kContentNone means the block
        // above was skipped because the file did not open or gave no size above zero.
        if (!disc && m->content_verdict == kContentNone) {
            m->content_verdict = kContentUnreadable;
            copy_text(m->content_message, sizeof m->content_message,
                      f ? "This file is empty." : "This file could not be opened. It may have been moved or deleted.");
        }
        if (f) std::fclose(f);
    }
    if (!m->content_size_text[0]) copy_text(m->content_size_text, sizeof m->content_size_text, "--");
    match_current_disc(m);
    if (disc) identify_disc_content(m);
    update_msu1_offer(m);
    // Runs last because the host's check is given the new content path. The other BIOS callback
    // does not take the content, so a new file cannot change what it is asked.
    if (m->bios_required && m->host && m->host->check_companion) companion_check(m);
}

// Takes the whole file, header included. The hashes are stored first because dump_matches reads
// them from the model; the verdict is then settled by the first rule that applies, from built-from
// hashes and required dumps down to a wrong or unknown file.
void identify_rom(LauncherModel* m, const uint8_t* data, size_t size) {
    if (!m || (!data && size)) return;
    const LauncherHostConfig* h = m->host;
    size_t skip = 0;
    // Known hashes describe the ROM without its header, so a copier header or an NES header is
    // left out of the hashing. For example 524800 bytes leave 512 over a multiple of 1024, so
    // 524288 are hashed; an NES file of 40976 bytes is hashed as 40960.
    if (size % 1024 == 512)
        skip = 512;
    else if (size > 16 && std::memcmp(data, "NES\x1A", 4) == 0)
        skip = 16;
    const uint8_t* body = data + skip;
    const size_t body_size = size - skip;
    const uint32_t crc = crc32_buffer(body, body_size);
    uint8_t sha256[32], sha1[20];
    sha256_buffer(body, body_size, sha256);
    sha1_buffer(body, body_size, sha1);
    // Each call writes two digits and a terminator that the next call overwrites, so the text
    // needs 65 bytes in all.
    for (int i = 0; i < 32; ++i) std::snprintf(m->content_sha256 + 2 * i, 3, "%02x", sha256[i]);
    std::snprintf(m->content_crc32, sizeof m->content_crc32, "%08X", crc);
    sha1_hex(sha1, m->content_sha1);

    m->crc_match = h && h->has_built_from_crc32 && h->built_from_crc32 == crc;
    m->sha256_match = m->sha1_match = 0;
    for (uint64_t i = 0; h && h->built_from_sha256 && i < h->built_from_sha256_count; ++i)
        if (std::memcmp(h->built_from_sha256[i], sha256, 32) == 0) m->sha256_match = 1;
    for (uint64_t i = 0; h && h->built_from_sha1 && i < h->built_from_sha1_count; ++i)
        if (h->built_from_sha1[i] && strcasecmp(h->built_from_sha1[i], m->content_sha1) == 0) m->sha1_match = 1;

    // The first matching entry is kept unless a later match is required and it is not. If entries
    // 0 and 2 both match and only 2 is required, 2 is taken and the file can be verified.
    const LauncherKnownDump* taken = nullptr;
    for (int i = 0; h && h->known_dumps && i < h->known_dump_count; ++i) {
        const LauncherKnownDump& e = h->known_dumps[i];
        if (!dump_matches(e, m)) continue;
        if (!taken || (e.required && !taken->required)) taken = &e;
    }
    copy_text(m->content_identified_as, sizeof m->content_identified_as, taken ? taken->name : "");

    const bool checks = has_built_from_checks(h);
    if (checks) {
        // Every kind of hash the host supplies must agree, while within one list a single match is
        // enough. A kind that is not supplied counts as passed. Failing here is not final, since a
        // required dump below can still verify the file.
        const bool pass = (!h->has_built_from_crc32 || m->crc_match) &&
                          (!(h->built_from_sha256 && h->built_from_sha256_count) || m->sha256_match) &&
                          (!(h->built_from_sha1 && h->built_from_sha1_count) || m->sha1_match);
        if (pass) {
            m->content_verdict = kContentVerified;
            return;
        }
    }
    if (taken && taken->required) {
        m->content_verdict = kContentVerified;
        return;
    }
    const char* noun = noun_of(m);
    if (!taken) {
        // Looks at the file from its first byte, not at body: an archive whose size happens to
        // leave 512 over would have lost its signature with the skipped bytes. A file already
        // matched as a known dump is not tested.
        if (const char* kind = archive_kind(data, size)) {
            m->content_verdict = kContentArchive;
            std::snprintf(m->content_message, sizeof m->content_message,
                          "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                          kind, noun, noun);
            return;
        }
    }
    // With neither built-from hashes nor a required dump there is nothing to hold the file
    // against, so it is left unverified without a message.
    if (!checks && !any_required_dump(h)) {
        m->content_verdict = kContentNotVerified;
        return;
    }
    char required[640];
    required_content_text(m, required);
    const char* game = m->title[0] ? m->title : "This game";
    char* msg = m->content_message;
    const size_t cap = sizeof m->content_message;
    msg[0] = '\0';
    if (!taken) {
        m->content_verdict = kContentNotRecognized;
        char hook[256] = "";
        // The hook sees the ROM without its header. Its text replaces the general explanation only
        // if it returns nonzero and wrote something.
        if (h && h->identify_hook &&
            h->identify_hook(h->identify_hook_context, body, body_size, hook, sizeof hook) && hook[0])
            append_format(msg, cap, "This file matches no known dump. %s %s needs %s.", hook, game, required);
        else
            append_format(msg, cap,
                          "This file matches no known dump: it may be another revision or region, a hack, a "
                          "translation or a bad dump. %s needs %s.",
                          game, required);
    } else {
        // Reached when the file is a known dump but not a required one, so the message can name
        // what it is as well as what is needed.
        m->content_verdict = kContentWrong;
        append_format(msg, cap, "This is %s. %s needs %s.", has_text(taken->name) ? taken->name : "a different ROM",
                      game, required);
        if (has_text(taken->note)) append_format(msg, cap, " %s", taken->note);
    }
    if (h && has_text(h->identify_note)) append_format(msg, cap, " %s", h->identify_note);
}

// Joins the required dumps with " or ", each with one hash, preferring SHA-256, then SHA-1, then
// CRC32. The result is empty when the host states no requirement, which content_details_text uses
// to leave out its line.
void required_content_text(const LauncherModel* m, char out[640]) {
    out[0] = '\0';
    if (!m || !m->host) return;
    const LauncherHostConfig* h = m->host;
    bool first = true;
    for (int i = 0; h->known_dumps && i < h->known_dump_count; ++i) {
        const LauncherKnownDump& e = h->known_dumps[i];
        if (!e.required) continue;
        append_format(out, 640, "%s%s", first ? "" : " or ", has_text(e.name) ? e.name : "the supported ROM");
        if (has_text(e.sha256))
            append_format(out, 640, " (SHA-256 %s)", e.sha256);
        else if (has_text(e.sha1))
            append_format(out, 640, " (SHA-1 %s)", e.sha1);
        else if (has_text(e.crc32))
            append_format(out, 640, " (CRC32 %s)", e.crc32);
        first = false;
    }
    // The built-from hashes are a fallback for a host that lists no required dump, and only the
    // first entry of a list is shown.
    if (!first) return;
    if (h->built_from_sha256 && h->built_from_sha256_count) {
        char hex[65];
        for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", h->built_from_sha256[0][i]);
        append_format(out, 640, "the ROM it was built from (SHA-256 %s)", hex);
    } else if (h->built_from_sha1 && h->built_from_sha1_count && h->built_from_sha1[0]) {
        append_format(out, 640, "the ROM it was built from (SHA-1 %s)", h->built_from_sha1[0]);
    } else if (h->has_built_from_crc32) {
        append_format(out, 640, "the ROM it was built from (CRC32 %08X)", h->built_from_crc32);
    }
}

// Uses the same condition by which identify_rom chooses between leaving an unmatched file
// unverified and rejecting it. A null host is accepted by both helpers.
bool content_requirement_known(const LauncherModel* m) {
    return m && (has_built_from_checks(m->host) || any_required_dump(m->host));
}

size_t content_verdict_text(const LauncherModel* m, char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = '\0';
    if (!m) return 0;
    static const char* const kTexts[] = {nullptr,
                                         "%s verified",
                                         "%s not verified",
                                         "Wrong %s",
                                         "%s not recognized",
                                         "Archive, not a %s",
                                         "%s unreadable"};
    const int v = m->content_verdict;
    // The verdict is the index into kTexts, so the order of that table must follow the verdict
    // numbers. Verdict 2 with the noun "ROM" gives "ROM not verified"; a verdict outside 1 to 6 is
    // worded by whether content is loaded.
    const char* format = v >= 1 && v <= 6 ? kTexts[v] : m->content_loaded ? "%s not recognized" : "No %s loaded";
    std::snprintf(out, capacity, format, noun_of(m));
    return std::strlen(out);
}

size_t content_details_text(const LauncherModel* m, char* out, size_t capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = '\0';
    if (!m) return 0;
    char verdict[64];
    content_verdict_text(m, verdict, sizeof verdict);
    append_format(out, capacity, "%s: %s\n", m->title, verdict);
    append_format(out, capacity, "File: %s\n", m->content_path[0] ? m->content_path : "(none)");
    // identify_rom fills the three hashes together, so testing one is enough. They are absent for
    // unread files.
    if (m->content_sha256[0]) {
        append_format(out, capacity, "SHA-256: %s\n", m->content_sha256);
        append_format(out, capacity, "SHA-1: %s\n", m->content_sha1);
        append_format(out, capacity, "CRC32: %s\n", m->content_crc32);
    }
    if (m->content_identified_as[0]) append_format(out, capacity, "Identified as: %s\n", m->content_identified_as);
    char required[640];
    required_content_text(m, required);
    if (required[0]) append_format(out, capacity, "Required: %s\n", required);
    if (m->content_message[0]) append_format(out, capacity, "%s\n", m->content_message);
    return std::strlen(out);
}

const char* content_path_text(const LauncherModel* m) { return m ? m->content_path : ""; }

const char* launcher_play_path(const LauncherModel* m) {
    if (!m) return "";
    return m->patched_rom_path[0] ? m->patched_rom_path : m->content_path;
}

bool content_verified(const LauncherModel* m) {
    return m && m->content_loaded && m->content_verdict == kContentVerified;
}

// Recomputes the BIOS flags and message from settings.bios_path, so it has to run after each
// change of that path. Everything is reset first, which means each early return leaves only what
// it set itself.
void companion_check(LauncherModel* m) {
    if (!m) return;
    m->bios_builtin = m->bios_unusable_pick = m->bios_usable = m->bios_crc_mismatch = m->bios_action_offered = 0;
    m->bios_message[0] = '\0';
    if (!m->bios_required) {
        m->bios_usable = 1;
        return;
    }
    const char* bios = m->settings.bios_path;
    BiosCheckResult r;
    bool checked;
    const bool ok = run_bios_check(m, bios, &r, &checked);
    if (!checked) {
        // Without a checking callback an empty path stands for OpenBIOS, and a chosen file counts
        // as usable as soon as it can be opened.
        if (!bios[0]) {
            m->bios_usable = 1;
            copy_text(m->bios_message, sizeof m->bios_message, "Using OpenBIOS.");
        } else if (std::FILE* f = fopen_input_file(bios)) {
            std::fclose(f);
            m->bios_usable = 1;
        } else {
            copy_text(m->bios_message, sizeof m->bios_message, "BIOS file not found.");
        }
        return;
    }
    if (!ok) {
        copy_text(m->bios_message, sizeof m->bios_message, "BIOS verification failed.");
        return;
    }
    m->bios_builtin = r.builtin != 0;
    m->bios_usable = r.builtin || r.usable;
    m->bios_crc_mismatch = r.crc_mismatch != 0;
    // The callback filled this fixed array, so it is terminated here before it is read as a
    // string.
    r.message[sizeof r.message - 1] = '\0';
    copy_text(m->bios_message, sizeof m->bios_message, r.message);
    if (bios[0]) {
        // The offered action is taken over only for a chosen file; an empty path leaves it at 0.
        m->bios_action_offered = r.action_offered != 0;
    } else if (!m->bios_message[0] && m->bios_usable && !host_quiet(m)) {
        copy_text(m->bios_message, sizeof m->bios_message, "Using OpenBIOS.");
    }
}

// The settled way to change the BIOS: it drops any tentative switch, checks the new path and saves
// the picks. A null or empty path selects none.
void launcher_set_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    resolve_path(path, m->settings.bios_path);
    end_tentative(m);
    companion_check(m);
    save_launcher_picks(m);
}

// Tries a picked BIOS before the settings are touched. It is then set at once, refused with a
// message, or, if the host offers an action for it, held for the prompt or switched to
// tentatively.
void verify_bios(LauncherModel* m, const char* path) {
    if (!m) return;
    char resolved[512];
    resolve_path(path, resolved);
    if (std::strcmp(resolved, m->settings.bios_path) == 0) return;  // also both empty
    BiosCheckResult r;
    bool checked;
    const bool ok = run_bios_check(m, resolved, &r, &checked);
    // With no callback there is no verdict to wait for, and an empty pick means no file is wanted,
    // so both are set directly.
    if (!checked || !resolved[0]) {
        launcher_set_bios_path(m, resolved);
        return;
    }
    // A failed check is turned into an offered action, so the pick goes on to the prompt or the
    // tentative switch with this message instead of being refused below.
    if (!ok) {
        r = BiosCheckResult{};
        r.action_offered = 1;
        copy_text(r.message, sizeof r.message, "BIOS verification failed.");
    }
    r.message[sizeof r.message - 1] = '\0';
    if (!r.usable && !r.action_offered) {
        copy_text(m->bios_message, sizeof m->bios_message, r.message[0] ? r.message : "That file is not a usable BIOS.");
        m->bios_unusable_pick = 1;
        return;
    }
    // An offered action takes precedence even when the BIOS is also reported usable.
    if (r.action_offered) {
        static const char* const kRebuild =
            "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).";
        const char* message = r.message[0] ? r.message : kRebuild;
        copy_text(m->bios_pending_path, sizeof m->bios_pending_path, resolved);
        copy_text(m->bios_message, sizeof m->bios_message, message);
        if (!m->setup_wizard_open) {
            m->bios_switch_prompt_open = 1;
            return;
        }
        // The path to return to is recorded only on the first tentative switch. Starting from A
        // and picking B, then C, keeps A, so bios_switch_revert goes back to A and not to the
        // unconfirmed B.
        if (!m->bios_switch_tentative)
            copy_text(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
        copy_text(m->settings.bios_path, sizeof m->settings.bios_path, resolved);
        m->bios_switch_tentative = 1;
        companion_check(m);
        // companion_check has just rewritten the message, so the one from the first check is put
        // back if it left none.
        if (!m->bios_message[0]) copy_text(m->bios_message, sizeof m->bios_message, message);
        return;
    }
    launcher_set_bios_path(m, resolved);
}

// Applies the path that verify_bios left pending when it opened the prompt, then starts the setup
// action. The switch stays tentative until bios_switch_finalize keeps it or bios_switch_revert
// undoes it, and nothing is done while a job runs.
void bios_switch_confirm(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_switch_prompt_open = 0;
    copy_text(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
    copy_text(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_pending_path);
    m->bios_switch_tentative = 1;
    companion_check(m);
    launcher_run_setup_action(m);
}

// The prompt appears before settings.bios_path is changed, so there is no path to restore. The
// check is repeated so that flags and message describe the BIOS in use again, not the pick that
// was dropped.
void bios_switch_cancel(LauncherModel* m) {
    if (!m) return;
    m->bios_switch_prompt_open = 0;
    m->bios_pending_path[0] = '\0';
    if (m->setup_requested) {
        m->setup_requested = 0;
        m->setup_wizard_open = 1;
    }
    companion_check(m);
}

// The old path must be back in the settings before the check and the save, as both work from the
// model's current state.
void bios_switch_revert(LauncherModel* m) {
    if (!m || !m->bios_switch_tentative) return;
    copy_text(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
    end_tentative(m);
    companion_check(m);
    save_launcher_picks(m);
}

// The new path is already in the settings, so keeping it takes no more than ending the tentative
// state and saving.
void bios_switch_finalize(LauncherModel* m) {
    if (!m || !m->bios_switch_tentative) return;
    end_tentative(m);
    save_launcher_picks(m);
}

// Depends on the flags of the last companion_check, so it is current only once that has run for
// the present path.
bool companion_needs_file(const LauncherModel* m) { return m && m->bios_required && !m->bios_builtin; }

bool companion_missing(const LauncherModel* m) { return companion_needs_file(m) && !m->bios_usable; }

bool bios_needs_prepare(const LauncherModel* m) {
    return m && m->setup_host && m->bios_required && m->settings.bios_path[0] && m->bios_action_offered;
}

bool bios_prepare_offered(const LauncherModel* m) {
    return m && m->setup_host && m->host && m->host->bios_prepare;
}

// False means that the BIOS is not what stands in the way, not that play can start: a running job,
// absent or unreadable content and disc verdicts 0 and 3 all give false. An empty path never
// blocks. An offered action blocks even for a quiet host, which otherwise suppresses the block for
// an unusable file.
bool launcher_bios_blocks_play(const LauncherModel* m) {
    if (!m || !m->bios_required || m->job_running || !m->content_loaded) return false;
    if (m->content_verdict == kContentUnreadable) return false;
    if (m->profile && m->profile->disc_based && (m->disc_verdict == 0 || m->disc_verdict == 3)) return false;
    if (!m->settings.bios_path[0]) return false;
    if (m->bios_action_offered) return true;
    if (host_quiet(m)) return false;
    return !m->bios_usable;
}

const char* bios_prepare_title_text(const LauncherModel* m) {
    const char* t = m && m->host ? m->host->bios_prepare_title : nullptr;
    return has_text(t) ? t : "Prepare this BIOS";
}

// The built-in wording is used when the model, the host or its text is absent; the title and
// button label work the same way.
const char* bios_prepare_help_text(const LauncherModel* m) {
    const char* t = m && m->host ? m->host->bios_prepare_help : nullptr;
    return has_text(t) ? t
                       : "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image "
                         "on this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}

const char* bios_prepare_button_label(const LauncherModel* m) {
    const char* t = m && m->host ? m->host->bios_prepare_button : nullptr;
    return has_text(t) ? t : "Prepare BIOS";
}
