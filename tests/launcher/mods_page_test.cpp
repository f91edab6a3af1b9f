// The launcher's side of the mod catalog against a catalog made here: the
// readiness rules, option changes and their limits, the browse cache, the
// feature order, the option rows' number rules and captions, the page's
// search, "Disable all" with its rollback, the install completion, and
// the mod operation worker's results, progress and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/panels/mods/mod_access.h"
#include "launcher/panels/mods/mod_option_rows.h"
#include "launcher/panels/mods/mods_page.h"
#include "launcher/pickers/picker_request.h"
#include "launcher/scoped_env.h"
#include "launcher/shell/frame_loop.h"

namespace {

// The catalog: a list of features and what the last calls asked.
struct FakeCatalog {
    std::vector<VesperLauncherCModFeature> features;
    std::string error;
    // Compared with the feature id alone, so a refusal applies to that id in whichever package
    // carries it.
    std::string refuse_feature;  // switching this one fails
    // The functions below raise these, so a test can tell a call that was turned down before the
    // catalog from one that reached it.
    int package_option_calls = 0, feature_option_calls = 0, install_calls = 0, check_calls = 0;
    // By default an install fails and a content check passes; a test that wants the opposite sets
    // the value first.
    int install_result = 0, check_result = 1;
    std::string last_value;
    // Atomic because check_with_progress writes it on the worker's thread while the test owns the
    // object. The start value -2 differs from the 0 stored on cancellation, so an untouched field
    // can be told apart.
    std::atomic<int> progress_result{-2};
    bool prepare_throws = false;
    int prepare_starts = 0;
    // Resources of every feature: label, required, selected path.
    std::vector<VesperLauncherCModResource> resources;
    std::vector<std::string> selected;  // "id=path" per select call
} fake;

// Builds one catalog entry. Fields without a parameter, such as channel, stay zero from the
// memset, and tests set them afterwards. Texts longer than their array are cut and still
// terminated.
VesperLauncherCModFeature make_feature(const char* package, const char* id, const char* group, const char* name,
                                       int enabled = 0, int hidden = 0) {
    VesperLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    std::snprintf(f.package_id, sizeof f.package_id, "%s", package);
    std::snprintf(f.id, sizeof f.id, "%s", id);
    std::snprintf(f.group, sizeof f.group, "%s", group);
    std::snprintf(f.name, sizeof f.name, "%s", name);
    f.enabled = enabled;
    f.hidden = hidden;
    return f;
}

int feature_count(void*) { return static_cast<int>(fake.features.size()); }
// An index outside the list gives 0 and leaves *out as it was.
int feature_detail(void*, int i, VesperLauncherCModFeature* out) {
    if (i < 0 || static_cast<size_t>(i) >= fake.features.size()) return 0;
    *out = fake.features[i];
    return 1;
}
// Package and id must both match, since two packages may use the same feature id. A refusal
// returns before enabled is written, so the old state stays and the reason can be read through
// last_error. A success clears that reason. An unknown feature returns 0 and leaves the error text
// alone.
int set_feature_enabled(void*, const char* package, const char* id, int on) {
    for (VesperLauncherCModFeature& f : fake.features)
        if (std::strcmp(f.package_id, package) == 0 && std::strcmp(f.id, id) == 0) {
            if (fake.refuse_feature == id) {
                fake.error = "refused " + fake.refuse_feature;
                return 0;
            }
            f.enabled = on;
            fake.error.clear();
            return 1;
        }
    return 0;
}
// Keeps only the value and a count. Package options and feature options have separate counters,
// which is how a test sees which of the two entries was called.
int set_package_option(void*, const char*, const char*, const char* value) {
    fake.package_option_calls++;
    fake.last_value = value;
    return 1;
}
int set_feature_option(void*, const char*, const char*, const char*, const char* value) {
    fake.feature_option_calls++;
    fake.last_value = value;
    return 1;
}
int install(void*, const char*) {
    fake.install_calls++;
    return fake.install_result;
}
int check_content(void*, const char*) {
    fake.check_calls++;
    return fake.check_result;
}
// Reports two fractions, then waits for the answer that cancel gives.
int check_with_progress(void*, const char*, VesperModProgressFn progress, void* context) {
    // 1.5 lies outside the range 0 to 1, so this report exercises the handling of a bad fraction
    // before a good one follows.
    progress(context, "halfway", 1.5f);
    // The bound keeps the thread from hanging if no cancel arrives: 500 rounds of 2 ms are at
    // least one second, after which the check passes and progress_result is still -2.
    for (int i = 0; i < 500; i++) {
        const int r = progress(context, "waiting", 0.5f);
        // The progress function's return value is the cancel signal: 0 means stop, and the check
        // then reports failure itself.
        if (r == 0) {
            fake.progress_result = 0;
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 1;
}
// The pointer leads into fake.error, so it is good only until that string next changes.
const char* last_error(void*) { return fake.error.c_str(); }
// The start is counted before the throw, so failed attempts show in prepare_starts too. The token
// is 7 for whatever content is given, which the test of repeated preparation relies on.
uint64_t prepare_start(void*, const VesperLauncherCModProvider*, int) {
    fake.prepare_starts++;
    if (fake.prepare_throws) throw std::runtime_error("no room for the prepared disc");
    return 7;
}
int prepare_check(void*, const char*, const char*, int) { return 1; }

int resource_count(void*, const char*, const char*) { return static_cast<int>(fake.resources.size()); }
int resource_detail(void*, const char*, const char*, int i, VesperLauncherCModResource* out) {
    if (i < 0 || static_cast<size_t>(i) >= fake.resources.size()) return 0;
    *out = fake.resources[i];
    return 1;
}
// Logs the choice and also writes the path into the matching resource, so a caller that reads the
// resources again finds this one filled and can go on to the next.
int select_resource(void*, const char*, const char*, const char* id, const char* path) {
    fake.selected.push_back(std::string(id) + "=" + path);
    for (VesperLauncherCModResource& r : fake.resources)
        if (std::strcmp(r.id, id) == 0) std::snprintf(r.path, sizeof r.path, "%s", path);
    return 1;
}

// Makes a required resource. An empty path is how one that still needs a file is described here.
VesperLauncherCModResource make_resource(const char* id, const char* label, const char* path) {
    VesperLauncherCModResource r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.label, sizeof r.label, "%s", label);
    std::snprintf(r.path, sizeof r.path, "%s", path);
    std::snprintf(r.format, sizeof r.format, "file");
    r.required = 1;
    return r;
}

// Fills in the basic entries only. The others stay null from the memset, and a test that needs
// resources, preparation or import adds those functions to its own provider.
VesperLauncherCModProvider table() {
    VesperLauncherCModProvider p;
    std::memset(&p, 0, sizeof p);
    p.feature_count = feature_count;
    p.feature_detail = feature_detail;
    p.set_feature_enabled = set_feature_enabled;
    p.set_package_option = set_package_option;
    p.set_feature_option = set_feature_option;
    p.install = install;
    p.check_content = check_content;
    p.last_error = last_error;
    return p;
}

// Gives each test a fresh catalog, model and provider. The model points at the fixture's own
// provider, so an entry or flag that a test changes later is seen through the model as well.
struct ModsFixture : testing::Test {
    void SetUp() override {
        // Destroyed and built again in place because the atomic member rules out plain assignment.
        // Without this the global would carry counters, errors and features from one test into the
        // next.
        fake.~FakeCatalog();
        new (&fake) FakeCatalog();
        // All zero means no profile, no loaded content and an empty status text, which the tests
        // take as their starting point.
        std::memset(&model, 0, sizeof model);
        provider = table();
        model.mod_provider = &provider;
    }
    LauncherModel model;
    VesperLauncherCModProvider provider;
};

using ModProviderAccess = ModsFixture;
using ModsPage = ModsFixture;
using ModWorker = ModsFixture;

TEST_F(ModProviderAccess, OptionValuesUpTo127BytesGoToTheRightEntry) {
    // With its terminator the first value takes exactly 128 bytes, and the second is one character
    // over.
    const std::string ok(127, 'v'), too_long(128, 'v');
    EXPECT_TRUE(mod_provider_set_option(&provider, "pkg", "f", "opt", ok.c_str()));
    EXPECT_EQ(fake.feature_option_calls, 1);
    EXPECT_FALSE(mod_provider_set_option(&provider, "pkg", "f", "opt", too_long.c_str()));
    // Still 1: the long value was refused before the catalog was asked.
    EXPECT_EQ(fake.feature_option_calls, 1);
    // No feature: a package option.
    EXPECT_TRUE(mod_provider_set_option(&provider, "pkg", "", "opt", "1"));
    EXPECT_TRUE(mod_provider_set_option(&provider, "pkg", nullptr, "opt", "2"));
    EXPECT_EQ(fake.package_option_calls, 2);
    EXPECT_FALSE(mod_provider_set_option(&provider, nullptr, "f", "opt", "1"));
    // A table without this entry makes the call fail instead of jumping through a null pointer.
    provider.set_package_option = nullptr;
    EXPECT_FALSE(mod_provider_set_option(&provider, "pkg", "", "opt", "1"));
}

// Follows one plain feature and two hidden ones, first with hide_hidden_features clear and then
// set. While it is clear, a hidden feature is ready only if it is enabled; once set, being enabled
// no longer helps.
TEST_F(ModProviderAccess, HiddenFeaturesWhileTheSessionFlagIsSetOrClear) {
    VesperLauncherCModFeature plain = make_feature("a", "x", "", "X");
    VesperLauncherCModFeature hidden_on = make_feature("b", "y", "", "Y", 1, 1);
    VesperLauncherCModFeature hidden_off = make_feature("b", "z", "", "Z", 0, 1);
    EXPECT_TRUE(mod_provider_ready(&provider, &plain));
    EXPECT_TRUE(mod_provider_ready(&provider, &hidden_on));
    EXPECT_FALSE(mod_provider_ready(&provider, &hidden_off));
    EXPECT_FALSE(mod_provider_ready(&provider, nullptr));
    fake.features = {plain, hidden_on, hidden_off};
    // The expected count follows readiness, not the enabled field: plain is switched off and still
    // counts, so plain and hidden_on make 2.
    EXPECT_EQ(mod_provider_count_enabled(&provider), 2);
    EXPECT_TRUE(mod_package_allowed(&provider, "b"));
    provider.hide_hidden_features = 1;
    EXPECT_FALSE(mod_provider_ready(&provider, &hidden_on));
    EXPECT_TRUE(mod_feature_session_locked(&provider, &hidden_on));
    EXPECT_FALSE(mod_feature_session_locked(&provider, &plain));
    // Only plain is left, because hidden_on stopped being ready when the flag was set.
    EXPECT_EQ(mod_provider_count_enabled(&provider), 1);
    // A package whose features are all hidden is not allowed; one with no
    // features at all is.
    EXPECT_FALSE(mod_package_allowed(&provider, "b"));
    EXPECT_TRUE(mod_package_allowed(&provider, "a"));
    EXPECT_TRUE(mod_package_allowed(&provider, "none"));
    // Listing: hidden ones only while enabled and the flag is clear.
    EXPECT_FALSE(mod_feature_listed(&provider, hidden_on));
    provider.hide_hidden_features = 0;
    EXPECT_TRUE(mod_feature_listed(&provider, hidden_on));
    EXPECT_FALSE(mod_feature_listed(&provider, hidden_off));
}

// Fills the cache to its limit, then checks replacing, missing, refusing and removing entries. The
// order matters, since the replacement has to happen while the cache is full.
TEST_F(ModProviderAccess, BrowseCacheHolds128Entries) {
    ModOptionBrowse browse;
    std::memset(&browse, 0, sizeof browse);
    std::snprintf(browse.filter_label, sizeof browse.filter_label, "Pictures");
    browse.pattern_count = 1;
    std::snprintf(browse.patterns[0], sizeof browse.patterns[0], "*.png");
    for (int i = 0; i < 128; i++)
        ASSERT_TRUE(mod_provider_cache_option(&provider, "pkg", "f", ("o" + std::to_string(i)).c_str(), &browse));
    // The 129th key finds no room.
    EXPECT_FALSE(mod_provider_cache_option(&provider, "pkg", "f", "o128", &browse));
    browse.pattern_count = 2;
    std::snprintf(browse.patterns[1], sizeof browse.patterns[1], "*.jpg");
    // An existing key is overwritten in place, so a full cache does not stand in the way.
    EXPECT_TRUE(mod_provider_cache_option(&provider, "pkg", "f", "o5", &browse));
    ModOptionBrowse out;
    ASSERT_TRUE(mod_provider_option_cached(&provider, "pkg", "f", "o5", &out));
    EXPECT_EQ(out.pattern_count, 2);
    EXPECT_STREQ(out.patterns[1], "*.jpg");
    // The feature is part of the key: o5 stored under f is not found with an empty feature.
    EXPECT_FALSE(mod_provider_option_cached(&provider, "pkg", "", "o5", &out));
    EXPECT_EQ(out.pattern_count, 0);  // cleared on a miss
    // Bad descriptions and keys are refused.
    browse.pattern_count = 9;
    EXPECT_FALSE(mod_provider_cache_option(&provider, "pkg", "f", "o1", &browse));
    browse.pattern_count = 1;
    // One pattern is announced but its text is empty, and that is refused as well.
    browse.patterns[0][0] = 0;
    EXPECT_FALSE(mod_provider_cache_option(&provider, "pkg", "f", "o1", &browse));
    // A null description asks for removal, yet the key is still checked: an empty package or a
    // 96-character option id fails even then.
    EXPECT_FALSE(mod_provider_cache_option(&provider, "", "f", "o1", nullptr));
    EXPECT_FALSE(mod_provider_cache_option(&provider, "pkg", "f", std::string(96, 'k').c_str(), nullptr));
    // Removing one that is not there is no error.
    EXPECT_TRUE(mod_provider_cache_option(&provider, "pkg", "f", "missing", nullptr));
    EXPECT_TRUE(mod_provider_cache_option(&provider, "pkg", "f", "o7", nullptr));
    // The lookup also takes a null output when only the presence of the entry matters.
    EXPECT_FALSE(mod_provider_option_cached(&provider, "pkg", "f", "o7", nullptr));
    mod_provider_cache_drop(&provider);
    EXPECT_FALSE(mod_provider_option_cached(&provider, "pkg", "f", "o5", nullptr));
    // The version is cut to 127 characters, not refused as an overlong option value is.
    EXPECT_STREQ(set_launcher_version(std::string(200, 'v').c_str()), std::string(127, 'v').c_str());
    EXPECT_STREQ(set_launcher_version(nullptr), "");
    EXPECT_STREQ(launcher_str_or_empty(nullptr), "");
    EXPECT_STREQ(launcher_default_language(), "en");
    EXPECT_TRUE(mod_option_kind_check(2, 0));
    EXPECT_FALSE(mod_option_kind_check(1, 1));
    EXPECT_TRUE(mod_option_kind_check(3, 1));
}

// The entries differ in one key at a time. Audio puts 2 first. Among the equal Video and Sharp
// entries package a comes before b, so 0 is last; inside a, feature e puts 4 ahead of f. Entries 1
// and 3 tie on all texts and keep their catalog order.
TEST(ModFeatureOrder, GroupNamePackageFeatureThenCatalogOrder) {
    std::vector<ModFeatureEntry> e = {
        {0, make_feature("b", "f", "Video", "Sharp")}, {1, make_feature("a", "f", "Video", "Sharp")},
        {2, make_feature("a", "f", "Audio", "Zed")},   {3, make_feature("a", "f", "Video", "Sharp")},
        {4, make_feature("a", "e", "Video", "Sharp")},
    };
    std::stable_sort(e.begin(), e.end(), mod_feature_order);
    std::vector<int> order;
    for (const ModFeatureEntry& x : e) order.push_back(x.index);
    EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 3, 0}));
}

