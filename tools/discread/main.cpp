// kestrelix-discread: writes raw 2352-byte sectors of a disc image, or every
// sector a track's file stores, to standard output or a file.
//
//   kestrelix-discread [--output FILE] --list [--] IMAGE
//   kestrelix-discread [--output FILE] [--user-data] --track N [--] IMAGE
//   kestrelix-discread [--output FILE] [--user-data] --sectors FIRST COUNT [--] IMAGE
//
// --list prints one line per track: its number, "data" or "audio", the LBA of
// its first stored sector and how many sectors the image stores for it
// (pregaps the image leaves out are not counted). --track writes those
// sectors, the track as the .bin it was made from; --sectors writes COUNT
// sectors from LBA FIRST (LBA 0 is the start of track 1's area). Audio comes
// out in little-endian sample order, as a .bin holds it. With --user-data
// each sector gives its 2048 user-data bytes instead, so a track stored
// cooked comes out as the .iso it was made from.
//
// An image that holds no whole sector is refused.
//
// Exit status: 0 done, 1 the image could not be read (the output file, if
// any, is left as it was), 2 a wrong command line. Errors go to standard error.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cdrom/image/chd/chd_disc.h"
#include "cdrom/image/chd/chd_reader.h"
#include "cdrom/image/reader/disc_image.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrelix-discread [--output FILE] [--user-data] (--list | --track N | --sectors FIRST COUNT) [--] "
    "IMAGE\n";

struct Request {
    enum class Kind { None, List, Track, Sectors } kind = Kind::None;
    int64_t track = 0;
    int64_t first = 0;
    int64_t count = 0;
    bool user_data = false;
    std::string output;
    std::string image;
};

int fail_usage(const std::string& why) {
    std::fprintf(stderr, "kestrelix-discread: %s\n%s", why.c_str(), kUsage);
    return 2;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "kestrelix-discread: %s\n", why.c_str());
    return 1;
}

bool parse_number(const char* text, int64_t* out) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != 0) return false;
    *out = v;
    return true;
}

// Empty on success, else what is wrong with the command line.
std::string parse(int argc, char** argv, Request& r) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto need = [&](int n) { return i + n < argc; };
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--output") {
            if (!need(1) || argv[i + 1][0] == 0) return a + " needs a file name";
            r.output = argv[++i];
        } else if (options && a == "--user-data") {
            r.user_data = true;
        } else if (options && a == "--list") {
            if (r.kind != Request::Kind::None) return "give one of --list, --track and --sectors";
            r.kind = Request::Kind::List;
        } else if (options && a == "--track") {
            if (r.kind != Request::Kind::None) return "give one of --list, --track and --sectors";
            if (!need(1) || !parse_number(argv[i + 1], &r.track)) return "--track needs a track number";
            r.kind = Request::Kind::Track;
            ++i;
        } else if (options && a == "--sectors") {
            if (r.kind != Request::Kind::None) return "give one of --list, --track and --sectors";
            if (!need(2) || !parse_number(argv[i + 1], &r.first) || !parse_number(argv[i + 2], &r.count))
                return "--sectors needs a first LBA and a count";
            r.kind = Request::Kind::Sectors;
            i += 2;
        } else if (options && a.size() > 1 && a[0] == '-') {
            return "unknown option " + a;
        } else if (r.image.empty()) {
            r.image = a;
        } else {
            return "more than one image given";
        }
    }
    if (r.kind == Request::Kind::None) return "give one of --list, --track and --sectors";
    if (r.image.empty()) return "no image given";
    if (r.user_data && r.kind == Request::Kind::List) return "--user-data goes with --track or --sectors";
    return {};
}

// Whether the image's files hold `lba` (a pregap they leave out does not).
bool stored(const DiscImage& image, uint32_t lba) {
    if (image.chd) {
        const ChdTrackExtent* e = chd_disc_extent_at(*image.chd, lba);
        return e != nullptr && e->in_file;
    }
    const DiscExtent* e = disc_image_extent_at(&image, lba);
    return e != nullptr && e->file_index >= 0;
}

struct Span {
    uint32_t first = 0;  // first stored LBA
    uint32_t count = 0;  // stored sectors
    uint32_t end = 0;    // one past the last stored LBA
};

// The stored sectors of a track: from its first LBA to the next track's
// (or the end of the disc).
Span track_span(const DiscImage& image, size_t index) {
    const uint32_t total = disc_image_total_sectors(&image);
    const uint32_t begin = uint32_t(image.tracks[index].first_lba);
    const uint32_t end =
        index + 1 < image.tracks.size() ? uint32_t(image.tracks[index + 1].first_lba) : total;
    Span s;
    for (uint32_t lba = begin; lba < end && lba < total; ++lba) {
        if (!stored(image, lba)) continue;
        if (s.count == 0) s.first = lba;
        ++s.count;
        s.end = lba + 1;
    }
    return s;
}

