// The launcher's jobs: one job at a time on its own thread, its progress
// handed over at each poll, the outcome turned into model state; with
// callbacks made here and with the real generator as a child process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/test_util.h"
#include "launcher/model/build_host.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/hello_disc.h"
#include "scoped_env.h"

namespace fs = std::filesystem;

namespace {

// Polls as the frame loop does until the job ends, keeping every progress
// text and share the model showed.
std::vector<std::pair<std::string, float>> poll_until_done(LauncherModel* m) {
    std::vector<std::pair<std::string, float>> seen;
    while (m->job_running) {
        poll_launcher_job(m);
        if (seen.empty() || seen.back().first != m->job_progress_text || seen.back().second != m->job_progress)
            seen.emplace_back(m->job_progress_text, m->job_progress);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return seen;
}

// Jobs wait here after their first report until the test opens the gate.
std::atomic<bool> g_gate{true};

int step_job(const char* input, char* result, size_t result_size, char* error, size_t error_size, ProgressFn progress,
             void* user) {
    progress(user, "half", 0.5f);
    while (!g_gate.load()) std::this_thread::yield();
    progress(user, "", -1.0f);  // keeps the text and the share
    if (std::string(input).find("bad") != std::string::npos) {
        std::snprintf(error, error_size, "the disc is damaged");
        return 0;
    }
    std::snprintf(result, result_size, "%s.out", input);
    return 1;
}

struct JobHost {
    kxtest::TempDir dir;
    std::string disc = (dir / "game.cue").string();
    LauncherHostConfig host{};
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    JobHost() {
        kxtest::write_file(disc, {1});
        kxtest::write_file(disc + ".out", {1});
        host.system_name = "PLAYSTATION";
        host.setup_host = 1;
        host.skip_cfg_files = 1;
        host.generate = step_job;
        host.rebuild = step_job;
    }
    void init() { launcher_model_init(m.get(), nullptr, &host, disc.c_str()); }
};

}  // namespace

TEST(LauncherJobs, GenerateReportsProgressAndChainsIntoTheRebuild) {
    JobHost j;
    j.host.rebuild_offered = 1;
    j.host.relaunch_after_rebuild = 1;
    j.init();
    g_gate = false;
    start_disc_prepare(j.m.get(), j.disc.c_str());
    ASSERT_TRUE(j.m->job_running);
    EXPECT_STREQ(j.m->job_progress_text, "Preparing disc image…");
    while (std::string(j.m->job_progress_text) != "half") poll_launcher_job(j.m.get());
    EXPECT_EQ(j.m->job_progress, 0.5f);
    g_gate = true;
    poll_until_done(j.m.get());
    // The generate ended and the rebuild started without going idle.
    EXPECT_TRUE(j.m->job_running || j.m->build_ready);
    poll_until_done(j.m.get());
    EXPECT_TRUE(j.m->build_ready);
    EXPECT_EQ(j.m->exit_request, 3);
    EXPECT_STREQ(j.m->job_progress_text, "Build complete — restarting…");
    EXPECT_EQ(std::string(j.m->relaunch_exe_path), j.disc + ".out.out");
}

TEST(LauncherJobs, FailureKeepsTheCallbackMessageAndRevertsTheBios) {
    JobHost j;
    kxtest::write_file(j.dir / "bad.cue", {1});
    j.init();
    std::snprintf(j.m->settings.bios_path, sizeof j.m->settings.bios_path, "new.bin");
    std::snprintf(j.m->bios_previous_path, sizeof j.m->bios_previous_path, "old.bin");
    j.m->bios_switch_tentative = 1;
    j.m->setup_requested = 1;
    start_disc_prepare(j.m.get(), (j.dir / "bad.cue").c_str());
    poll_until_done(j.m.get());
    EXPECT_STREQ(j.m->status_message, "the disc is damaged");
    EXPECT_STREQ(j.m->settings.bios_path, "old.bin");
    EXPECT_TRUE(j.m->setup_wizard_open);  // back to the wizard it came from
    EXPECT_FALSE(j.m->build_ready);
}

TEST(LauncherJobs, RefusalsAndAFailedThreadStart) {
    JobHost j;
    j.host.generate = nullptr;
    j.init();
    start_disc_prepare(j.m.get(), j.disc.c_str());
    EXPECT_FALSE(j.m->job_running);  // nothing offered
    j.host.generate = step_job;
    launcher_job_fail_next_start_for_test();
    start_disc_prepare(j.m.get(), j.disc.c_str());
    EXPECT_FALSE(j.m->job_running);
    EXPECT_STREQ(j.m->status_message, "Failed to start prepare thread.");
    EXPECT_STREQ(j.m->job_progress_text, "");

    j.host.toolchain_offered = 1;
    j.host.toolchain_ensure = [](int, const char*, char*, size_t, ProgressFn, void*) { return 1; };
    j.m->toolchain_download = 0;
    start_toolchain_job(j.m.get());
    EXPECT_FALSE(j.m->job_running);
    EXPECT_STREQ(j.m->status_message, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
}

// The real generator on a disc made from the hello guest program: the job
// reports the generator's progress up to completion; a damaged disc fails
// with the generator's own message.
TEST(LauncherJobs, RealGeneratorRunsAsAChildProcess) {
    kxtest::ScopedEnv env;
    kxtest::TempDir dir;
    const fs::path root = dir.path() / "project";
    const std::string why = kxtest::make_generator_project(root, env);
    if (!why.empty()) GTEST_SKIP() << why;
    kxtest::ScopedCwd cwd(dir.path());
    build_pipeline() = BuildPipelineState{};
    LauncherHostConfig host{};
    setup_host_configure(&host, linked_codegen_host_config());
    ASSERT_NE(host.generate, nullptr);
    host.rebuild_offered = 0;  // generate only: the rebuild is another test's
    host.skip_cfg_files = 1;   // the remembered picks are other tests'
    host.system_name = "PLAYSTATION";
    auto m = std::make_unique<LauncherModel>();
    const std::string disc = (root / "game.cue").string();
    launcher_model_init(m.get(), nullptr, &host, disc.c_str());

    start_disc_prepare(m.get(), disc.c_str());
    ASSERT_TRUE(m->job_running);
    const auto seen = poll_until_done(m.get());
    EXPECT_STREQ(m->status_message, "");
    EXPECT_TRUE(m->build_ready);
    bool started = false, complete = false;
    float last = 0;
    for (const auto& s : seen) {
        started = started || s.first == "Starting kestrelix generate…";
        complete = complete || s.second == 1.0f;
        if (s.second >= 0) {
            EXPECT_GE(s.second, last) << s.first;  // progress only moves forward
            last = s.second;
        }
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(fs::is_regular_file(root / "generated" / "kestrelix_game_dispatch.c"));

    // A damaged image: the data track cut to a few sectors.
    const fs::path bin = root / "game.bin";
    fs::resize_file(bin, 2352 * 4);
    m->build_ready = 0;
    start_disc_prepare(m.get(), disc.c_str());
    poll_until_done(m.get());
    EXPECT_FALSE(m->build_ready);
    // The generator's own words, not the launcher's fallback.
    EXPECT_NE(std::string(m->status_message).find("does not match the known dumps"), std::string::npos)
        << m->status_message;
}

TEST(LauncherJobs, ToolchainFromAZip) {
    JobHost j;
    static std::string seen;
    j.host.toolchain_offered = 1;
    j.host.toolchain_ensure = [](int mode, const char* zip, char*, size_t, ProgressFn, void*) {
        seen = std::to_string(mode) + ":" + (zip ? zip : "(none)");
        return 1;
    };
    j.init();
    j.m->toolchain_download = 0;
    std::snprintf(j.m->toolchain_zip, sizeof j.m->toolchain_zip, "/tmp/cmake-clang-v1.zip");
    start_toolchain_job(j.m.get());
    ASSERT_TRUE(j.m->job_running);
    EXPECT_STREQ(j.m->job_title, "Installing build tools…");
    EXPECT_STREQ(j.m->job_progress_text, "Installing toolchain from zip…");
    poll_until_done(j.m.get());
    EXPECT_EQ(seen, "0:/tmp/cmake-clang-v1.zip");
    EXPECT_TRUE(j.m->toolchain_installed);
    EXPECT_TRUE(j.m->toolchain_step_done);
    EXPECT_STREQ(j.m->job_progress_text, "Build tools ready — continue with BIOS and disc.");
}

namespace {

// A catalog offering only the content import: it records what it was asked
// and fails for a chosen file named "bad".
struct ImportCatalog {
    VesperLauncherCModProvider table{};
    static inline std::string asked;
    ImportCatalog() {
        table.import_content = [](void*, const char* package, const char* feature, const char* resource,
                                  const char* chosen, const char* source, VesperModProgressFn progress, void* context,
                                  char* error, size_t error_size) {
            asked = std::string(package) + "/" + feature + "/" + resource + " " + chosen + " from " + source;
            progress(context, "copying", 0.5f);
            if (std::string(chosen).find("bad") != std::string::npos) {
                std::snprintf(error, error_size, "the file is not the game's");
                return 0;
            }
            return 1;
        };
    }
};

}  // namespace

// A content import waits for the frame loop to start its thread, reports
// through the job, and leaves its outcome in the mods page's status line.
TEST(LauncherJobs, ContentImportIsQueuedThenRun) {
    JobHost j;
    j.init();
    ImportCatalog catalog;
    j.m->mod_provider = &catalog.table;
    start_content_import(j.m.get(), "pkg", "feat", "voices", "/media/voices.bin");
    ASSERT_TRUE(j.m->job_running);
    EXPECT_STREQ(j.m->job_title, "Importing game content");
    EXPECT_STREQ(j.m->job_progress_text, "Checking your files and preparing content...");
    poll_launcher_job(j.m.get());
    EXPECT_TRUE(j.m->job_running);  // queued: no thread until the frame loop starts it
    start_queued_job(j.m.get());
    poll_until_done(j.m.get());
    EXPECT_EQ(ImportCatalog::asked, "pkg/feat/voices /media/voices.bin from " + j.disc);
    EXPECT_STREQ(j.m->status_text, "Content imported. Changes apply on PLAY.");
    EXPECT_STREQ(j.m->job_title, "");

    start_content_import(j.m.get(), "pkg", "feat", "voices", "/media/bad.bin");
    start_queued_job(j.m.get());
    poll_until_done(j.m.get());
    EXPECT_STREQ(j.m->status_text, "the file is not the game's");

    // Refusals: each leaves no job.
    const std::string long_id(96, 'x');
    struct Case {
        const char *package, *resource, *path, *status;
    } cases[] = {
        {"pkg", "voices", "", "The selected resource path is too long or invalid."},
        {"pkg", long_id.c_str(), "/a", "The selected resource path is too long or invalid."},
        {nullptr, "voices", "/a", "The selected resource path is too long or invalid."},
    };
    for (const Case& c : cases) {
        j.m->status_text[0] = 0;
        start_content_import(j.m.get(), c.package, "feat", c.resource, c.path);
        EXPECT_FALSE(j.m->job_running) << c.status;
        EXPECT_STREQ(j.m->status_text, c.status);
    }
    j.m->content_path[0] = 0;
    start_content_import(j.m.get(), "pkg", "feat", "voices", "/a");
    EXPECT_STREQ(j.m->status_text, "Select your game image before importing content.");
    catalog.table.import_content = nullptr;  // a catalog without the import: nothing happens
    j.m->status_text[0] = 0;
    start_content_import(j.m.get(), "pkg", "feat", "voices", "/a");
    EXPECT_FALSE(j.m->job_running);
    EXPECT_STREQ(j.m->status_text, "");
}