TEST(ModOptionRules, NumbersCaptionsAndTheAudioBuffer) {
    // Steps are counted from the minimum, not from zero: 3, 7, 11, 15, 19. The value 13 is halfway
    // between 11 and 15 and goes down.
    EXPECT_EQ(mod_integer_commit(13, 3, 20, 4), 11);
    // 25 is over the maximum 20, but 20 is not on the grid, so the result is the last step below
    // it, 19.
    EXPECT_EQ(mod_integer_commit(25, 3, 20, 4), 19);
    EXPECT_EQ(mod_integer_commit(-5, 3, 20, 4), 3);
    // The distance between these limits does not fit in a signed 64-bit number, so the step
    // arithmetic must not overflow here.
    EXPECT_EQ(mod_integer_commit(INT64_MAX, INT64_MIN, INT64_MAX, 1), INT64_MAX);
    EXPECT_EQ(mod_integer_commit(7, 0, 10, 0), 7);  // a step below 1 counts as 1
    // Scales between the powers of ten count too: 19 still gives one decimal, while 50 already
    // gives two.
    for (auto [scale, decimals] : {std::pair<int64_t, int>{10, 1}, {19, 1}, {50, 2}, {100, 2}, {1000, 3}})
        EXPECT_EQ(mod_slider_decimals(scale), decimals) << scale;
    EXPECT_EQ(mod_integer_value("", -5, 5), 0);
    // Text that is no number gives the minimum. So does one too large for 64 bits on the next
    // line, which is not the same as a readable 9, held to the maximum 5.
    EXPECT_EQ(mod_integer_value("abc", -5, 5), -5);
    EXPECT_EQ(mod_integer_value("99999999999999999999", -5, 5), -5);
    EXPECT_EQ(mod_integer_value("9", -5, 5), 5);
    char b[64];
    EXPECT_STREQ(mod_binding_caption("key:4", b, sizeof b), "A");
    EXPECT_STREQ(mod_binding_caption("none", b, sizeof b), "Add...");
    EXPECT_STREQ(mod_binding_caption("", b, sizeof b), "Add...");
    EXPECT_STREQ(mod_binding_caption("mouse:3", b, sizeof b), "Right mouse");
    // A code without a name of its own is shown as stored, here and for key:512 below.
    EXPECT_STREQ(mod_binding_caption("mouse:6", b, sizeof b), "mouse:6");
    EXPECT_STREQ(mod_binding_caption("wheel:down", b, sizeof b), "Wheel down");
    EXPECT_STREQ(mod_binding_caption("key:512", b, sizeof b), "key:512");
    EXPECT_STREQ(audio_buffer_quality(20), "Experimental / Unstable");
    EXPECT_STREQ(audio_buffer_quality(65), "Experimental");
    EXPECT_STREQ(audio_buffer_quality(70), "Recommended");
    EXPECT_STREQ(audio_buffer_quality(73), "More reserve");
}

