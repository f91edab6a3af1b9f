// Configuration files that are not regular files, and what interrupted
// writes leave behind. A FIFO in a file's place would block open() until a
// writer came: every reader refuses it at once instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/test_util.h"
#include "config/game/game_config.h"
#include "config/options/game_options_decl.h"
#include "config/options/game_options_store.h"
#include "config/settings/settings.h"
#include "config/shared/file_kind.h"
#include "config/shared/stale_files.h"

namespace fs = std::filesystem;

namespace {

// The message of what the call raised; empty when it raised nothing.
std::string raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(InputFiles, FifosInPlaceOfConfigurationFilesAreRefusedWithoutWaiting) {
    kxtest::TempDir dir;
    for (const char* name : {"game.toml", "settings.toml", "game_options.toml", "card.options"})
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0) << name;
    const std::string game = (dir / "game.toml").string();
    EXPECT_EQ(raised([&] { load_game_config(game); }),
              "cannot read " + game + ": is not a regular file (a FIFO, device or socket)");
    const std::string options = (dir / "game_options.toml").string();
    EXPECT_EQ(raised([&] { load_game_options(options); }),
              "cannot read " + options + ": is not a regular file (a FIFO, device or socket)");
    // settings.toml that cannot be read counts as broken, as a syntax error does.
    EXPECT_TRUE(load_user_settings((dir / "settings.toml").string()).parse_failed);
    // The persisted game options: nothing read, the fields keep their values.
    const uint32_t address = 0x80010000u;
    const int size = 1;
    const char* field = "volume";
    EXPECT_EQ(load_game_options_file((dir / "card.options").c_str(), &address, &size, &field, nullptr, nullptr, 1), 1);

    // The shared helpers say the same of a FIFO, and read a regular file whole.
    int err = 0;
    EXPECT_FALSE(read_input_file(game, &err));
    EXPECT_EQ(err, kInputNotRegular);
    EXPECT_EQ(fopen_input_file(game.c_str()), nullptr);
    kxtest::write_text(dir / "plain.txt", "text");
    EXPECT_EQ(read_input_file((dir / "plain.txt").string()).value_or(""), "text");
    EXPECT_FALSE(read_input_file(dir.path().string(), &err));
    EXPECT_EQ(err, EISDIR);
}

void age(const fs::path& path, int seconds) {
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
}

// A write killed before its rename leaves its temporary file; the reader
// removes such files of its own when they are old, and nothing else.
TEST(InputFiles, StaleTemporariesOfInterruptedWritesAreRemovedByNameAndAge) {
    kxtest::TempDir dir;
    kxtest::write_text(dir / "settings.toml", "[video]\n");
    const struct {
        const char* name;
        int age;
        bool removed;
    } files[] = {
        {".settings.toml.tmp.AbC123", 3600, true},   // an old temporary of the settings writer
        {".settings.toml.tmp.XyZ789", 0, false},     // one a running write may still own
        {".settings.toml.tmp.", 3600, false},        // not a name the writer makes
        {".other.toml.tmp.AbC123", 3600, false},     // another file's
        {"settings.toml.tmp.AbC123", 3600, false},   // not hidden: not the writer's
        {"game.options.tmp-Q1w2E3", 3600, true},     // the game-options store's
        {"game.options.tmp-Q1w2E4", 0, false},
    };
    for (const auto& f : files) {
        kxtest::write_text(dir / f.name, "partial");
        age(dir / f.name, f.age);
    }
    // A link of that name is never touched (nor what it points to).
    kxtest::write_text(dir / "elsewhere", "keep");
    fs::create_symlink(dir / "elsewhere", dir / ".settings.toml.tmp.Link01");
    age(dir / ".settings.toml.tmp.Link01", 3600);

    load_user_settings((dir / "settings.toml").string());
    const uint32_t address = 0x80010000u;
    const int size = 1;
    const char* field = "volume";
    load_game_options_file((dir / "game.options").c_str(), &address, &size, &field, nullptr, nullptr, 1);
    for (const auto& f : files) EXPECT_EQ(!fs::exists(dir / f.name), f.removed) << f.name;
    EXPECT_TRUE(fs::is_symlink(dir / ".settings.toml.tmp.Link01"));
    EXPECT_EQ(kxtest::read_text(dir / "elsewhere"), "keep");
}

}  // namespace
