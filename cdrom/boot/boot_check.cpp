// Pre-boot checks of a disc's boot executable (see boot_check.h).
#include "cdrom/boot/boot_check.h"
#include "config/shared/file_kind.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cdrom/image/reader/cue_sheet.h"
#include "cdrom/image/reader/disc_image.h"
#include "cdrom/image/access/iso9660.h"
#include "config/launch/psx_exe.h"

namespace {

constexpr uint32_t kUserRamStart = 0x10000;
constexpr uint32_t kRamEnd = 0x200000;

// Reads a whole file sector by sector; false at the first sector that does
// not read, with its number in bad_lba.
bool read_whole(DiscImage* disc, uint32_t lba, uint32_t size, std::vector<uint8_t>& out, uint32_t* bad_lba) {
    out.assign(size_t(size + kDiscDataBytes - 1) / kDiscDataBytes * kDiscDataBytes, 0);
    for (uint32_t i = 0; i * kDiscDataBytes < size; ++i) {
        if (!read_disc_sector(disc, lba + i, out.data() + size_t(i) * kDiscDataBytes)) {
            *bad_lba = lba + i;
            return false;
        }
    }
    out.resize(size);
    return true;
}

// The ISO9660 lookup takes names without their ";1" version. A file name
// without an extension is recorded with its separator ("MAIN.;1"), which
// the BIOS matches when SYSTEM.CNF names "MAIN;1", so that form is tried too.
bool find_file(DiscImage* disc, std::string path, uint32_t* lba, uint32_t* size) {
    const size_t semi = path.rfind(';');
    if (semi != std::string::npos) path.erase(semi);
    bool is_dir = false;
    if (iso9660_lookup_path(disc, path, lba, size, &is_dir)) return !is_dir;
    const size_t leaf = path.find_last_of("\\/");
    if (path.find('.', leaf == std::string::npos ? 0 : leaf) != std::string::npos) return false;
    return iso9660_lookup_path(disc, path + ".", lba, size, &is_dir) && !is_dir;
}

// Why an image would not open, for the player: the file itself, a track
// file its cue sheet names, or what the CHD reader found in it.
std::string open_failure(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file(path);
    if (!fs::exists(file, ec)) return "no such file";
    if (fs::is_directory(file, ec)) return "is a folder, not a disc image";
    if (fs::file_size(file, ec) == 0 && !ec) return "the file is empty";
    std::string ext = file.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".cue") {
        const CueSheet sheet = cue_parse(path);
        if (sheet.ok && sheet.cue_files.empty()) return "the cue sheet names no track file";
        for (const CueFile& f : sheet.cue_files) {
            if (!f.exists) return "track file " + f.name + " named by the cue sheet is missing";
            if (!f.binary) return "track file " + f.name + " is not a BINARY file";
        }
    }
    DiscImage image;
    disc_image_init(&image);
    std::string why;
    disc_image_load(&image, path, &why);
    disc_image_destroy(&image);
    return why;
}

// A program given where a disc belongs: the console boots only from a disc.
bool is_psx_exe_file(const std::string& path) {
    char magic[8] = {};
    std::FILE* f = fopen_input_file(path.c_str());
    if (f == nullptr) return false;
    const bool whole = std::fread(magic, 1, sizeof magic, f) == sizeof magic;
    std::fclose(f);
    return whole && std::memcmp(magic, "PS-X EXE", 8) == 0;
}