// The search ignores case and looks at name, author and description as one text, so a query may
// begin in one field and end in the next. For a feature, the channel adds a word: 1 gives
// experimental, 2 gives developer.
TEST_F(ModsPage, SearchJoinsTheTextsAndTheChannelWords) {
    VesperLauncherCModPackage p;
    std::memset(&p, 0, sizeof p);
    std::snprintf(p.name, sizeof p.name, "Widescreen");
    std::snprintf(p.author, sizeof p.author, "Ann");
    std::snprintf(p.description, sizeof p.description, "Wider view");
    EXPECT_TRUE(mod_package_matches("", p));
    EXPECT_TRUE(mod_package_matches("WIDER", p));
    EXPECT_TRUE(mod_package_matches("ann wider", p));  // across the joins
    EXPECT_FALSE(mod_package_matches("bob", p));
    VesperLauncherCModFeature f = make_feature("pkg", "fog", "Video", "Fog");
    f.channel = 1;
    EXPECT_TRUE(mod_feature_matches("experimental", f));
    EXPECT_FALSE(mod_feature_matches("developer", f));
    f.channel = 2;
    EXPECT_TRUE(mod_feature_matches("Developer", f));
}

// Either all of the enabled features go off or none does. Feature x comes before y in the list, so
// when y refuses, x must end up on again.
TEST_F(ModsPage, DisableAllRollsBackOnARefusal) {
    fake.features = {make_feature("a", "x", "", "X", 1), make_feature("a", "y", "", "Y", 1),
                     make_feature("b", "z", "", "Z", 0)};
    fake.refuse_feature = "y";
    disable_all_mod_features(&model);
    EXPECT_EQ(fake.features[0].enabled, 1);
    EXPECT_EQ(fake.features[1].enabled, 1);
    // Switching a feature back on succeeds and thereby clears fake.error, so the refusal's text
    // has to be taken before a rollback for it to appear here.
    EXPECT_STREQ(model.status_text, "refused y");
    fake.refuse_feature.clear();
    disable_all_mod_features(&model);
    EXPECT_EQ(fake.features[0].enabled + fake.features[1].enabled, 0);
    EXPECT_STREQ(model.status_text, "All mod features disabled. Changes apply on PLAY.");
    // Hidden features stay as they are while the session flag is set.
    fake.features = {make_feature("a", "x", "", "X", 1, 1)};
    provider.hide_hidden_features = 1;
    disable_all_mod_features(&model);
    EXPECT_EQ(fake.features[0].enabled, 1);
}

