// Host paths: the executable's folder, configuration lookup (beside the
// executable and in the project root only), disc lists, the path-argument
// join and the atomic file writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <list>

#include "common/test_util.h"
#include "host/session/paths.h"

namespace fs = std::filesystem;

namespace {

class HostPaths : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("APPIMAGE"); }
    void TearDown() override { unsetenv("APPIMAGE"); }
    kxtest::TempDir dir;
};

TEST_F(HostPaths, ExecutableDir) {
    const std::string exe = (dir / "bin" / "kestrelix-game").string();
    EXPECT_EQ(executable_dir(exe.c_str()), (dir / "bin").string());
    EXPECT_EQ(executable_dir(nullptr), ".");
    EXPECT_EQ(executable_dir(""), ".");
    // Dot and dot-dot steps are resolved (lexically) in the folder given back.
    const std::string roundabout = (dir / "bin" / ".." / "bin" / "." / "kestrelix-game").string();
    EXPECT_EQ(executable_dir(roundabout.c_str()), (dir / "bin").string());
    EXPECT_EQ(executable_dir("../kx/build/kestrelix-game"),
              (fs::current_path().parent_path() / "kx" / "build").string());
    // A bare program name (started through PATH) is the running program's
    // folder, not the current directory.
    {
        kxtest::ScopedCwd cwd(dir.path());
        EXPECT_EQ(executable_dir("kestrelix-game"), fs::read_symlink("/proc/self/exe").parent_path().string());
    }
    // APPIMAGE wins; a relative value is taken against the current directory;
    // an empty value falls back to argv[0].
    setenv("APPIMAGE", "pkg/Kestrelix.AppImage", 1);
    EXPECT_EQ(executable_dir(exe.c_str()), (fs::current_path() / "pkg").string());
    setenv("APPIMAGE", "", 1);
    EXPECT_EQ(executable_dir(exe.c_str()), (dir / "bin").string());
}

TEST_F(HostPaths, ConfigFileIsFoundBesideTheExecutableOrInTheProjectRoot) {
    // project/build/kestrelix-game inside a project (CMakeLists.txt marks it).
    const fs::path project = dir / "project";
    fs::create_directories(project / "build");
    kxtest::write_text(project / "CMakeLists.txt", "");
    const std::string exe = (project / "build" / "kestrelix-game").string();
    EXPECT_EQ(find_config_file("game.toml", exe.c_str()), "");
    kxtest::write_text(project / "game.toml", "root");
    EXPECT_EQ(find_config_file("game.toml", exe.c_str()), (project / "game.toml").string());
    kxtest::write_text(project / "build" / "game.toml", "beside");
    EXPECT_EQ(find_config_file("game.toml", exe.c_str()), (project / "build" / "game.toml").string());
    EXPECT_EQ(find_config_file(nullptr, exe.c_str()), "");
    EXPECT_EQ(find_config_file("", exe.c_str()), "");
    // An absolute name is taken only when it exists, whatever lies beside the
    // executable.
    EXPECT_EQ(find_config_file((dir / "nowhere" / "game.toml").c_str(), exe.c_str()), "");
    EXPECT_EQ(find_config_file((project / "game.toml").c_str(), exe.c_str()), (project / "game.toml").string());
}

TEST_F(HostPaths, ConfigFileIsNotTakenFromFoldersFurtherUp) {
    // A game.toml two levels above an executable outside any project is not
    // used: it would bring its commands from an unrelated folder.
    fs::create_directories(dir / "a" / "b");
    kxtest::write_text(dir / "game.toml", "above");
    const std::string exe = (dir / "a" / "b" / "kestrelix-game").string();
    EXPECT_EQ(find_config_file("game.toml", exe.c_str()), "");
}

