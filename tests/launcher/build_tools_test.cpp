// The native build tool check and the portable toolchain's search and
// readiness probe, on folders of stand-in tools made here: PATH and the
// toolchain variables point only at them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "launcher/model/build_tools.h"
#include "launcher/scoped_env.h"

namespace fs = std::filesystem;

namespace {

// A stand-in tool: a shell script that exits with `status`.
void tool(const fs::path& dir, const std::string& name, int status = 0) {
    fs::create_directories(dir);
    kxtest::write_text(dir / name, "#!/bin/sh\nexit " + std::to_string(status) + "\n");
    ::chmod((dir / name).c_str(), 0755);
}

TEST(BuildTools, SystemToolsCheck) {
    kxtest::TempDir dir;
    const fs::path bin = dir.path() / "bin";
    for (const char* t : {"cmake", "python3", "ninja", "gcc", "g++"}) tool(bin, t);
    kxtest::ScopedEnv env;
    env.set("PATH", bin.string());
    build_tools_state() = {};
    // gcc and g++ stand in for the missing cc and c++.
    EXPECT_TRUE(native_build_tools_present());
    EXPECT_EQ(build_tools_state().cmake, "cmake");
    char name[32] = {};
    EXPECT_TRUE(find_tool_on_path("g++", name, sizeof name));
    EXPECT_STREQ(name, "g++");
    EXPECT_FALSE(find_tool_on_path("cc", nullptr, 0));

    // The tool check job: no project root, then no ninja, then a compiler
    // that does not run.
    char error[256] = {};
    EXPECT_EQ(job_check_native_tools(0, nullptr, error, sizeof error, nullptr, nullptr), 0);
    EXPECT_STREQ(error, "Project root is not available.");
    EXPECT_EQ(native_tools_status(), 0);
    build_tools_state().project_root = dir.path().string();
    EXPECT_EQ(native_tools_status(), 1);
    fs::remove(bin / "ninja");
    EXPECT_FALSE(native_build_tools_present());
    EXPECT_EQ(job_check_native_tools(0, nullptr, error, sizeof error, nullptr, nullptr), 0);
    EXPECT_STREQ(error,
                 "Native build tools are missing. Install CMake, Ninja, Python 3, and C/C++ compilers with your "
                 "package manager, then check tools again.");
    tool(bin, "ninja");
    tool(bin, "g++", 1);
    EXPECT_FALSE(native_build_tools_present());
    char a[8] = "x", b[8] = "y";
    EXPECT_EQ(toolchain_update_query(a, sizeof a, b, sizeof b), 0);
    EXPECT_STREQ(a, "");
    EXPECT_STREQ(b, "");
    EXPECT_EQ(toolchain_status(), nullptr);
    build_tools_state() = {};
}

TEST(BuildTools, ToolchainVersions) {
    const struct {
        const char* version;
        const char* minimum;
        bool ok;
    } cases[] = {
        {"v1.9.3", "2.0", false}, {"1.0.14.2", "1.0.14", true}, {"1.0", "1.0.14", false},
        {"1.0.14", "v1.0.14", true}, {"1.10", "1.9.9", true}, {"V2", "1.99", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toolchain_version_at_least(c.version, c.minimum), c.ok) << c.version << " against " << c.minimum;
}

// A toolchain unpacked under the data home is found with no toolchain
// variable set; its readiness depends on the manifest's version and on a
// probe compile that leaves nothing behind.
TEST(BuildTools, PortableToolchain) {
    kxtest::TempDir dir;
    const fs::path root = dir.path() / "data" / "tolvane" / "toolchains" / "cmake-clang-v1" / "latest";
    const fs::path bin = root / "bin";
    tool(bin, "cmake");
    tool(bin, "clang");
    tool(bin, "ld.lld");
    const fs::path sys = dir.path() / "sys";
    tool(sys, "cmake");
    kxtest::ScopedEnv env;
    for (const char* v : {"TOLVANE_TOOLCHAIN_DIR", "KESTRELIX_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "ZYQ_TOOLCHAIN_DIR",
                          "TOLVANE_TOOLCHAIN_CACHE", "TOLVANE_DATA_HOME", "HOME", "CMAKE"})
        env.unset(v);
    env.set("XDG_DATA_HOME", (dir.path() / "data").string());
    env.set("PATH", sys.string());
    codegen_forget_reported_toolchain();
    build_tools_state() = {};
    ASSERT_TRUE(toolchain_dir());
    EXPECT_EQ(build_tools_state().toolchain_bin, bin.string());

    const std::string probe = "/tmp/kestrelix-tc-probe-" + std::to_string(::getpid());
    const struct {
        const char* manifest;  // nullptr: none
        const char* minimum;   // nullptr: the default
        bool ready;
    } cases[] = {
        {nullptr, nullptr, false},
        {nullptr, "off", true},
        {"{\"name\": \"cmake-clang-v1\", \"version\": \"1.0.14\"}", nullptr, true},
        {"{\"version\": \"v1.9.3\"}", "2.0", false},
        {"{\"version\": \"\"}", "1.0", false},
        {"{\"version\": \"1.0.14.2\"}", "1.0.14", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest ? c.manifest : "no manifest");
        fs::remove(root / "tolvane-toolchain.json");
        if (c.manifest) kxtest::write_text(root / "tolvane-toolchain.json", c.manifest);
        if (c.minimum) env.set("TOLVANE_TOOLCHAIN_MIN_VERSION", c.minimum);
        else env.unset("TOLVANE_TOOLCHAIN_MIN_VERSION");
        EXPECT_EQ(toolchain_ready(), c.ready);
    }
    // A clang that cannot link fails the probe and leaves no files.
    kxtest::write_text(bin / "clang", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nexit 1\n");
    env.set("TOLVANE_TOOLCHAIN_MIN_VERSION", "off");
    EXPECT_FALSE(toolchain_ready());
    EXPECT_FALSE(fs::exists(probe + ".c"));
    EXPECT_FALSE(fs::exists(probe));
    build_tools_state() = {};
}

}  // namespace