TEST_F(ModsPage, InstallCompletionMessages) {
    complete_mod_install(&model, nullptr);  // cancelled
    EXPECT_EQ(fake.install_calls, 0);
    EXPECT_STREQ(model.status_text, "");
    // install_result is still 0, so the install fails and the catalog's own text becomes the
    // status. With that text empty, the general message is used.
    fake.error = "package version is already installed";
    complete_mod_install(&model, "/x/a.orbel");
    EXPECT_STREQ(model.status_text, "package version is already installed");
    fake.error.clear();
    complete_mod_install(&model, "/x/a.orbel");
    EXPECT_STREQ(model.status_text, "The mod operation failed.");
    fake.install_result = 1;
    complete_mod_install(&model, "/x/a.orbel");
    EXPECT_STREQ(model.status_text, "Package installed. Changes apply when you press PLAY.");
    // Three calls for four completions, since the null path did not reach the catalog.
    EXPECT_EQ(fake.install_calls, 3);
}

TEST_F(ModsPage, SwitchingAFeatureNeedsReadyContent) {
    fake.features = {make_feature("a", "x", "", "X")};
    VesperLauncherCModFeature f = fake.features[0];
    // Static storage starts out zeroed, so disc_based is the only field with a value.
    static ConsoleProfile disc_profile;
    disc_profile.disc_based = 1;
    model.profile = &disc_profile;  // no verified disc yet
    set_mod_feature_enabled(&model, &f, true);
    EXPECT_EQ(fake.features[0].enabled, 0);
    // The refusal left no text in the catalog, so the general message appears.
    EXPECT_STREQ(model.status_text, "The mod operation failed.");
    // Content loaded, a path and a verdict of 1 are all in place before the second try, which then
    // reaches the catalog.
    model.content_loaded = 1;
    std::snprintf(model.content_path, sizeof model.content_path, "/x/disc.cue");
    model.disc_verdict = 1;
    set_mod_feature_enabled(&model, &f, true);
    EXPECT_EQ(fake.features[0].enabled, 1);
}

