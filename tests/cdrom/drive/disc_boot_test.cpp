// Discs booted as a user boots them: guest programs wrapped into ISO9660
// images by genisoimage, then into raw MODE2/2352 sectors (sync, header,
// EDC/ECC) as a cue/bin and through chdman as a CHD, started with
// `kestrelix-game --headless --disc`; each case checks the program's console
// lines, and each bad disc the message and the exit status.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom/boot/boot_check.h"
#include "cdrom/image/reader/disc_image.h"
#include "cdrom/image/access/iso9660.h"
#include "common/test_util.h"
#include "tests/cdrom/disc_fixtures.h"

namespace fs = std::filesystem;
using kxdisc::Bytes;

namespace {

struct Tree {
    std::string system_cnf;  // empty: no SYSTEM.CNF
    std::string exe_name;    // file name of the program on the disc
    Bytes exe;
};

Bytes read_exe(const char* path) { return kxtest::read_file(path); }

Bytes data_file() {
    Bytes b(5000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

fs::path make_iso(const fs::path& dir, const Tree& t) {
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "DATA");
    if (!t.system_cnf.empty()) kxtest::write_text(tree / "SYSTEM.CNF", t.system_cnf);
    if (!t.exe_name.empty()) kxtest::write_file(tree / t.exe_name, t.exe);
    kxtest::write_file(tree / "DATA" / "FILE.BIN", data_file());
    kxtest::write_text(tree / "DATA" / "NOTE.TXT", "hi\n");
    const fs::path iso = dir / "game.iso";
    auto r = kxtest::run_command({"genisoimage", "-quiet", "-o", iso.string(), tree.string()}, true);
    EXPECT_EQ(r.status, 0) << r.out;
    return iso;
}

// Gives a file's directory record another size. The size is recorded both
// ways round: little-endian at 10, big-endian at 14.
void set_record_size(const fs::path& iso, const char* file, uint32_t record_size) {
    DiscImage image;
    disc_image_init(&image);
    ASSERT_TRUE(disc_image_load(&image, iso.string()));
    uint32_t lba = 0, size = 0;
    bool is_dir = false;
    uint64_t pos = 0;
    ASSERT_TRUE(iso9660_lookup_path(&image, file, &lba, &size, &is_dir, &pos));
    disc_image_destroy(&image);
    Bytes bytes = kxtest::read_file(iso);
    for (int i = 0; i < 4; ++i) {
        bytes[pos + 10 + i] = uint8_t(record_size >> (8 * i));
        bytes[pos + 14 + i] = uint8_t(record_size >> (8 * (3 - i)));
    }
    kxtest::write_file(iso, bytes);
}

// The ISO as raw Mode 2 Form 1 sectors behind a cue sheet.
fs::path make_cue(const fs::path& dir, const fs::path& iso) {
    kxtest::write_file(dir / "game.bin", kxdisc::iso_to_mode2(kxtest::read_file(iso)));
    kxtest::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return dir / "game.cue";
}

struct GameRun {
    int status = -1;
    std::string out;
};

GameRun boot(const fs::path& dir, const fs::path& disc, const std::vector<std::string>& more = {}) {
    kxtest::ScopedCwd cwd(dir);
    // From the test's folder: the memory cards made beside the program stay
    // there.
    std::vector<std::string> argv = {kxtest::program_in(dir, KX_GAME_EXE), "--headless", "--disc", disc.string()};
    argv.insert(argv.end(), more.begin(), more.end());
    auto r = kxtest::run_command(argv, true);
    return {r.status, r.out};
}

// The boot hands SYSTEM.CNF's EVENT, TCB and STACK (hexadecimal) to
// SetConf; the tty holds descriptors 0 and 1, so the first file is 2.
const char kFileProgramOutput[] =
    "conf 12 3 801ff800\nto the tty\ntty write 11\ntty read 0\n"
    "open 2\nread 5000\nchecksum %08x\nlseek 4096\ntail read 8\ntail byte 3\nclose 2\nclosed again -1\n"
    "missing -1\nfile FILE.BIN;1 5000\nfile NOTE.TXT;1 3\nunimplemented -1\nunimplemented -1\nerase 0\n";

std::string file_program_output() {
    uint32_t sum = 0;
    for (uint8_t b : data_file()) sum = sum * 31u + b;
    char text[512];
    std::snprintf(text, sizeof text, kFileProgramOutput, sum);
    return text;
}

}  // namespace

// The file-reading program from each kind of image, booted through a
// SYSTEM.CNF that names it in a folder-less path with its version.
TEST(DiscBoot, ReadsADataFileThroughTheBiosFromEveryImageKind) {
    for (const char* kind : {"iso", "cue", "chd"}) {
        SCOPED_TRACE(kind);
        kxtest::TempDir dir;
        fs::path disc = make_iso(dir.path(), {"BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 3\r\nEVENT = 0C\r\nSTACK = 801FF800\r\n",
                                              "PROG.EXE", read_exe(KX_DISC_FILE_EXE)});
        if (std::string(kind) != "iso") disc = make_cue(dir.path(), disc);
        if (std::string(kind) == "chd") disc = kxdisc::make_chd(disc, dir / "game.chd");
        const GameRun r = boot(dir.path(), disc);
        EXPECT_EQ(r.status, 0) << r.out;
        // A call the kernel lacks is noted once, on the program's own log,
        // never in the guest's console lines. (Erasing a disc file fails,
        // 0, whether or not the kernel has the call: memory cards bring it.)
        EXPECT_EQ(kxtest::tty_lines(r.out), file_program_output()) << r.out;
        const std::string note = "\nkestrelix: BIOS call B0:FE not implemented\n";
        const size_t at = r.out.find(note);
        EXPECT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(note, at + 1), std::string::npos) << r.out;
    }
}