TEST_F(HostPaths, DiscLists) {
    const std::vector<std::string> list = {"game (disc 1).cue", "game (disc 2).cue", "game (disc 3).cue"};
    const std::string current = "/other/dir/GAME (DISC 2).CHD";
    EXPECT_EQ(select_disc_by_number(list, 2, current), current);  // same stem: the current path wins
    EXPECT_EQ(select_disc_by_number(list, 3, current), "game (disc 3).cue");
    EXPECT_EQ(select_disc_by_number(list, 0, current), current);
    EXPECT_EQ(select_disc_by_number(list, 4, current), current);
    EXPECT_EQ(select_disc_by_number(list, 1, ""), "game (disc 1).cue");
    EXPECT_EQ(select_disc_by_number({"only.cue"}, 1, current), current);
    EXPECT_EQ(find_disc_by_stem(list, current), 1);
    EXPECT_EQ(find_disc_by_stem(list, ""), -1);
    EXPECT_EQ(find_disc_by_stem(list, "other.cue"), -1);
}

TEST_F(HostPaths, ReadPathArgument) {
    kxtest::write_text(dir / "My BIOS.bin", "x");
    std::string a0 = "prog", a1 = "--bios", a2 = (dir / "My").string(), a3 = "BIOS.bin", a4 = "--headless";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data()};
    std::list<std::string> keep;
    int i = 1;
    EXPECT_EQ(std::string(read_path_argument(i, 5, argv, keep)), (dir / "My BIOS.bin").string());
    EXPECT_EQ(i, 3);
    fs::remove(dir / "My BIOS.bin");
    i = 1;
    EXPECT_EQ(std::string(read_path_argument(i, 5, argv, keep)), a2);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(keep.size(), 2u);
}

TEST_F(HostPaths, WriteFileAtomically) {
    const fs::path target = dir / "ready.json";
    std::string error = "untouched";
    ASSERT_TRUE(write_file_atomically(target.string(), "{}\n", 3, &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(kxtest::read_text(target), "{}\n");
    ASSERT_TRUE(write_file_atomically(target.string(), "[1]", 3, nullptr));
    EXPECT_EQ(kxtest::read_text(target), "[1]");
    // Nothing but the target is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    EXPECT_FALSE(write_file_atomically((dir.path().string() + "/"), "x", 1, &error));
    EXPECT_EQ(error, "destination has no filename");
    EXPECT_FALSE(write_file_atomically("", "x", 1, &error));
    EXPECT_EQ(error, "destination has no filename");
    EXPECT_FALSE(write_file_atomically((dir / "missing" / "ready.json").string(), "x", 1, &error));
    EXPECT_EQ(error, "temporary write failed");
}

TEST_F(HostPaths, WriteFileAtomicallyIntoAReadOnlyFolderLeavesNothing) {
    const fs::path ro = dir / "ro";
    fs::create_directories(ro);
    kxtest::write_text(ro / "status.json", "old");
    ::chmod(ro.c_str(), 0555);
    // Root writes into read-only folders: there, no new file can be opened
    // because the descriptor limit stops at the lowest free number.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (geteuid() == 0) {
        const int lowest_free = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(lowest_free, 0);
        ::close(lowest_free);
        struct rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(lowest_free);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    }
    std::string error;
    const bool wrote = write_file_atomically((ro / "status.json").string(), "new", 3, &error);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(error, "temporary write failed");
    ::chmod(ro.c_str(), 0755);
    EXPECT_EQ(kxtest::read_text(ro / "status.json"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(ro), fs::directory_iterator()), 1);
}

TEST_F(HostPaths, WriteFileAtomicallyDoesNotFollowAPlantedTemporaryName) {
    // The old scheme wrote "<target>.<pid>.tmp": a link planted under that
    // name would have redirected the write. Whatever sits there now is left
    // alone.
    const fs::path target = dir / "status.json";
    const fs::path victim = dir / "victim";
    kxtest::write_text(victim, "keep");
    fs::create_symlink(victim, dir / ("status.json." + std::to_string(getpid()) + ".tmp"));
    ASSERT_TRUE(write_file_atomically(target.string(), "new", 3, nullptr));
    EXPECT_EQ(kxtest::read_text(victim), "keep");
    EXPECT_EQ(kxtest::read_text(target), "new");
}

}  // namespace