// Runs the real picker path with a small script as the dialog. Four rounds follow: every prompt
// answered, one cancelled, switching off, and a resource that goes through an import job.
TEST_F(ModsPage, EnablingPromptsForEachMissingRequiredResource) {
    // The desktop file dialog: a stand-in zenity answering with the next
    // line of picks.txt, or cancelling when none is left.
    kxtest::TempDir dir;
    kxtest::ScopedEnv env;
    const std::string picks = (dir / "picks.txt").string();
    std::filesystem::create_directories(dir / "bin");
    // The script exits with 1 if picks.txt is empty or absent. Otherwise it prints the first line
    // and deletes it, so successive prompts get successive lines.
    kxtest::write_text(dir / "bin" / "zenity", "#!/bin/sh\n[ -s '" + picks + "' ] || exit 1\nhead -n 1 '" + picks +
                                                   "'\nsed -i 1d '" + picks + "'\n");
    // A file just written is not executable, and a search through PATH would not run it.
    std::filesystem::permissions(dir / "bin" / "zenity", std::filesystem::perms::owner_all);
    // The script's folder comes first so that it wins over an installed zenity; the system folders
    // stay because it needs sh, head and sed.
    env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    // These may be set on the machine that runs the test, and the choice of dialog should not
    // depend on them.
    env.unset("VESPER_UI_BUILTIN_FILE_PICKER");
    env.unset("XDG_SESSION_DESKTOP");
    env.unset("XDG_CURRENT_DESKTOP");
    // This global lies outside what SetUp resets, so an earlier picker failure could still be in
    // force.
    native_picker_failed = false;
    provider.resource_count = resource_count;
    provider.resource_detail = resource_detail;
    provider.select_resource = select_resource;
    fake.features = {make_feature("a", "x", "", "X")};
    // The second of three required resources has its path already.
    fake.resources = {make_resource("one", "First", ""), make_resource("two", "Second", "/have/two"),
                      make_resource("three", "Third", "")};
    kxtest::write_text(dir / "picks.txt", "/pick/one\n/pick/three\n");
    VesperLauncherCModFeature f = fake.features[0];
    set_mod_feature_enabled(&model, &f, true);
    // Two prompts for three resources, in catalog order. Second had a path and was passed over, so
    // the other line went to Third.
    EXPECT_EQ(fake.selected, (std::vector<std::string>{"one=/pick/one", "three=/pick/three"}));
    EXPECT_STREQ(model.status_text, "Third verified. Changes apply on PLAY.");
    // Cancelling a prompt ends the chain with a word about that resource.
    fake.selected.clear();
    fake.resources = {make_resource("one", "First", ""), make_resource("two", "Second", "")};
    // One answer for two prompts: the second finds the file empty and counts as cancelled.
    kxtest::write_text(dir / "picks.txt", "/pick/one\n");
    set_mod_feature_enabled(&model, &f, true);
    EXPECT_EQ(fake.selected, (std::vector<std::string>{"one=/pick/one"}));
    EXPECT_STREQ(model.status_text, "Second not selected. Select it under Files before PLAY.");
    // Switching off never prompts.
    fake.selected.clear();
    fake.resources = {make_resource("one", "First", "")};
    set_mod_feature_enabled(&model, &f, false);
    EXPECT_TRUE(fake.selected.empty());
    // A resource the catalog imports from the game's content queues the
    // import with the picked file instead of selecting the path.
    provider.import_content = [](void*, const char*, const char*, const char*, const char*, const char*,
                                 VesperModProgressFn, void*, char*, size_t) { return 1; };
    fake.resources = {make_resource("one", "First", "")};
    fake.resources[0].content_import = 1;
    std::snprintf(model.content_path, sizeof model.content_path, "%s", "/games/disc.cue");
    kxtest::write_text(dir / "picks.txt", "/pick/voices\n");
    set_mod_feature_enabled(&model, &f, true);
    EXPECT_TRUE(fake.selected.empty());
    // The job counts as running as soon as it is queued, before it has been started.
    EXPECT_TRUE(model.job_running);
    EXPECT_STREQ(model.job_title, "Importing game content");
    // Queueing alone does no work. The job is started here and then polled until the running flag
    // clears, after which the outcome is in the status text.
    start_queued_job(&model);
    while (model.job_running) poll_launcher_job(&model);
    EXPECT_STREQ(model.status_text, "Content imported. Changes apply on PLAY.");
    provider.import_content = nullptr;
}

