/*
 * Gives the suites temporary directories, whole-file reads and writes, child processes and small
 * data helpers. Files are handled as bytes, and the text versions go through the byte versions, so
 * line ends stay as they are. A file or process step that cannot be set up throws, while a command
 * that runs and fails comes back as a status in RunResult for the caller to judge. The symbol
 * lookup runs its tool through the same function.
 */
#include "common/test_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kxtest {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "kxtest-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // With the error_code form, a directory that cannot be removed does not throw out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers it as well.
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
}

void write_text(const std::filesystem::path& p, const std::string& text)
{
    write_file(p, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> read_file(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + p.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string read_text(const std::filesystem::path& p)
{
    auto b = read_file(p);
    return std::string(b.begin(), b.end());
}

std::string tty_lines(const std::string& out) {
    std::string lines;
    size_t at = 0;
    while ((at = out.find("tty: ", at)) != std::string::npos) {
        const size_t end = out.find('\n', at);
        // Skips the 5 characters of the tag and keeps the newline: "tty: hi\n" gives "hi\n". If
        // the last line has no newline, substr stops at the end of the text and the next search
        // finds nothing.
        lines += out.substr(at + 5, end - at - 4);
        at = end;
    }
    return lines;
}

std::string program_in(const std::filesystem::path& dir, const std::string& program)
{
    // The link keeps the target as given, so a relative program path would be resolved from dir,
    // not from the working directory.
    const std::filesystem::path link = dir / std::filesystem::path(program).filename();
    std::error_code ec;
    if (!std::filesystem::is_symlink(link, ec)) std::filesystem::create_symlink(program, link);
    // The BIOS images the program finds beside itself come along.
    const std::filesystem::path bios = std::filesystem::path(program).parent_path() / "bios";
    if (std::filesystem::is_directory(bios, ec) && !std::filesystem::exists(dir / "bios", ec))
        std::filesystem::create_directory_symlink(bios, dir / "bios");
    return link.string();
}

RunResult run_command(const std::vector<std::string>& argv, bool merge_stderr,
                      const std::vector<std::string>& extra_env)
{
    // Close-on-exec: a command another thread starts meanwhile must not
    // inherit this pipe's write end, or this read waits for that command
    // to end too (a program waiting on a dialog that this thread answers
    // would never end).
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The copies made by dup2 do not inherit close-on-exec, so the command keeps its output
        // open.
        dup2(pipefd[1], 1);
        if (merge_stderr)
            dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        // An empty standard input gives a command that reads it end-of-file instead of a wait on
        // the terminal.
        int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devnull >= 0)
            dup2(devnull, 0);
        for (const auto& kv : extra_env)
            putenv(const_cast<char*>(kv.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if the exec failed. _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent holds a write end, the read loop would never see end-of-file.
    close(pipefd[1]);
    RunResult r;
    char buf[4096];
    ssize_t n;
    // Reading comes before waiting, because a command that fills the pipe would block and never
    // exit.
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        r.out.append(buf, size_t(n));
    close(pipefd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // A command killed by a signal gives 128 plus its number, such as 137 for signal 9.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

std::string hex(const uint8_t* data, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[data[i] >> 4];
        s += d[data[i] & 15];
    }
    return s;
}

// Returns 0 both when the tool fails and when the name is not listed.
uint32_t guest_symbol(const std::string& elf_path, const std::string& name) {
    const RunResult nm = run_command({"mipsel-linux-gnu-nm", elf_path}, true);
    if (nm.status != 0) return 0;
    std::istringstream in(nm.out);
    std::string addr, type, sym;
    while (in >> addr >> type >> sym)
        if (sym == name) return static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
    return 0;
}

}  // namespace kxtest
