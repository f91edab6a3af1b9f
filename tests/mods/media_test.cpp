// Media preparation through a preparer registered for the test.
#include <gtest/gtest.h>

#include "mods/plan/plan.h"
#include "mods_test_util.h"
#include "package_builders.h"

using namespace KestrelixV4;
using namespace modbuild;

namespace {

// The single feature is on by default, so the package takes part without any selection being set
// up. It declares one input and two resources that are not input-only. Of those two, "out" carries
// a digest and "loose" does not, so a test can have the preparer return an acceptable output or a
// refused one.
ModPackage prepared_package() {
    ModPackage p = make_package("prep", "1.0.0", {feature("f", true, "Feature")});
    p.prepare = "test.prep";
    ModResource input, output, unverified;
    input.feature = output.feature = unverified.feature = "f";
    input.id = "source";
    input.input_only = true;
    output.id = "out";
    output.label = "Output";
    output.required = true;
    // This digest is what separates "out" from "loose", apart from the label and the required
    // flag. The label matters too: the omission message names the output as "Output", not by its
    // id.
    output.sha256 = std::string(64, 'a');
    unverified.id = "loose";
    p.resources = {input, output, unverified};
    return p;
}

// Holds a preparer in the global registry for one scope. The key must equal the package's prepare
// string. Erasing it on destruction keeps the operation, which may capture locals by reference,
// from outliving them, and lets later code see an empty slot.
struct Registered {
    explicit Registered(MediaPrepareOperation op) { mod_registries().preparers["test.prep"] = {std::move(op), {}}; }
    ~Registered() { mod_registries().preparers.erase("test.prep"); }
};

}  // namespace

TEST(ModMediaPreparation, OutputsBecomeChosenPaths) {
    ModPackageManager m("/data/mods");
    install(m, prepared_package());
    // Declared before the registration because the lambda writes to them by reference.
    std::string seen_source, seen_root, seen_input;
    const Registered reg([&](const MediaPreparationRequest& r, std::map<std::string, std::string>& out, std::string&) {
        seen_source = r.source_path;
        seen_root = r.data_root;
        seen_input = r.inputs.count("source") ? "present" : "missing";
        out["out"] = "/cache/out.bin";
        return true;
    });
    std::vector<std::string> progress;
    std::string error;
    ASSERT_TRUE(prepare_mod_media(m, "SLUS-00001", "/discs/game.cue", "/cache", &error, false,
                                  [&](float, const std::string& text) {
                                      progress.push_back(text);
                                      return true;
                                  }))
        << error;
    EXPECT_EQ(seen_source, "/discs/game.cue");
    // The data root is the parent of the manager's mods folder: "/data/mods" gives "/data".
    EXPECT_EQ(seen_root, "/data");
    EXPECT_EQ(seen_input, "present");  // an optional input without a path is passed empty
    // The first message uses the feature's display name "Feature", not its id "f".
    EXPECT_EQ(progress, (std::vector<std::string>{"Preparing Feature", "Verifying prepared content"}));
    // No selection existed beforehand; a successful preparation creates the entry that holds the
    // output path.
    EXPECT_EQ(m.selections.at("prep").features.at("f").resources.at("out"), "/cache/out.bin");
}

TEST(ModMediaPreparation, Refusals) {
    const struct {
        const char* what;
        std::function<bool(std::map<std::string, std::string>&, std::string&)> op;
        bool cancel;
        const char* message;
    } cases[] = {
        {"unverified output", [](auto& out, auto&) { return out["out"] = "a", out["loose"] = "b", true; }, false,
         "preparer returned an undeclared or unverified output"},
        {"omitted output", [](auto&, auto&) { return true; }, false, "prep: preparer omitted Output"},
        {"preparer failed", [](auto&, std::string& e) { return e = "no disc", false; }, false, "prep: no disc"},
        {"cancel", [](auto&, auto&) { return true; }, true, "Preparation canceled."},
    };
    for (const auto& c : cases) {
        // A new manager per case makes the empty selections check below prove that this refusal
        // stored nothing.
        ModPackageManager m("/data/mods");
        install(m, prepared_package());
        // The registration ends with the iteration, so the checks after the loop run with no
        // preparer in place.
        const Registered reg([&](const MediaPreparationRequest&, auto& out, std::string& e) { return c.op(out, e); });
        std::string error;
        // In the cancel case the operation succeeds but returns no output, so the expected message
        // also shows that cancelling wins over the omitted output error.
        EXPECT_FALSE(prepare_mod_media(m, "SLUS-00001", "", "", &error, false,
                                       [&](float, const std::string&) { return !c.cancel; }))
            << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        EXPECT_TRUE(m.selections.empty()) << c.what;
    }
    ModPackageManager m("/data/mods");
    install(m, prepared_package());
    std::string error;
    EXPECT_FALSE(prepare_mod_media(m, "SLUS-00001", "", "", &error));
    EXPECT_EQ(error, "prep: media preparer is not installed");
    // The builder's "*" target would match the other game as well, so the installed copy is
    // narrowed first. The preparer is still not registered, so success here means the package was
    // passed over before its preparer was needed.
    m.catalog["prep"]["1.0.0"].targets = {{"SLUS-00001", "", ""}};
    EXPECT_TRUE(prepare_mod_media(m, "OTHER", "", "", &error));  // a package for another game is skipped
}