// Covers the check without background preparation, where the answer comes back from the call
// itself: 1 lets play go on, 3 stops it with the reason in error_text.
TEST_F(ModWorker, PlayCheckOnTheUiThread) {
    ModOperationWorker s;
    EXPECT_EQ(mod_worker_play_check(&s, nullptr, false, "/x"), 1);
    EXPECT_EQ(mod_worker_play_check(&s, &provider, false, "/x"), 1);
    fake.check_result = 0;
    fake.error = "fx/bright requires lib/core";
    EXPECT_EQ(mod_worker_play_check(&s, &provider, false, "/x"), 3);
    EXPECT_EQ(s.error_text, "fx/bright requires lib/core");
    fake.error.clear();
    EXPECT_EQ(mod_worker_play_check(&s, &provider, false, nullptr), 3);
    EXPECT_EQ(s.error_text, "The mod operation failed.");
    // The call without a provider asked nobody; the other three, including the one with a null
    // path, reached the catalog.
    EXPECT_EQ(fake.check_calls, 3);
    // Nothing runs idle without background preparation.
    EXPECT_EQ(mod_worker_prepare_idle(&s, &provider, false, "/x"), 0);
}

// Takes one check through its whole life: set up, launched on a thread, watched through its
// progress fields, cancelled and joined. The fields that the thread writes are read under the
// mutex until the join.
TEST_F(ModWorker, BackgroundRunReportsProgressAndCancels) {
    provider.async_prepare = 1;
    provider.check_content_progress = check_with_progress;
    ModOperationWorker s;
    // With async_prepare and a progress check in the table the answer is 2: the work is set up but
    // has not run, and play has to wait for it.
    ASSERT_EQ(mod_worker_play_check(&s, &provider, false, "/x"), 2);
    EXPECT_TRUE(s.play_after);
    EXPECT_TRUE(s.can_cancel);
    EXPECT_EQ(mod_worker_play_check(&s, &provider, false, "/x"), 2);  // busy: nothing changes
    mod_worker_launch(&s);
    // The out-of-range fraction is stored as unknown until a good one comes.
    for (int i = 0; i < 200; i++) {
        {
            // The inner block releases the lock before the sleep. Held across it, the lock would
            // keep the worker from storing the very text this loop waits for.
            std::lock_guard<std::mutex> lock(s.mutex);
            if (std::strcmp(s.progress_text, "waiting") == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        EXPECT_FLOAT_EQ(s.progress_fraction, 0.5f);
    }
    EXPECT_EQ(mod_worker_progress(nullptr, "x", 2.0f), 0);
    // The worker's next progress call answers 0 because of this, and check_with_progress then
    // returns, which lets the join below finish.
    s.cancel_requested = true;
    s.thread.join();
    EXPECT_TRUE(s.done);
    EXPECT_FALSE(s.succeeded);
    EXPECT_EQ(fake.progress_result.load(), 0);
    EXPECT_EQ(mod_worker_progress(&s, "late", 0.1f), 0);
    // A stored 1.5 reads as unknown.
    s.cancel_requested = false;
    // The request was cleared first so that this call is an ordinary report again. Its fraction is
    // out of range and is stored as -1.
    mod_worker_progress(&s, "again", 1.5f);
    EXPECT_FLOAT_EQ(s.progress_fraction, -1.0f);
    s.running = false;
}

TEST_F(ModWorker, AFailedPreparationIsNotRetriedForTheSamePath) {
    provider.async_prepare = 1;
    provider.prepare_start = prepare_start;
    provider.prepare_check = prepare_check;
    fake.prepare_throws = true;
    ModOperationWorker s;
    // The exception does not leave the call: it becomes the result 3, with its text in error_text.
    EXPECT_EQ(mod_worker_prepare_idle(&s, &provider, false, "/x/a.cue"), 3);
    EXPECT_EQ(s.error_text, "no room for the prepared disc");
    EXPECT_EQ(mod_worker_prepare_idle(&s, &provider, false, "/x/a.cue"), 0);
    // Still one start, so the second call was answered from the remembered failure.
    EXPECT_EQ(fake.prepare_starts, 1);
    fake.prepare_throws = false;
    // Another path is a new case, and the failure of a.cue does not block it.
    EXPECT_EQ(mod_worker_prepare_idle(&s, &provider, false, "/x/b.cue"), 1);
    EXPECT_EQ(fake.prepare_starts, 2);
    // The same token again for the same content: nothing to do.
    EXPECT_EQ(mod_worker_prepare_idle(&s, &provider, false, "/x/b.cue"), 0);
    EXPECT_EQ(mod_worker_prepare_idle(&s, &provider, true, "/x/c.cue"), 0);  // resuming: never
}

}  // namespace
