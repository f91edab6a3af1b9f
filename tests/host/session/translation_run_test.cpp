// Translations run as a player runs them: a translations folder beside
// game.toml replaces the Shift_JIS text a guest program hands to its own
// routine and patches two VRAM pixels it uploads; the program prints what
// it sees. Without the folder, or in a passthrough language, it sees its
// own bytes, as it does when a translation file is broken (skipped with a
// line).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_util.h"

namespace fs = std::filesystem;

namespace {

const char* kTranslation =
    "[[entry]]\nsrc_hex = \"82b182f182c982bf82cd\"\nen = \"Hi\"\n"
    "[[vram_patch]]\nx = 16\ny = 8\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"1f00e003\"\n";

struct Game {
    kxtest::TempDir dir;
    fs::path disc;

    Game() {
        const std::vector<uint8_t> exe = kxtest::read_file(KX_XLATE_TEXT_EXE);
        const fs::path tree = dir.path() / "tree";
        fs::create_directories(tree);
        kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 4\r\nSTACK = 801FFF00\r\n");
        kxtest::write_file(tree / "PROG.EXE", exe);
        disc = dir.path() / "game.iso";
        auto r = kxtest::run_command({"genisoimage", "-quiet", "-o", disc.string(), tree.string()}, true);
        EXPECT_EQ(r.status, 0) << r.out;
        kxtest::write_file(dir.path() / "PROG.EXE", exe);
        kxtest::write_text(dir.path() / "game.toml",
                           "[game]\nname = \"Translation\"\nid = \"KXTR-00001\"\nexe = \"PROG.EXE\"\n[recompiler]\n");
    }
    void translation(const std::string& text) {
        fs::create_directories(dir.path() / "translations");
        kxtest::write_text(dir.path() / "translations" / "text.toml", text);
    }
    kxtest::RunResult run(std::vector<std::string> env = {}) const {
        kxtest::ScopedCwd cwd(dir.path());
        return kxtest::run_command({kxtest::program_in(dir.path(), KX_GAME_EXE), "--headless", "--game", "game.toml",
                                    "--disc", disc.string()},
                                   true, env);
    }
};

}  // namespace

TEST(TranslationRun, GuestSeesTheTranslatedTextAndPatchedPixels) {
    struct Case {
        const char* name;
        bool folder;
        std::vector<std::string> env;
        const char* text;
        const char* vram;
    };
    const Case cases[] = {
        {"translated", true, {}, "text 82678289\n", "vram 001f 03e0\n"},
        {"passthrough language", true, {"PSX_LANG=jp"}, "text 82b182f182c982bf82cd\n", "vram 0001 0002\n"},
        {"no translations", false, {}, "text 82b182f182c982bf82cd\n", "vram 0001 0002\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game game;
        if (c.folder) game.translation(kTranslation);
        const auto r = game.run(c.env);
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string tty = kxtest::tty_lines(r.out);
        EXPECT_NE(tty.find(c.text), std::string::npos) << r.out;
        EXPECT_NE(tty.find(c.vram), std::string::npos) << r.out;
    }
}

// A broken translation file is skipped with one line naming it and why;
// the game starts and the guest sees its own text.
TEST(TranslationRun, ABrokenFileIsSkippedWithALine) {
    Game game;
    game.translation("msg_sep = [1]\n[[entry]]\nsrc_hex = \"82b182f182c982bf82cd\"\nen = \"Hi\"\n");
    const auto r = game.run();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("text.toml skipped: element 1 of \"msg_sep\" is not a table (integer)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(kxtest::tty_lines(r.out).find("text 82b182f182c982bf82cd\n"), std::string::npos) << r.out;
}
