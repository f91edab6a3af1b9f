// Disc images for the quernal tests, made with the real tools: an ISO9660
// tree from genisoimage, turned into raw 2352-byte MODE1 sectors with a
// .cue sheet beside it; plus a runner for the quernal binary that keeps
// standard output and standard error apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quernal_test {

// genisoimage over a folder holding the given files (name, contents).
std::vector<uint8_t> make_iso(const std::filesystem::path& work,
                              const std::vector<std::pair<std::string, std::string>>& files);

// 2048-byte user data sectors to raw MODE1 sectors: sync, BCD MSF header
// (with the 2-second lead-in), data, and EDC/ECC left zero.
std::vector<uint8_t> iso_to_raw_mode1(const std::vector<uint8_t>& iso);

// A small data disc: raw image written to dir/bin_name and its single-track
// sheet to dir/cue_name. Returns the raw bytes.
std::vector<uint8_t> make_data_disc(const std::filesystem::path& dir, const std::string& bin_name,
                                    const std::string& cue_name);

// Size and digests as the system tools see them: md5sum, sha1sum, zlib.
struct ToolDigests {
    uint64_t size = 0;
    std::string crc32, md5, sha1;
};
ToolDigests system_digests(const std::filesystem::path& file);

struct QuernalRun {
    int status = -1;
    std::string out, err;
};
// Runs the quernal binary in cwd with args.
QuernalRun run_quernal(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// Replaces every "{key}" by its value.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace quernal_test
