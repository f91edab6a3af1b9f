/*
 * Turns a configuration path and an optional image path into a verdict, then renders that verdict
 * as text or JSON. tool_check_image loads and checks the configuration, settles which file to
 * hash, hashes it and compares the digests with the known lists. A step that cannot finish ends
 * the run as Failed with a message, while a completed comparison yields a filled ToolReport.
 * Formatting works from that report alone, so the printed states are the ones that decided the
 * result.
 */
#include "tools/quernal/check/verify.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/quernal/check/image_path.h"
#include "tools/quernal/input/toml_reader.h"

namespace quernal {

namespace {

// Bytes in one raw CD sector, counting sync, header and error correction along with the user data.
constexpr uint64_t kRawSector = 2352;

// Equality is exact, so letter case counts for the digest strings. An empty list gives Unlisted,
// which does not fail the image.
template <class T>
CheckState field_state(const std::vector<T>& known, const T& measured)
{
    if (known.empty())
        return CheckState::Unlisted;
    return std::find(known.begin(), known.end(), measured) != known.end() ? CheckState::Ok
                                                                          : CheckState::Mismatch;
}

// The known lists are parallel, one entry per revision of the disc: fields
// that match must all match the same revision, or an image stitched from
// two dumps could pass.
bool revision_rule(const ToolConfig& cfg, const ImageDigests& d)
{
    std::vector<size_t> lengths;
    // Empty lists are left out: sizes 2, CRC-32 0, MD5 2 and SHA-1 2 give {2, 2, 2}.
    for (size_t n : {cfg.known_sizes.size(), cfg.known_crc32.size(), cfg.known_md5.size(),
                     cfg.known_sha1.size()})
        if (n)
            lengths.push_back(n);
    if (lengths.empty() || lengths.front() == 1)
        return true;
    // Lists of unequal length cannot be paired entry by entry, so the per-field states decide
    // alone.
    if (!std::all_of(lengths.begin(), lengths.end(), [&](size_t n) { return n == lengths[0]; }))
        return true;
    // An undeclared field fits every revision; callers keep w below the common length, so list[w]
    // exists.
    auto entry_ok = [](const auto& list, size_t w, const auto& measured) {
        return list.empty() || list[w] == measured;
    };
    // If the size equals only entry 0 and the MD5 only entry 1, both fields are Ok on their own,
    // yet no single w satisfies both and the result is false.
    for (size_t w = 0; w < lengths[0]; ++w)
        if (entry_ok(cfg.known_sizes, w, d.size) && entry_ok(cfg.known_crc32, w, d.crc32) &&
            entry_ok(cfg.known_md5, w, d.md5) && entry_ok(cfg.known_sha1, w, d.sha1))
            return true;
    return false;
}

const char* state_text(CheckState s)
{
    switch (s) {
    case CheckState::Mismatch: return "MISMATCH";
    case CheckState::Ok: return "OK";
    case CheckState::Unlisted: return "unlisted";
    }
    return "";
}

// The results are bare JSON literals; null lets a reader tell a field that was not compared from
// one that failed.
const char* state_json(CheckState s)
{
    switch (s) {
    case CheckState::Mismatch: return "false";
    case CheckState::Ok: return "true";
    case CheckState::Unlisted: return "null";
    }
    return "null";
}

// The report stays default-built here, so callers must look at kind before reading it.
CheckOutcome failed(std::string message)
{
    CheckOutcome o;
    o.kind = CheckOutcome::Kind::Failed;
    o.message = std::move(message);
    return o;
}

}  // namespace

CheckOutcome tool_check_image(const std::string& config_path,
                              const std::optional<std::string>& disc_path)
{
    // The order picks the message: once folders and other non-regular files are ruled out, the
    // third test is left with paths that cannot be found.
    if (tool_is_directory(config_path))
        return failed("config file is a folder: " + tool_lossy(config_path));
    if (tool_exists(config_path) && !tool_is_regular_file(config_path))
        return failed("config file is not a regular file: " + tool_lossy(config_path));
    if (!tool_is_regular_file(config_path))
        return failed("config file does not exist: " + tool_lossy(config_path));
    auto cfg = tool_toml_load(config_path);
    if (!cfg)
        return failed(cfg.error);
    // The keys every tool that reads game.toml requires, checked alike.
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing; the path as given
    // then stands in.
    const std::filesystem::path absolute = std::filesystem::absolute(config_path, ec);
    const std::string problem = game_toml_problem(cfg->outline, ec ? config_path : absolute.string());
    if (!problem.empty())
        return failed(tool_lossy(problem));
    if (!cfg->type_problem.empty())
        return failed(tool_lossy(cfg->type_problem));
    // With nothing listed, every state would be Unlisted and the none_of test below would accept
    // any image, so this must stop the run first.
    if (cfg->known_sizes.empty() && cfg->known_crc32.empty() && cfg->known_md5.empty() &&
        cfg->known_sha1.empty())
        return failed("`game.toml` declares no values in `[prepare_disc] known_*`");
    auto chosen = tool_choose_image(config_path, disc_path, *cfg);
    if (!chosen)
        return failed(chosen.error);
    auto resolved = tool_resolve_image(*chosen);
    if (!resolved)
        return failed(resolved.error);
    auto digests = tool_hash_image(*resolved);
    if (!digests)
        return failed(tool_read_failure(*resolved, digests.error));

    ToolReport r;
    r.disc_path = *chosen;
    r.image_path = *resolved;
    // The digests now live in the report; the comparisons below must read r.digests because
    // *digests has been moved from.
    r.digests = std::move(*digests);
    r.size_state = field_state(cfg->known_sizes, r.digests.size);
    r.crc32_state = field_state(cfg->known_crc32, r.digests.crc32);
    r.md5_state = field_state(cfg->known_md5, r.digests.md5);
    r.sha1_state = field_state(cfg->known_sha1, r.digests.sha1);
    r.revision_ok = revision_rule(*cfg, r.digests);
    // 23520 bytes give 10 sectors, while 23521 leave sectors empty. This affects the printed
    // report but not r.ok.
    if (r.digests.size % kRawSector == 0)
        r.sectors = r.digests.size / kRawSector;
    r.game_id = cfg->id ? *cfg->id : "unknown";
    const CheckState states[] = {r.size_state, r.crc32_state, r.md5_state, r.sha1_state};
    // Unlisted fields pass, so a configuration that lists just an MD5 can still verify an image.
    r.ok = r.revision_ok && std::none_of(std::begin(states), std::end(states), [](CheckState s) {
               return s == CheckState::Mismatch;
           });

    CheckOutcome o;
    // Reads r.ok before r is moved into the outcome.
    o.kind = r.ok ? CheckOutcome::Kind::Verified : CheckOutcome::Kind::Mismatch;
    o.report = std::move(r);
    return o;
}

// Bytes from 0x80 up pass through unchanged, so the text must already be valid UTF-8 for the JSON
// to be valid.
std::string tool_json_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    for (char ch : text) {
        // Where char is signed, a UTF-8 lead byte would be negative and fall into the control
        // range below without this cast.
        const auto c = uint8_t(ch);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string tool_text_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = uint8_t(text[i]);
        // 0x100 lies outside the byte range and means that no control character was found.
        unsigned control = 0x100;
        // C1 controls take two bytes in UTF-8: C2 85 is U+0085. After C2 the second byte equals
        // the code point, so it is used directly, and ++i consumes it.
        if (c < 0x20 || c == 0x7F)
            control = c;
        else if (c == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 && uint8_t(text[i + 1]) <= 0x9F)
            control = uint8_t(text[++i]);
        if (control == 0x100) {
            out += text[i];
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", control);
        out += buf;
    }
    return out;
}

std::string tool_format_report(const ToolReport& r, bool json)
{
    const ImageDigests& d = r.digests;
    std::string s;
    if (json) {
        s += "{\"ok\":";
        s += r.ok ? "true" : "false";
        s += ",\"game_id\":\"" + tool_json_escape(r.game_id) + "\"";
        // tool_lossy must come before escaping, since a path may hold arbitrary bytes and the
        // escaper does not repair them.
        s += ",\"disc\":\"" + tool_json_escape(tool_lossy(r.disc_path)) + "\"";
        s += ",\"bin\":\"" + tool_json_escape(tool_lossy(r.image_path)) + "\"";
        s += ",\"size\":" + std::to_string(d.size);
        s += ",\"sectors\":" + (r.sectors ? std::to_string(*r.sectors) : std::string("null"));
        s += ",\"crc32\":\"" + d.crc32 + "\"";
        s += ",\"md5\":\"" + d.md5 + "\"";
        s += ",\"sha1\":\"" + d.sha1 + "\"";
        s += ",\"checks\":{\"size\":";
        s += state_json(r.size_state);
        s += ",\"crc32\":";
        s += state_json(r.crc32_state);
        s += ",\"md5\":";
        s += state_json(r.md5_state);
        s += ",\"sha1\":";
        s += state_json(r.sha1_state);
        s += ",\"revision\":";
        s += r.revision_ok ? "true" : "false";
        s += "}}\n";
        return s;
    }
    s += "Game:     " + tool_text_escape(r.game_id) + "\n";
    s += "Image:    " + tool_text_escape(tool_lossy(r.image_path)) + "\n";
    s += "Size:     " + std::to_string(d.size) + " bytes (";
    s += r.sectors ? std::to_string(*r.sectors) + " sectors x 2352 B" : "NOT a multiple of 2352 B";
    s += ") [" + std::string(state_text(r.size_state)) + "]\n";
    s += "CRC-32:   " + d.crc32 + " [" + state_text(r.crc32_state) + "]\n";
    s += "MD5:      " + d.md5 + " [" + state_text(r.md5_state) + "]\n";
    s += "SHA-1:    " + d.sha1 + " [" + state_text(r.sha1_state) + "]\n";
    // Text output mentions the revision rule only when it fails; JSON carries it every time.
    if (!r.revision_ok)
        s += "Revision: matched fields belong to different revisions [FAIL]\n";
    s += r.ok ? "Status:   VERIFIED\n" : "Status:   MISMATCH\n";
    return s;
}

bool tool_print_report(const ToolReport& report, bool json)
{
    const std::string text = tool_format_report(report, json);
    // fwrite may only fill the buffer, so a full disk can first show up in fflush; both results
    // are needed.
    const bool wrote = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && wrote;
}

}  // namespace quernal
