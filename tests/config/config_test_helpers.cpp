/*
 * Fills MIPS instruction words into fixture texts and builds blank PS-X EXE images. expand hands
 * its single text to expand_all, which gathers the distinct instructions of its texts, has
 * assemble run the cross tools on them once, and then replaces each placeholder from the returned
 * map. A tool that fails ends in a std::runtime_error with its output.
 */
#include "config/config_test_helpers.h"

#include <cstring>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "common/test_util.h"

namespace cfgtest {

std::map<std::string, uint32_t> assemble(const std::vector<std::string>& lines) {
    std::map<std::string, uint32_t> out;
    if (lines.empty()) return out;
    kxtest::TempDir dir;
    // Without these settings the assembler could add or move instructions, and line i would no
    // longer be word i.
    std::string src = ".set noreorder\n.set noat\n.set nomacro\n.text\n";
    for (const auto& l : lines) src += l + "\n";
    kxtest::write_text(dir / "a.s", src);
    auto r = kxtest::run_command({"mipsel-linux-gnu-as", "-march=r3000", "-EL", "-o", (dir / "a.o").string(),
                                  (dir / "a.s").string()},
                                 true);
    if (r.status != 0) throw std::runtime_error("mipsel-linux-gnu-as failed: " + r.out);
    r = kxtest::run_command({"mipsel-linux-gnu-objcopy", "-O", "binary", "-j", ".text", (dir / "a.o").string(),
                             (dir / "a.bin").string()},
                            true);
    if (r.status != 0) throw std::runtime_error("objcopy failed: " + r.out);
    const auto bin = kxtest::read_file(dir / "a.bin");
    // Only a shortfall is an error; padding after the last instruction is ignored.
    if (bin.size() < lines.size() * 4) throw std::runtime_error("assembler produced too few words");
    for (size_t i = 0; i < lines.size(); i++) {
        uint32_t w;
        // Copies the -EL bytes in host order, so this counts on a little-endian host.
        std::memcpy(&w, bin.data() + 4 * i, 4);
        out[lines[i]] = w;
    }
    return out;
}

void expand_all(std::vector<std::string*> texts, const std::string& path) {
    std::set<std::string> insns;
    for (const std::string* t : texts)
        for (size_t p = t->find("{{"); p != std::string::npos; p = t->find("{{", p + 2)) {
            const size_t e = t->find("}}", p);
            insns.insert(t->substr(p + 2, e - p - 2));
        }
    const auto words = assemble(std::vector<std::string>(insns.begin(), insns.end()));
    for (std::string* t : texts) {
        std::string s = *t;
        // The search goes on at p itself, as the word put there holds no braces.
        for (size_t p = s.find("{{"); p != std::string::npos; p = s.find("{{", p)) {
            const size_t e = s.find("}}", p);
            const std::string w = fmt::format("0x{:08X}", words.at(s.substr(p + 2, e - p - 2)));
            s.replace(p, e + 2 - p, w);
        }
        // Steps past the inserted path, so a path that holds the placeholder cannot loop forever.
        for (size_t p = s.find("{path}"); p != std::string::npos; p = s.find("{path}", p + path.size()))
            s.replace(p, 6, path);
        *t = s;
    }
}

std::string expand(const std::string& text, const std::string& path) {
    std::string s = text;
    expand_all({&s}, path);
    return s;
}

// The text follows the 2048-byte header: text_size 0x1000 gives 6144 bytes.
std::vector<uint8_t> make_psx_exe(uint32_t entry, uint32_t load, uint32_t text_size, uint32_t stack) {
    std::vector<uint8_t> f(2048 + text_size, 0);
    std::memcpy(f.data(), "PS-X EXE", 8);
    auto put = [&](size_t off, uint32_t v) { std::memcpy(f.data() + off, &v, 4); };
    put(0x10, entry);
    put(0x18, load);
    put(0x1C, text_size);
    put(0x30, stack);
    return f;
}

}  // namespace cfgtest