bool check(DiscImage* disc, const std::string& disc_path, std::string& error) {
    auto fail = [&](const std::string& what) {
        error = disc_path + ": " + what;
        return false;
    };
    uint32_t lba = 0, size = 0, bad = 0;
    std::vector<uint8_t> bytes;
    uint8_t pvd[kDiscDataBytes];
    if (!read_disc_sector(disc, 16, pvd) || pvd[0] != 1 || std::string(reinterpret_cast<char*>(pvd) + 1, 5) != "CD001")
        return fail(is_psx_exe_file(disc_path) ? "no ISO9660 volume on the disc (the file is a PS-X EXE: a disc image "
                                                 "that holds it as PSX.EXE boots it)"
                                               : "no ISO9660 volume on the disc");
    std::string program = "PSX.EXE;1";
    if (find_file(disc, "SYSTEM.CNF", &lba, &size)) {
        if (!read_whole(disc, lba, size < 4096 ? size : 4096, bytes, &bad))
            return fail("SYSTEM.CNF: sector " + std::to_string(bad) + " is unreadable");
        program = boot_line_program(std::string(bytes.begin(), bytes.end()));
        if (program.empty()) return fail("SYSTEM.CNF has no BOOT line naming a cdrom: program");
    } else if (!find_file(disc, program, &lba, &size)) {
        return fail("neither SYSTEM.CNF nor PSX.EXE is on the disc");
    }
    if (!find_file(disc, program, &lba, &size))
        return fail(program + ": not found on the disc");
    // The size comes from the directory record, which a damaged or hostile
    // disc can set to anything: its last sector must read before anything
    // is allocated, and no more is read than a program can load into RAM
    // (the BIOS reads the header's text size, never the record's size).
    const uint64_t last = uint64_t(lba) + (uint64_t(size) + kDiscDataBytes - 1) / kDiscDataBytes - 1;
    uint8_t sector[kDiscDataBytes];
    if (size > 0 && (last > 0xFFFFFFFFu || !read_disc_sector(disc, static_cast<uint32_t>(last), sector)))
        return fail(program + ": sector " + std::to_string(last) + " is unreadable (the last of the " +
                    std::to_string(size) + " bytes its directory record gives)");
    const uint32_t most = uint32_t(kPsxExeHeaderSize) + (kRamEnd - kUserRamStart);
    if (!read_whole(disc, lba, size < most ? size : most, bytes, &bad))
        return fail(program + ": sector " + std::to_string(bad) + " is unreadable");
    // The load range first: a header whose text would run past RAM says
    // so, whatever else is wrong with it.
    if (bytes.size() >= kPsxExeHeaderSize && std::memcmp(bytes.data(), "PS-X EXE", 8) == 0) {
        PsxExeHeader header;
        std::memcpy(header.data(), bytes.data(), kPsxExeHeaderSize);
        const uint32_t start = header.load_address() & 0x1FFFFFFFu, length = header.text_size();
        if (start < kUserRamStart || start >= kRamEnd || length > kRamEnd - start) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "load range 0x%08X..0x%08X does not fit RAM (0x80010000..0x80200000)",
                          header.load_address(), header.load_address() + length);
            return fail(program + ": " + text);
        }
        // The BIOS loads the header's text size and nothing more; a file
        // that runs on past it (padding, data appended) boots all the same.
        if (bytes.size() > kPsxExeHeaderSize + size_t(length)) bytes.resize(kPsxExeHeaderSize + size_t(length));
    }
    std::string why;
    if (!parse_psx_exe_buffer(bytes, why)) return fail(program + ": damaged executable: " + why);
    // A warning (an entry point outside the loaded range): the console starts
    // the program all the same, and code generation says the same words.
    if (!why.empty()) std::printf("kestrelix: %s: %s\n", program.c_str(), why.c_str());
    return true;
}

}  // namespace