std::string read_failure(const DiscImage& image, uint32_t lba, bool user_data) {
    std::string why = image.path + ": sector " + std::to_string(lba) + " cannot be read";
    if (image.chd && image.chd->chd && !chd_last_error(image.chd->chd).empty())
        return why + ": " + chd_last_error(image.chd->chd);
    if (user_data) return why + " (the file is short or damaged)";
    const DiscExtent* e = image.chd ? nullptr : disc_image_extent_at(&image, lba);
    if (e && e->file_index >= 0 && size_t(e->file_index) < image.files.size() &&
        !image.files[size_t(e->file_index)].raw)
        return why + " raw: its file stores 2048-byte user data only";
    if (image.chd) {
        const ChdTrackExtent* c = chd_disc_extent_at(*image.chd, lba);
        if (c && c->in_file && !chd_track_is_raw(c->type))
            return why + " raw: its track stores user data only";
    }
    return why + " (the file is short or damaged)";
}

}  // namespace

int main(int argc, char** argv) {
    Request r;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (const std::string why = parse(argc, argv, r); !why.empty()) return fail_usage(why);

    std::error_code ec;
    if (!std::filesystem::exists(r.image, ec)) return fail(r.image + ": no such file");
    if (std::filesystem::is_directory(r.image, ec)) return fail(r.image + ": is a folder, not a disc image");
    DiscImage image;
    disc_image_init(&image);
    std::string why;
    if (!disc_image_load(&image, r.image, &why))
        return fail(r.image + ": cannot be opened as a disc image" + (why.empty() ? "" : ": " + why));
    if (image.tracks.empty()) return fail(r.image + ": holds no tracks");
    const uint32_t total = disc_image_total_sectors(&image);
    // The image loader maps only whole sectors and takes a file too short for
    // one as an empty disc; there is nothing here to list or read.
    if (total == 0) return fail(r.image + ": holds no whole 2048- or 2352-byte sector, so it is no disc image");

    // What to write, checked whole before any output is opened.
    uint32_t first = 0, end = 0;
    if (r.kind == Request::Kind::Track) {
        size_t index = image.tracks.size();
        for (size_t i = 0; i < image.tracks.size(); ++i)
            if (image.tracks[i].track == r.track) index = i;
        if (index == image.tracks.size())
            return fail(r.image + ": has no track " + std::to_string(r.track) + " (tracks 1 to " +
                        std::to_string(image.tracks.back().track) + ")");
        const Span s = track_span(image, index);
        if (s.count == 0) return fail(r.image + ": track " + std::to_string(r.track) + " stores no sectors");
        first = s.first;
        end = s.end;
    } else if (r.kind == Request::Kind::Sectors) {
        if (r.count < 1 || r.first >= int64_t(total) || r.count > int64_t(total) - r.first)
            return fail(r.image + ": sectors " + std::to_string(r.first) + " to " +
                        std::to_string(r.first + r.count - 1) + " lie outside the disc (LBA 0 to " +
                        std::to_string(int64_t(total) - 1) + ")");
        first = uint32_t(r.first);
        end = uint32_t(r.first + r.count);
    }

    // A named output is written beside itself and renamed into place at the
    // end, so a failed read leaves an earlier file of that name as it was.
    std::FILE* out = stdout;
    std::string part;
    if (!r.output.empty()) {
        part = r.output + ".XXXXXX";
        const int fd = mkstemp(part.data());
        if (fd < 0) return fail("cannot write " + r.output + ": " + std::strerror(errno));
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        out = fdopen(fd, "wb");
        if (out == nullptr) {
            close(fd);
            std::remove(part.c_str());
            return fail("cannot write " + r.output + ": " + std::strerror(errno));
        }
    }
    const std::string target = r.output.empty() ? std::string("standard output") : r.output;
    auto finish = [&](int code, const std::string& message) {
        const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
        if (code == 0 && !closed) {
            code = 1;
            std::fprintf(stderr, "kestrelix-discread: cannot write %s\n", target.c_str());
        } else if (code != 0) {
            std::fprintf(stderr, "kestrelix-discread: %s\n", message.c_str());
        }
        if (!part.empty()) {
            if (code == 0 && std::rename(part.c_str(), r.output.c_str()) != 0) {
                code = 1;
                std::fprintf(stderr, "kestrelix-discread: cannot write %s: %s\n", target.c_str(),
                             std::strerror(errno));
            }
            if (code != 0) std::remove(part.c_str());
        }
        return code;
    };

    if (r.kind == Request::Kind::List) {
        for (size_t i = 0; i < image.tracks.size(); ++i) {
            const Span s = track_span(image, i);
            std::fprintf(out, "%d %s %u %u\n", image.tracks[i].track,
                         (image.tracks[i].type & 1) ? "audio" : "data", s.first, s.count);
        }
        return finish(0, {});
    }
    std::vector<uint8_t> sector(r.user_data ? kDiscDataBytes : kDiscRawBytes);
    for (uint32_t lba = first; lba < end; ++lba) {
        if (r.kind == Request::Kind::Track && !stored(image, lba)) continue;
        const bool read = r.user_data ? disc_image_read_data_sector(&image, lba, sector.data())
                                      : disc_image_read_raw_sector(&image, lba, sector.data());
        if (!read) return finish(1, read_failure(image, lba, r.user_data));
        if (std::fwrite(sector.data(), 1, sector.size(), out) != sector.size())
            return finish(1, "cannot write " + target);
    }
    return finish(0, {});
}
