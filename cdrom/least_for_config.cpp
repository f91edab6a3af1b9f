// Least behaviour of disc mounting and inspection for the configuration
// subsystem (regional launch profiles), until the disc-image reader lands:
// a path mounts as itself (no cue sheet handling), and inspection reads a
// flat image (2352-byte raw or 2048-byte cooked sectors) for its ISO9660
// volume descriptor and the game ID on its BOOT line.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "config/neighbours_game_config.h"

DiscMountPlan disc_mount(const std::string& path) {
    DiscMountPlan plan;
    std::error_code ec;
    const std::filesystem::path p(path);
    plan.requested_path = p.has_root_directory() ? path : std::filesystem::absolute(p, ec).string();
    plan.mount_path = plan.data_path = plan.requested_path;
    return plan;
}

namespace {

bool is_volume_descriptor(const char* s) { return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1; }

// The game ID of the first "cdrom:" boot line in the bytes, e.g. SLES_000.00
// gives SLES-00000.
std::string game_id_from_boot_text(const std::vector<char>& b) {
    for (size_t i = 0; i + 7 <= b.size(); i++) {
        static const char kTag[] = "cdrom:";
        size_t k = 0;
        while (k < 6 && std::tolower(static_cast<unsigned char>(b[i + k])) == kTag[k]) k++;
        if (k < 6) continue;
        size_t j = i + 6;
        while (j < b.size() && (b[j] == '\\' || b[j] == '/')) j++;
        std::string got;
        for (; j < b.size() && got.size() <= 32; j++) {
            const char c = b[j];
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            got += c;
        }
        const size_t slash = got.find_last_of("\\/");
        if (slash != std::string::npos) got = got.substr(slash + 1);
        std::string an;
        for (char c : got)
            if (std::isalnum(static_cast<unsigned char>(c))) an += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bool ok = an.size() >= 9;
        for (size_t n = 0; ok && n < 9; n++)
            ok = n < 4 ? std::isalpha(static_cast<unsigned char>(an[n])) : std::isdigit(static_cast<unsigned char>(an[n]));
        if (ok) return an.substr(0, 4) + "-" + an.substr(4, 5);
    }
    return {};
}

}  // namespace

DiscInspection disc_inspect(const std::string& path, const std::string&, uint32_t, bool, bool,
                            const DiscMountOptions*) {
    DiscInspection r;
    const DiscMountPlan plan = disc_mount(path);
    std::ifstream f(plan.data_path, std::ios::binary | std::ios::ate);
    if (!f) {
        r.error = "Could not open the disc image or its CUE-referenced BIN file.";
        return r;
    }
    r.image_opened = true;
    const uint64_t size = static_cast<uint64_t>(f.tellg());
    char pvd[2048];
    auto read_at = [&](uint64_t off) {
        f.clear();
        f.seekg(static_cast<std::streamoff>(off));
        return static_cast<bool>(f.read(pvd, sizeof pvd));
    };
    r.iso_found = (size >= 39704 && read_at(37656) && is_volume_descriptor(pvd)) ||
                  (size >= 34816 && read_at(32768) && is_volume_descriptor(pvd));
    if (!r.iso_found) {
        r.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        return r;
    }
    std::vector<char> scan(size < (16u << 20) ? size : (16u << 20));
    f.clear();
    f.seekg(0);
    if (!f.read(scan.data(), static_cast<std::streamsize>(scan.size()))) {
        r.error = "The ISO header is present, but the image could not be scanned.";
        return r;
    }
    r.game_id = game_id_from_boot_text(scan);
    return r;
}