std::string boot_line_program(const std::string& cnf) {
    size_t at = 0;
    while (at < cnf.size()) {
        size_t end = cnf.find('\n', at);
        if (end == std::string::npos) end = cnf.size();
        std::string line = cnf.substr(at, end - at);
        at = end + 1;
        size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos || line.size() - p < 4) continue;
        std::string key = line.substr(p, 4);
        for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (key != "BOOT") continue;
        p = line.find_first_not_of(" \t", p + 4);
        if (p == std::string::npos || line[p] != '=') continue;
        p = line.find_first_not_of(" \t", p + 1);
        if (p == std::string::npos) continue;
        // The value ends at a blank, the line end or a NUL (the BIOS reads
        // the file as a C string, so padding after the line is not part of it).
        std::string value = line.substr(p, line.find_first_of(std::string(" \t\r\0", 4), p) - p);
        std::string device = value.substr(0, 6);
        for (char& c : device) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (device != "cdrom:") return {};
        value = value.substr(6);
        while (!value.empty() && (value[0] == '\\' || value[0] == '/')) value.erase(0, 1);
        return value;
    }
    return {};
}

bool disc_boot_check(const std::string& disc_path, std::string& error) {
    DiscImage* disc = disc_open(disc_path.c_str());
    if (disc == nullptr) {
        const std::string why = open_failure(disc_path);
        error = disc_path + ": the disc image cannot be opened" + (why.empty() ? "" : ": " + why);
        return false;
    }
    const bool ok = check(disc, disc_path, error);
    disc_close(disc);
    return ok;
}

std::string game_id_from_program(const std::string& program) {
    const size_t slash = program.find_last_of("\\/");
    std::string id;
    for (char c : program.substr(slash == std::string::npos ? 0 : slash + 1))
        if (std::isalnum(static_cast<unsigned char>(c))) id += char(std::toupper(static_cast<unsigned char>(c)));
    if (id.size() < 9) return {};
    for (size_t i = 0; i < 9; ++i)
        if (i < 4 ? !std::isalpha(static_cast<unsigned char>(id[i])) : !std::isdigit(static_cast<unsigned char>(id[i])))
            return {};
    return id.substr(0, 4) + "-" + id.substr(4, 5);
}

std::string disc_region_from_serial(const std::string& game_id) {
    if (game_id.size() < 4) return {};
    std::string p = game_id.substr(0, 4);
    for (char& c : p) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const char* u : {"SCUS", "SLUS", "LSP9"})
        if (p == u) return "NTSC-U";
    for (const char* e : {"SCES", "SLES", "SCED", "SLED"})
        if (p == e) return "PAL";
    for (const char* j : {"SCPS", "SLPS", "SLPM", "SCPM", "ESPM"})
        if (p == j) return "NTSC-J";
    return {};
}

const char* region_licence_string(const std::string& region) {
    return region == "PAL" ? "SCEE" : region == "NTSC-J" ? "SCEI" : "SCEA";
}

// The boot executable of the disc (the file SYSTEM.CNF names, else PSX.EXE),
// whole; empty when there is none. `name` receives its name on the disc.
std::vector<uint8_t> read_disc_boot_exe(const std::string& disc_path, std::string* name) {
    std::vector<uint8_t> file;
    DiscImage* disc = disc_open(disc_path.c_str());
    if (disc == nullptr) return file;
    std::vector<uint8_t> cnf(2047);
    const size_t n = disc_read_file(disc, "SYSTEM.CNF", cnf.data(), cnf.size());
    std::string path = n > 0 ? boot_line_program(std::string(reinterpret_cast<const char*>(cnf.data()), n))
                             : std::string("PSX.EXE");
    path = path.substr(0, path.find(';'));
    const size_t slash = path.find_last_of("/\\");
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    uint32_t size = path.empty() ? 0 : disc_file_size(disc, path);
    // A name without an extension is recorded with its separator ("MAIN.;1").
    if (size == 0 && !path.empty() && name->find('.') == std::string::npos) {
        path += '.';
        size = disc_file_size(disc, path);
    }
    // The size is the directory record's, which a damaged or hostile disc
    // can set to gigabytes: no program is larger than its header and main
    // RAM, and the boot check refuses such a file with its own message.
    if (size > 2048 && size <= 2048 + 0x200000) {
        file.resize(size);
        file.resize(disc_read_file(disc, path, file.data(), file.size()));
    }
    disc_close(disc);
    return file;
}
