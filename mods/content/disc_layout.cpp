/*
 * Decides whether a chosen disc is one of the accepted ones and holds the two lists that name
 * them. The table of contents is checked first, and only a disc that passes it, or a call without
 * TOC entries, goes on to the image fingerprint. When both lists have entries the disc must match
 * one in each, and a refusal puts its reason in the caller's string if one was given.
 */
#include "mods/content/disc_layout.h"

#include <algorithm>
#include <cstring>

#include "cdrom/boot/disc_probe.h"
#include "cdrom/image/reader/disc_image.h"
#include "mods/startup/session.h"

std::vector<std::string>& accepted_disc_images() {
    static std::vector<std::string> list;
    return list;
}

std::vector<std::string>& accepted_disc_tocs() {
    static std::vector<std::string> list;
    return list;
}

namespace {

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

bool listed(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The disc's TOC fingerprint, or empty when it cannot be loaded or has no
// ISO9660 primary volume descriptor at LBA 16.
std::string iso_toc_fingerprint(const std::string& path) {
    if (path.empty()) return {};
    const DiscMountPlan plan = disc_mount(path);
    DiscImage image;
    disc_image_init(&image);
    std::string fingerprint;
    if (disc_image_load(&image, plan.mount_path)) {
        uint8_t sector[kDiscDataBytes] = {};
        // A primary volume descriptor has type 1 in byte 0, CD001 in bytes 1 to 5 and version 1 in
        // byte 6.
        if (disc_image_read_data_sector(&image, 16, sector) && sector[0] == 1 &&
            std::memcmp(sector + 1, "CD001", 5) == 0 && sector[6] == 1)
            fingerprint = format_toc_fingerprint(&image);
    }
    disc_image_destroy(&image);
    return fingerprint;
}

}  // namespace

bool verify_disc_layout(const std::string& path, const std::vector<std::string>& images, std::string* error,
                        const std::vector<std::string>& tocs) {
    if (images.empty() && tocs.empty()) return true;
    if (!tocs.empty()) {
        const std::string toc = iso_toc_fingerprint(path);
        // Refused before the lookup, so an empty entry in the list cannot accept a disc that
        // failed to load.
        if (toc.empty()) {
            set_error(error, "Cannot verify the required original disc layout. Select the original supported disc image.");
            return false;
        }
        if (!listed(tocs, toc)) {
            set_error(error,
                      "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
            return false;
        }
        if (images.empty()) return true;
    }
    std::string fingerprint, why;
    if (!path.empty() && KestrelixV4::fingerprint_disc_image(path, fingerprint, &why)) {
        if (listed(images, fingerprint)) return true;
        set_error(error, "Unsupported disc image. Use the verified original disc; apply changes through Mods. "
                         "Disc SHA-256: " + fingerprint);
        return false;
    }
    // An empty path skips the fingerprint call and leaves why empty, which selects the general
    // advice.
    set_error(error, "Cannot verify the required original disc. " +
                         (why.empty() ? std::string("Select the original supported disc image.") : why));
    return false;
}
