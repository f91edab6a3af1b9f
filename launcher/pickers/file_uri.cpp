/*
 * Turns a folder path into a "file:" URI in two steps. folder_to_file_uri makes the path absolute
 * and checks that it names a directory, then hands it to path_to_file_uri, which folds it and
 * percent-encodes it byte by byte. Failures, exceptions included, end as a text for the caller.
 */
#include "launcher/pickers/file_uri.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool uri_safe(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string path_to_file_uri(const std::string& path) {
    const std::string normal = fs::path(path).lexically_normal().generic_string();
    std::string uri;
    if (normal.size() >= 2 && normal[0] == '/' && normal[1] == '/') uri = "file:";
    else if (!normal.empty() && normal[0] == '/') uri = "file://";
    else uri = "file:///";
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < normal.size(); i++) {
        // Unsigned, since a negative char shifted right would index before the hex table. Byte
        // 0xC3 gives "%C3".
        const unsigned char c = static_cast<unsigned char>(normal[i]);
        // A drive letter's colon (C:/) is the only colon kept.
        const bool drive_colon = c == ':' && i == 1 && normal.size() >= 3 && normal[2] == '/';
        if (uri_safe(c) || drive_colon) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    return uri;
}

bool folder_to_file_uri(const char* path, std::string* uri, std::string* error) {
    std::string uri_out, error_out;
    bool ok = false;
    if (path == nullptr || *path == 0) {
        error_out = "No folder selected.";
    } else {
        try {
            std::error_code ec;
            const fs::path absolute = fs::absolute(fs::path(path), ec);
            if (ec) {
                error_out = ec.message();
            } else {
                const fs::file_status st = fs::status(absolute, ec);
                // A missing folder sets ec too, so the type is tested first and the two "not
                // there" codes get the plain message below.
                if (fs::is_directory(st)) {
                    uri_out = path_to_file_uri(absolute.string());
                    ok = true;
                } else if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
                    error_out = ec.message();
                } else {
                    error_out = "The selected folder does not exist.";
                }
            }
        } catch (const std::exception& e) {
            uri_out.clear();
            error_out = std::string("Invalid folder path: ") + e.what();
            ok = false;
        }
    }
    // Either output may be null. The URI is written only on success, so a failure leaves it empty.
    if (uri != nullptr) *uri = ok ? uri_out : std::string();
    if (error != nullptr) *error = error_out;
    return ok;
}
