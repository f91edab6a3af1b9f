/*
 * Builds small disc images for the tests and supplies independent results to check quernal
 * against. A data disc starts as a folder tree, becomes an ISO through genisoimage, is widened to
 * raw sectors, and is written out with a cue sheet naming it. The expected digests come from
 * reading the finished file again with zlib, md5sum and sha1sum, so those tools must be installed.
 * The process runner and the text filler stand apart from that path and share no state with it.
 */
#include "quernal/disc_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "common/test_util.h"

namespace fs = std::filesystem;

namespace quernal_test {

std::vector<uint8_t> make_iso(const fs::path& work,
                              const std::vector<std::pair<std::string, std::string>>& files)
{
    fs::path tree = work / "iso_tree";
    fs::create_directories(tree);
    for (const auto& [name, text] : files) {
        // A name may hold folders, as DATA/README.TXT does, so the parent is made before the file
        // is written.
        fs::create_directories((tree / name).parent_path());
        kxtest::write_text(tree / name, text);
    }
    fs::path iso = work / "tree.iso";
    auto r = kxtest::run_command({"genisoimage", "-quiet", "-V", "QUERNAL_TEST", "-o", iso.string(),
                                  tree.string()},
                                 true);
    if (r.status != 0)
        throw std::runtime_error("genisoimage failed: " + r.out);
    auto bytes = kxtest::read_file(iso);
    // The tree is removed so that a later call with the same work folder does not pack these files
    // again.
    fs::remove_all(tree);
    fs::remove(iso);
    return bytes;
}

std::vector<uint8_t> iso_to_raw_mode1(const std::vector<uint8_t>& iso)
{
    if (iso.size() % 2048)
        throw std::runtime_error("ISO size is not a multiple of 2048");
    const size_t sectors = iso.size() / 2048;
    std::vector<uint8_t> raw(sectors * 2352, 0);
    // Puts each decimal digit in its own half byte: 59 becomes 0x59. It holds for values from 0 to
    // 99.
    auto bcd = [](unsigned v) { return uint8_t(((v / 10) << 4) | (v % 10)); };
    for (size_t lba = 0; lba < sectors; ++lba) {
        uint8_t* s = raw.data() + lba * 2352;
        s[0] = 0x00;
        std::memset(s + 1, 0xFF, 10);
        s[11] = 0x00;
        // 75 frames make a second and 4500 a minute, so the lead-in is 150 frames. LBA 0 gets
        // 00:02:00, and LBA 4350 gives 4500, which is 01:00:00.
        const unsigned addr = unsigned(lba) + 150;
        s[12] = bcd(addr / 4500);
        s[13] = bcd((addr / 75) % 60);
        s[14] = bcd(addr % 75);
        s[15] = 1;  // mode 1
        // The data fills bytes 16 to 2063; the 288 bytes after it keep the zeros the vector was
        // created with.
        std::memcpy(s + 16, iso.data() + lba * 2048, 2048);
    }
    return raw;
}

std::vector<uint8_t> make_data_disc(const fs::path& dir, const std::string& bin_name,
                                    const std::string& cue_name)
{
    auto raw = iso_to_raw_mode1(make_iso(dir, {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\n"},
                                               {"SLUS_000.01", std::string(5000, 'x')},
                                               {"DATA/README.TXT", "quernal test disc\n"}}));
    kxtest::write_file(dir / bin_name, raw);
    kxtest::write_text(dir / cue_name, "FILE \"" + bin_name +
                                           "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    return raw;
}

static std::string first_word(const std::string& s)
{
    // md5sum and sha1sum print the digest, then spaces and the path. With no space in the text,
    // find gives npos and the whole string is returned.
    return s.substr(0, s.find(' '));
}

ToolDigests system_digests(const fs::path& file)
{
    ToolDigests d;
    auto bytes = kxtest::read_file(file);
    d.size = bytes.size();
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx", ::crc32(0L, bytes.data(), uInt(bytes.size())));
    d.crc32 = crc;
    d.md5 = first_word(kxtest::run_command({"md5sum", file.string()}).out);
    d.sha1 = first_word(kxtest::run_command({"sha1sum", file.string()}).out);
    return d;
}

QuernalRun run_quernal(const std::vector<std::string>& args, const fs::path& cwd)
{
    // Standard error goes to a file because the parent reads standard output to its end first.
    // With a second pipe, a child that filled it would block while the parent still waited on the
    // first.
    char err_tmpl[] = "/tmp/quernal-stderr-XXXXXX";
    int err_fd = mkstemp(err_tmpl);
    if (err_fd < 0)
        throw std::runtime_error("mkstemp failed");
    // The name goes at once; the open descriptor keeps the file alive until it is closed.
    unlink(err_tmpl);
    int pipefd[2];
    if (pipe(pipefd) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child leaves through _exit, so it does not run the test process's exit handlers or
        // flush its copied stdio buffers. Status 126 means the folder could not be entered, 127
        // that the binary could not be started.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        dup2(pipefd[1], 1);
        dup2(err_fd, 2);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QUERNAL_BIN));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUERNAL_BIN, argv.data());
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop would never see end of file.
    close(pipefd[1]);
    QuernalRun r;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        r.out.append(buf, size_t(n));
    close(pipefd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by a signal reports 128 plus its number, so signal 11 gives 139.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // The child's descriptor shares its file offset with this one, which therefore stands at the
    // end of what was written.
    lseek(err_fd, 0, SEEK_SET);
    while ((n = read(err_fd, buf, sizeof buf)) > 0)
        r.err.append(buf, size_t(n));
    close(err_fd);
    return r;
}

std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [key, value] : values) {
        const std::string mark = "{" + key + "}";
        // The search goes on after the inserted value, so a value that contains its own mark does
        // not loop. Keys later in the list do see text inserted by earlier ones.
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

}  // namespace quernal_test