// SYSTEM.CNF as some discs write it: lower case, tabs, no backslash, a
// program name without extension (recorded on the disc as "PROG.;1") and
// NUL padding after the line; the program file runs on past the text its
// header declares. The check passes and the BIOS boots it. The player
// picks the data track's .bin of a two-track dump: its cue sheet is
// mounted instead, and the program says so.
TEST(DiscBoot, LooseBootLineAndExtensionlessProgram) {
    kxtest::TempDir dir;
    const std::string cnf = std::string("boot\t=\tcdrom:prog;1\0\0\0\0", 23) + "\r\nTCB=4\r\n";
    Bytes exe = read_exe(KX_DISC_FILE_EXE);
    exe.resize(exe.size() + 3000, 0xA5);
    const fs::path cue = make_cue(dir.path(), make_iso(dir.path(), {cnf, "PROG", exe}));
    std::string error;
    EXPECT_TRUE(disc_boot_check(cue.string(), error)) << error;
    kxtest::write_file(dir / "track2.bin", kxdisc::audio_sectors(160, 1));
    kxtest::write_text(cue, "\xEF\xBB\xBFREM made by a dumper\r\nFILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n"
                            "    INDEX 01 00:00:00\r\nFILE \"Track2.BIN\" BINARY\r\n  TRACK 02 AUDIO\r\n"
                            "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
    const GameRun r = boot(dir.path(), dir / "game.bin");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("kestrelix: Mounting \"game.cue\" instead of \"game.bin\" so the disc's 2 tracks"),
              std::string::npos)
        << r.out;
    EXPECT_NE(kxtest::tty_lines(r.out).find("read 5000\n"), std::string::npos) << r.out;
}

// An entry point outside the range the executable loads: the console starts
// there all the same, so the disc boots, with the warning generate gives
// for the same executable.
TEST(DiscBoot, AnEntryPointOutsideTheLoadedImageBootsWithAWarning) {
    kxtest::TempDir dir;
    Bytes exe = read_exe(KX_DISC_FILE_EXE);
    uint32_t load = 0, size = 0;
    std::memcpy(&load, exe.data() + 0x18, 4);
    std::memcpy(&size, exe.data() + 0x1C, 4);
    const uint32_t pc = load + size;
    std::memcpy(exe.data() + 0x10, &pc, 4);
    const fs::path iso = make_iso(dir.path(), {"", "PSX.EXE", exe});
    std::string error;
    testing::internal::CaptureStdout();
    const bool ok = disc_boot_check(iso.string(), error);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << error;
    char text[160];
    std::snprintf(text, sizeof text, "kestrelix: PSX.EXE;1: Warning: Entry point 0x%08X is outside loaded range "
                  "[0x%08X, 0x%08X). This may indicate overlay-based loading.\n", pc, load, load + size);
    EXPECT_EQ(out, text);
}

