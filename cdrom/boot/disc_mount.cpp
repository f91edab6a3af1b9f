// Which file a selected disc path mounts as: a CHD as given, a cue sheet
// when it resolves (else a flat image beside it), a flat image through the
// cue sheet that names it so the disc's CD audio tracks come along. Only
// cue sheets are parsed and the file system asked; no image is opened.
#include "cdrom/boot/disc_probe.h"

#include <cctype>
#include <filesystem>

#include "cdrom/image/reader/cue_sheet.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFlatExtensions[] = {".bin", ".img", ".iso", ".car"};

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool present(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

bool exists_not_dir(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool is_flat_extension(const std::string& path) {
    for (const char* e : kFlatExtensions)
        if (path_has_extension(path, e)) return true;
    return false;
}

bool cue_resolves(const CueSheet& sheet) {
    if (!sheet.ok || sheet.cue_files.empty()) return false;
    for (const CueFile& f : sheet.cue_files)
        if (!f.binary || !f.exists) return false;
    return true;
}

bool cue_has_non_binary_file(const CueSheet& sheet) {
    for (const CueFile& f : sheet.cue_files)
        if (!f.binary) return true;
    return false;
}

size_t cue_data_file_index(const CueSheet& sheet) {
    for (const CueTrack& t : sheet.cue_tracks)
        if (!t.audio && t.file >= 0 && size_t(t.file) < sheet.cue_files.size()) return size_t(t.file);
    return 0;
}

std::string data_file_of(const CueSheet& sheet, const std::string& fallback) {
    const size_t i = cue_data_file_index(sheet);
    return i < sheet.cue_files.size() ? sheet.cue_files[i].resolved_path : fallback;
}

std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

// A flat image to mount in place of a cue sheet that does not resolve, or
// empty: the sheet's own data file, another of its files, an image named
// like the sheet, or one in its folder with the sheet's stem.
std::string cue_replacement(const CueSheet& sheet, const std::string& cue) {
    const size_t data = cue_data_file_index(sheet);
    if (data < sheet.cue_files.size() && sheet.cue_files[data].binary && sheet.cue_files[data].exists)
        return sheet.cue_files[data].resolved_path;
    for (const CueFile& f : sheet.cue_files)
        if (f.binary && f.exists) return f.resolved_path;
    for (const char* e : kFlatExtensions) {
        const fs::path p = fs::path(cue).replace_extension(e);
        if (exists_not_dir(p)) return p.string();
    }
    const fs::path folder = fs::path(cue).parent_path();
    const std::string stem = fs::path(cue).stem().string();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.stem().string() == stem && is_flat_extension(p.string())) return p.string();
    }
    return {};
}

std::string cue_unusable_notice(const CueSheet& sheet, const std::string& cue) {
    const std::string head = "The cue sheet \"" + file_name(cue) + "\" ";
    if (!sheet.ok) return head + "could not be read.";
    if (cue_has_non_binary_file(sheet))
        return head + "references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                      "cannot be mounted.";
    if (sheet.cue_files.empty()) return head + "names no FILE.";
    std::string list;
    for (const CueFile& f : sheet.cue_files) {
        if (f.exists) continue;
        if (!list.empty()) list += ", ";
        list += "\"" + f.name + "\"";
    }
    return head + "references files that are not next to it: " + list + ".";
}

// The cue sheet beside a flat image that names it: the image's own name
// with ".cue" first, then any cue sheet in its folder.
std::string cue_for_image(const std::string& image) {
    const fs::path same_name = fs::path(image).replace_extension(".cue");
    if (present(same_name) && cue_references_image(same_name.string(), image)) return same_name.string();
    const fs::path folder = fs::path(image).parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string p = it->path().string();
        if (!path_has_extension(p, ".cue") || same_disc_file(p, same_name.string())) continue;
        if (cue_references_image(p, image)) return p;
    }
    return {};
}

}  // namespace

std::string absolute_disc_path(const std::string& path) {
    const fs::path p(path);
    if (p.has_root_directory()) return path;
    std::error_code ec;
    // An empty path names the current folder (the library refuses to make
    // an empty path absolute).
    const fs::path a = path.empty() ? fs::current_path(ec) / "" : fs::absolute(p, ec);
    return ec ? path : a.string();
}

bool path_has_extension(const std::string& path, const std::string& extension) {
    const std::string name = file_name(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    return upper(name.substr(dot)) == upper(extension);
}

bool same_disc_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (present(a) && present(b) && fs::equivalent(a, b, ec) && !ec) return true;
    return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

bool cue_references_image(const std::string& cue, const std::string& image) {
    const CueSheet sheet = cue_parse(cue);
    if (!cue_resolves(sheet)) return false;
    for (const CueFile& f : sheet.cue_files)
        if (same_disc_file(f.resolved_path, image)) return true;
    return false;
}

DiscMountPlan disc_mount(const std::string& path) {
    DiscMountPlan plan;
    plan.requested_path = absolute_disc_path(path);
    plan.mount_path = plan.data_path = plan.requested_path;
    const std::string& req = plan.requested_path;
    if (req.empty() || path_has_extension(req, ".chd")) return plan;

    if (path_has_extension(req, ".cue")) {
        const CueSheet sheet = cue_parse(req);
        if (cue_resolves(sheet)) {
            plan.via_cue = true;
            plan.data_path = data_file_of(sheet, req);
            return plan;
        }
        const std::string replacement = cue_replacement(sheet, req);
        if (!replacement.empty()) {
            plan.mount_path = plan.data_path = absolute_disc_path(replacement);
            plan.cue_fallback = true;
            plan.notice = "The cue sheet \"" + file_name(req) +
                          "\" does not resolve to a usable BINARY payload; falling back to \"" +
                          file_name(plan.mount_path) +
                          "\". CD audio tracks described by the cue will not be available.";
            return plan;
        }
        plan.notice = cue_unusable_notice(sheet, req);
        return plan;
    }

    if (!is_flat_extension(req)) return plan;
    const std::string cue = cue_for_image(req);
    if (cue.empty()) return plan;
    const CueSheet sheet = cue_parse(cue);
    plan.mount_path = absolute_disc_path(cue);
    plan.data_path = data_file_of(sheet, req);
    plan.via_cue = plan.cue_found_for_image = true;
    if (sheet.cue_tracks.size() > 1)
        plan.notice = "Mounting \"" + file_name(cue) + "\" instead of \"" + file_name(req) + "\" so the disc's " +
                      std::to_string(sheet.cue_tracks.size()) + " tracks (including CD audio) are available.";
    return plan;
}