// Without SYSTEM.CNF the BIOS starts PSX.EXE; this one is over 512 KiB and
// its sum covers every word of it.
TEST(DiscBoot, LargeProgramFromPsxExe) {
    kxtest::TempDir dir;
    const Bytes exe = read_exe(KX_DISC_BIG_EXE);
    ASSERT_GT(exe.size(), 512u * 1024u);
    const fs::path cue = make_cue(dir.path(), make_iso(dir.path(), {"", "PSX.EXE", exe}));
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 600 * 1024 / 4; ++i) {
        const uint32_t w = i == 600 * 1024 / 4 - 1 ? 0x00C0FFEEu : 0x9E3779B9u;
        sum = (sum << 1 | sum >> 31) ^ w;
    }
    char expected[64];
    std::snprintf(expected, sizeof expected, "big program sum %08x\n", sum);
    const GameRun r = boot(dir.path(), cue);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(kxtest::tty_lines(r.out), expected) << r.out;
}

// Discs the console could not start: a clear line naming the file and the
// reason, exit status 1, the guest never started.
TEST(DiscBoot, BadDiscsEndWithAMessage) {
    const Bytes good = read_exe(KX_DISC_FILE_EXE);
    Bytes bad_magic = good;
    bad_magic[0] = 'X';
    Bytes too_big = good;
    const uint32_t load = 0x801F0000, size = 0x20000;
    std::memcpy(too_big.data() + 0x18, &load, 4);
    std::memcpy(too_big.data() + 0x1C, &size, 4);
    too_big.resize(2048 + size);
    // The CPU cannot start there: refused before the BIOS loads it, in the
    // words generate uses for the same executable.
    Bytes misaligned = good;
    uint32_t pc = 0;
    std::memcpy(&pc, misaligned.data() + 0x10, 4);
    pc += 2;
    std::memcpy(misaligned.data() + 0x10, &pc, 4);
    char misaligned_text[96];
    std::snprintf(misaligned_text, sizeof misaligned_text,
                  "PSX.EXE;1: damaged executable: Invalid entry point 0x%08X. Must be word-aligned", pc);
    struct Case {
        const char* name;
        Tree tree;
        bool truncate_exe;
        std::string message;
        uint32_t record_size = 0;  // when not 0, PSX.EXE's directory record gives this size
    } cases[] = {
        {"nothing to boot", {"", "", {}}, false, "neither SYSTEM.CNF nor PSX.EXE is on the disc"},
        {"boot line names a missing file", {"BOOT = cdrom:\\GONE.EXE;1\r\n", "", {}}, false,
         "GONE.EXE;1: not found on the disc"},
        {"no boot line", {"TCB = 4\r\n", "PSX.EXE", good}, false, "SYSTEM.CNF has no BOOT line"},
        {"damaged header", {"", "PSX.EXE", bad_magic}, false, "PSX.EXE;1: damaged executable"},
        {"entry point not word-aligned", {"", "PSX.EXE", misaligned}, false, misaligned_text},
        {"load range past RAM", {"", "PSX.EXE", too_big}, false,
         "PSX.EXE;1: load range 0x801F0000..0x80210000 does not fit RAM"},
        {"image ends inside the program", {"", "PSX.EXE", good}, true, "PSX.EXE;1: sector"},
        // Sizes no disc holds: refused from the record alone, before any
        // read or allocation of that size.
        {"record size near 2 GiB", {"", "PSX.EXE", good}, false, "PSX.EXE;1: sector", 0x7FFFFFF0u},
        {"record size near 4 GiB", {"", "PSX.EXE", good}, false, "PSX.EXE;1: sector", 0xFFFFF000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        const fs::path iso = make_iso(dir.path(), c.tree);
        if (c.truncate_exe) {
            DiscImage image;
            disc_image_init(&image);
            ASSERT_TRUE(disc_image_load(&image, iso.string()));
            uint32_t lba = 0, size = 0;
            bool is_dir = false;
            ASSERT_TRUE(iso9660_lookup_path(&image, "PSX.EXE", &lba, &size, &is_dir));
            disc_image_destroy(&image);
            fs::resize_file(iso, (lba + 1) * 2048ull);
        }
        if (c.record_size != 0) set_record_size(iso, "PSX.EXE", c.record_size);
        const GameRun r = boot(dir.path(), iso);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("kestrelix: " + iso.string() + ": " + c.message), std::string::npos) << r.out;
        EXPECT_EQ(kxtest::tty_lines(r.out), "") << r.out;
    }
}

// The program the disc boots is read whole for its layout, its checksum and
// the mods keyed to it, before the boot check runs. A directory record
// claiming gigabytes must not make that read allocate them: with the address
// space held to what the process already has plus 256 MB, the read returns
// nothing instead of failing to allocate.
TEST(DiscBoot, AHugeRecordSizeAllocatesNothing) {
    kxtest::TempDir dir;
    const fs::path iso = make_iso(dir.path(), {"", "PSX.EXE", read_exe(KX_DISC_FILE_EXE)});
    set_record_size(iso, "PSX.EXE", 0xFFFFF000u);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::FILE* f = std::fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (f == nullptr || std::fscanf(f, "%lu", &pages) != 1) _exit(3);
        std::fclose(f);
        const rlim_t cap = rlim_t(pages) * 4096 + (256u << 20);
        const struct rlimit limit = {cap, cap};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
        std::string name;
        try {
            _exit(read_disc_boot_exe(iso.string(), &name).empty() && name == "PSX.EXE" ? 0 : 1);
        } catch (...) {
            _exit(2);  // the allocation failed
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: something was read, 2: the allocation failed";
}

// One "0x%08X" value of the last-run report's cpu object: a named field, or
// general register n of its gpr list.
std::string report_cpu_value(const fs::path& report, const std::string& field, int n = -1) {
    const std::string text = kxtest::read_text(report);
    const size_t cpu = text.find("\"cpu\": {");
    if (cpu == std::string::npos) return "<no cpu>";
    size_t at = text.find("\"" + field + "\": ", cpu);
    if (at == std::string::npos) return "<absent>";
    at = text.find("0x", at);
    for (int i = 0; i < n; ++i) at = text.find("0x", at + 2);
    return text.substr(at, 10);
}

// How the guest ends is how the program ends: the code it exits with is the
// process status; an exception nothing resolves ends it with status 1, a
// note naming the exception on the program's log and a last-run report that
// holds the guest's registers and the faulting PC; boots the kernel refuses
// end with status 1 and a note saying why.
TEST(DiscBoot, TheGuestsEndingIsTheProgramsStatus) {
    {
        kxtest::TempDir dir;
        const GameRun r = boot(dir.path(), make_iso(dir.path(), {"", "PSX.EXE", read_exe(KX_EXIT_CODE_EXE)}));
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_EQ(kxtest::tty_lines(r.out), "leaving with 3\n") << r.out;
    }
    {
        kxtest::TempDir dir;
        // --verbose: the run loop says where execution ended.
        const GameRun r =
            boot(dir.path(), make_iso(dir.path(), {"", "PSX.EXE", read_exe(KX_FAULT_EXIT_EXE)}), {"--verbose"});
        EXPECT_EQ(r.status, 1) << r.out;
        const std::string tty = kxtest::tty_lines(r.out);
        ASSERT_EQ(tty.rfind("break at ", 0), 0u) << r.out;
        const std::string pc = "0x" + tty.substr(9, 8);
        std::string upper_pc = pc;
        for (size_t i = 2; i < upper_pc.size(); ++i) upper_pc[i] = char(std::toupper(upper_pc[i]));
        EXPECT_NE(r.out.find("\nkestrelix open BIOS: unhandled exception, cause 00000024 at " + tty.substr(9, 8) +
                             "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("execution completed, PC=" + upper_pc), std::string::npos) << r.out;
        const fs::path report = dir.path() / "psx_last_run_report.json";
        EXPECT_EQ(report_cpu_value(report, "pc"), upper_pc);
        EXPECT_EQ(report_cpu_value(report, "gpr", 16), "0x5EED0016");
        EXPECT_EQ(report_cpu_value(report, "gpr", 17), "0x00001234");
        EXPECT_EQ(report_cpu_value(report, "gpr", 0), "0x00000000");
    }
    // Refused by the kernel, though the disc holds what it names.
    const std::string deep = "DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY\\";
    const struct {
        const char* name;
        std::string cnf, exe_name;
        Bytes exe;
        std::string note;
    } refusals[] = {
        {"boot path over 78 characters", "BOOT = cdrom:\\" + deep + "PROGRAM.EXE;1\r\n", "", read_exe(KX_EXIT_CODE_EXE),
         "kestrelix open BIOS: cdrom:SYSTEM.CNF;1: BOOT path longer than 78 characters"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        fs::path iso;
        if (c.exe_name.empty()) {
            // The program deep in folders, where the boot line names it.
            const fs::path tree = dir.path() / "tree";
            fs::path folder = tree;
            for (int i = 0; i < 7; ++i) folder /= "DIRECTRY";
            fs::create_directories(folder);
            kxtest::write_file(folder / "PROGRAM.EXE", c.exe);
            kxtest::write_text(tree / "SYSTEM.CNF", c.cnf);
            iso = dir.path() / "game.iso";
            // -D: the eighth level of the tree kept in place, as a disc may have it.
            auto mk = kxtest::run_command({"genisoimage", "-quiet", "-D", "-o", iso.string(), tree.string()}, true);
            ASSERT_EQ(mk.status, 0) << mk.out;
        } else {
            iso = make_iso(dir.path(), {c.cnf, c.exe_name, c.exe});
        }
        const GameRun r = boot(dir.path(), iso);
        EXPECT_EQ(r.status, 1) << r.out;
        // A line of its own (the first one, as nothing else is printed).
        EXPECT_NE(("\n" + r.out).find("\n" + c.note + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(kxtest::tty_lines(r.out), "") << r.out;
    }
}

// The boot line's program, its serial and the region the drive reports.
TEST(DiscBoot, BootLineSerialAndRegion) {
    const struct {
        const char* cnf;
        const char* program;
        const char* id;
        const char* region;
        const char* licence;
    } cases[] = {
        {"BOOT = cdrom:\\SLUS_000.01;1\r\n", "SLUS_000.01;1", "SLUS-00001", "NTSC-U", "SCEA"},
        {"TCB=4\nboot=CDROM:/GAME/SCES_123.45;1 arg\n", "GAME/SCES_123.45;1", "SCES-12345", "PAL", "SCEE"},
        {"BOOT = cdrom:\\\\SLPM_876.54;1\r\n", "SLPM_876.54;1", "SLPM-87654", "NTSC-J", "SCEI"},
        {"BOOT = CDROM:\\Main.Exe;1\r\n", "Main.Exe;1", "", "", "SCEA"},
        {"BOOT = bu00:MAIN.EXE\r\n", "", "", "", "SCEA"},
        {"STACK = 801FFF00\r\n", "", "", "", "SCEA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cnf);
        const std::string program = boot_line_program(c.cnf);
        EXPECT_EQ(program, c.program);
        EXPECT_EQ(game_id_from_program(program), c.id);
        EXPECT_EQ(disc_region_from_serial(c.id), c.region);
        EXPECT_STREQ(region_licence_string(c.region), c.licence);
    }
    // NUL padding ends the value, as it ends the text the BIOS reads.
    EXPECT_EQ(boot_line_program(std::string("BOOT = cdrom:\\SLUS_000.01\0\0", 27)), "SLUS_000.01");
}

// An image that will not open, or a file that is no disc at all: the
// message says why, so the player knows which file to look at.
TEST(DiscBoot, ImagesThatDoNotOpenSayWhy) {
    kxtest::TempDir dir;
    const fs::path& d = dir.path();
    fs::create_directories(d / "folder.iso");
    kxtest::write_text(d / "empty.iso", "");
    kxtest::write_text(d / "lost.cue", "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    kxtest::write_text(d / "track.wav", "RIFF");
    kxtest::write_text(d / "wave.cue", "FILE \"track.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    kxtest::write_text(d / "bare.cue", "REM no files\n");
    kxtest::write_text(d / "junk.chd", "not a compressed hunks file, just text");
    kxtest::write_file(d / "form2.bin", Bytes(2336 * 4));
    kxtest::write_text(d / "form2.cue", "FILE form2.bin BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n");
    kxtest::write_text(d / "mixed.cue", "FILE form2.bin BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                        "  TRACK 02 MODE2/2352\n    INDEX 01 00:00:01\n");
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"gone.cue", "no such file"},
        {"folder.iso", "is a folder, not a disc image"},
        {"empty.iso", "the file is empty"},
        {"lost.cue", "track file lost.bin named by the cue sheet is missing"},
        {"wave.cue", "track file track.wav is not a BINARY file"},
        {"bare.cue", "the cue sheet names no track file"},
        {"form2.cue", "track file form2.bin has 2336-byte sectors, which are not supported"},
        {"mixed.cue", "the tracks of form2.bin declare different sector sizes"},
        {"junk.chd", ""},  // the CHD reader's own words
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (d / c.name).string();
        std::string error;
        EXPECT_FALSE(disc_boot_check(path, error));
        const std::string head = path + ": the disc image cannot be opened: ";
        ASSERT_EQ(error.compare(0, head.size(), head), 0) << error;
        if (*c.reason) EXPECT_EQ(error.substr(head.size()), c.reason);
        else EXPECT_GT(error.size(), head.size());
    }
    // A program where the disc belongs opens as a flat image but holds no
    // volume; the message says what the file is.
    std::string error;
    EXPECT_FALSE(disc_boot_check(KX_DISC_FILE_EXE, error));
    EXPECT_EQ(error, std::string(KX_DISC_FILE_EXE) +
                         ": no ISO9660 volume on the disc (the file is a PS-X EXE: a disc image that holds it as "
                         "PSX.EXE boots it)");
}

// A FIFO where a file belongs (the disc, a cue sheet's track file, the BIOS,
// a memory card) would block open() until a writer comes: each is refused
// with a message naming it, and the program never waits on it (the run is
// bounded by `timeout`, whose status 124 would show a wait).
TEST(DiscBoot, FifosWhereFilesBelongAreRefused) {
    kxtest::TempDir dir;
    const fs::path& d = dir.path();
    for (const char* name : {"disc.iso", "track.bin", "bios.bin"})
        ASSERT_EQ(::mkfifo((d / name).c_str(), 0600), 0) << name;
    kxtest::write_text(d / "game.cue", "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    fs::create_directories(d / "cards");
    ASSERT_EQ(::mkfifo((d / "cards" / "card1.mcd").c_str(), 0600), 0);
    // A card link whose target is gone is kept, not replaced by a blank card.
    fs::create_directories(d / "linked");
    fs::create_symlink(d / "elsewhere" / "card1.mcd", d / "linked" / "card1.mcd");
    const std::string fifo = "is not a regular file (a FIFO, device or socket)";
    // A disc named on the command line that cannot be read is refused when
    // it is chosen (the run does not go on without it).
    const struct {
        std::vector<std::string> args;
        std::string message;
        int status;
    } cases[] = {
        {{"--disc", (d / "disc.iso").string()},
         "Disc Image Not Found: " + (d / "disc.iso").string() + " " + fifo + "\n\nSelected path:\n" +
             (d / "disc.iso").string() + "\nkestrelix: no disc image selected; exiting.",
         1},
        {{"--disc", (d / "game.cue").string()},
         "Disc Image Not Found: " + (d / "track.bin").string() + " " + fifo + "\n\nSelected path:\n" +
             (d / "game.cue").string() + "\nkestrelix: no disc image selected; exiting.",
         1},
        {{"--bios", (d / "bios.bin").string()}, "kestrelix: BIOS " + (d / "bios.bin").string() + " " + fifo, 1},
        {{"--memcard-dir", (d / "cards").string()},
         "kestrelix: memory card 1: " + (d / "cards" / "card1.mcd").string() + " " + fifo + "; the slot stays empty",
         0},
        {{"--memcard-dir", (d / "linked").string()},
         "kestrelix: memory card 1: " + (d / "linked" / "card1.mcd").string() +
             " is a link to a file that does not exist; the slot stays empty and the link is left untouched",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {"timeout", "60", kxtest::program_in(d, KX_GAME_EXE), "--headless"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        kxtest::ScopedCwd cwd(d);
        const auto r = kxtest::run_command(argv, true);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    EXPECT_EQ(fs::status(d / "cards" / "card1.mcd").type(), fs::file_type::fifo);

    // A game.toml whose executable is a FIFO: the disc boots, the FIFO is
    // never opened (the local copy of the program is only a guard's source).
    {
        const fs::path game = d / "game";
        fs::create_directories(game);
        ASSERT_EQ(::mkfifo((game / "prog.exe").c_str(), 0600), 0);
        kxtest::write_text(game / "game.toml",
                           "[game]\nname = \"Fifo\"\nid = \"SLUS-00001\"\nexe = \"prog.exe\"\n"
                           "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                           "stack_base = \"0x801FFFF0\"\n[recompiler]\nseeds = \"prog.seeds\"\n");
        const fs::path iso = make_iso(game, {"", "PSX.EXE", read_exe(KX_DISC_FILE_EXE)});
        kxtest::ScopedCwd cwd(game);
        const auto r = kxtest::run_command({"timeout", "60", kxtest::program_in(d, KX_GAME_EXE), "--headless", "--game",
                                            (game / "game.toml").string(), "--disc", iso.string()},
                                           true);
        EXPECT_NE(r.status, 124) << r.out;
        EXPECT_NE(r.out.find("loaded game config"), std::string::npos) << r.out;
    }
    EXPECT_EQ(fs::read_symlink(d / "linked" / "card1.mcd"), d / "elsewhere" / "card1.mcd");
}
