// The session plan of netplay and save states: the host's offer read from
// the library's record (a scripted double stands in for the library), the
// negotiation of a package plan, the title profile's plan, own-view mods
// and the offline restore, and the save-state content identity. Packages
// are built in memory and resolved for real.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom/image/access/disc_feed.h"
#include "common/test_util.h"
#include "modhost/plan/guest_plan.h"
#include "config/sites/patch_site_lists.h"
#include "mods/plan/plan.h"
#include "mods/startup/session.h"
#include "state/netplay/netplay_library.h"
#include "state/plan/session_plan.h"
#include "state/plugins/title_profile.h"
#include "tests/mods/package_builders.h"

using namespace KestrelixV4;

namespace plantest {

// ---- The offer record, written as the library would ----
struct OfferRecord {
    // Starts as all zeros, so the entry count at offset 176 is 0 and the present word is unset
    // until a test writes them. That is also how a record reads when nobody has made an offer.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kNetplayOfferBytes, 0);
    // Copies the four bytes in the machine's own byte order. The offset counts bytes, not words,
    // and at + 4 must stay within the record.
    void word(size_t at, int32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    // Clears the whole field before copying, so a short text written over a longer one leaves no
    // tail behind. A text of size bytes or more fills the field and leaves no terminating zero,
    // which is the state the reader refuses.
    void text(size_t at, size_t size, const std::string& t) {
        std::memset(bytes.data() + at, 0, size);
        std::memcpy(bytes.data() + at, t.data(), std::min(t.size(), size));
    }
    // Marks the offer as present even when the fingerprint is empty; two tests below depend on
    // telling those two things apart. A 64-character fingerprint leaves 8 zero bytes in its
    // 72-byte field. Returns the record so that entries can be chained on.
    OfferRecord& present(const std::string& fingerprint) {
        word(0, 1);
        text(104, 72, fingerprint);
        return *this;
    }
    // Appends one entry behind those already counted. An entry takes 96 + 96 + 392 = 584 bytes, so
    // the first starts at 180, the second at 764 and the third at 1348. The count is read from the
    // record and written back one higher, so a test that wants a false count must overwrite offset
    // 176 after its last entry.
    OfferRecord& entry(const std::string& package, const std::string& version, const std::string& features) {
        int32_t n;
        std::memcpy(&n, bytes.data() + 176, 4);
        const size_t at = 180 + 584 * size_t(n);
        text(at, 96, package);
        text(at + 96, 96, version);
        text(at + 192, 392, features);
        word(176, n + 1);
        return *this;
    }
};

// Global because the library's callback takes no argument through which a test could hand over its
// record. SetUp replaces it for each test of the fixture.
OfferRecord offer_record;
// Asks the vector for its data on each call, since assigning a new OfferRecord may move the bytes
// to another buffer.
const void* scripted_offer() { return offer_record.bytes.data(); }

// ---- Packages ----
ModFeature feature(const std::string& id, bool host_only = false) {
    ModFeature f;
    f.id = id;
    f.name = id;
    f.host_only = host_only;
    return f;
}

using modbuild::int_option;

// The plugin belongs to a feature only by matching its id, so feature_id must equal the id given
// to feature() in the same package. The local_view mark is what can later make that feature an
// own-view candidate.
ModPlugin plugin(const std::string& feature_id, const std::string& id, bool local_view) {
    ModPlugin p;
    p.feature = feature_id;
    p.id = id;
    p.netplay_local_view = local_view;
    return p;
}

// Every package built here has version 1.0.0, which is why offers naming 9.9.9 or 2.0.0 are
// refused further down.
ModPackage package(const std::string& id, std::vector<ModFeature> features) {
    return modbuild::make_package(id, "1.0.0", std::move(features));
}

// A session with a loaded catalog of the given packages, every feature off,
// and the library's offer answered by the scripted record.
struct PlanSession : ::testing::Test {
    // A reference to the session state that the functions under test also work on: tests set it up
    // directly, call a function that takes no session argument, and read the result back here. It
    // outlives a single test, hence the full reset before and after.
    SessionPlan& s = init_mod_session_state();
    // Starts as the table for no library; SetUp fills in only the offer callback and installs it
    // by address. As a fixture member it stays alive until TearDown has withdrawn it.
    NetplayLibrary lib = netplay_no_library();
    // Back to a session with no profile, no plan and nothing saved.
    void reset(bool catalog) {
        // The profile goes first, then each session field that a test in this fixture may have
        // changed. The catalog argument only decides whether mods count as on; the manager itself
        // starts empty either way and is filled by add().
        title_profile_clear();
        s.manager = ModPackageManager();
        s.mods_on = catalog;
        s.game_id = "SLUS-00001";
        s.image_fingerprint.clear();
        s.disc_fingerprint = std::string(64, '0');
        s.disc_image_path.clear();
        s.expected_content_fingerprint.clear();
        s.saved_offline_state.reset();
        s.own_view_mode = false;
        ModPlan empty;
        session_plan_move(s.plan, empty);
        s.committed = false;
    }
    void SetUp() override {
        reset(true);
        // Accepts ids that begin with "kx.": rfind with start position 0 can match only at the
        // front, so "kx.a" passes and "a.kx." does not. The hook is shared by the whole process,
        // so TearDown clears it again.
        mod_registries().feature_id_known = [](const std::string& id) { return id.rfind("kx.", 0) == 0; };
        offer_record = OfferRecord();
        lib.mod_plan_offer = scripted_offer;
        netplay_library_install(&lib);
    }
    // Withdraws the library while lib still exists, then leaves mods off, so that tests outside
    // this fixture find no offer, no hook and no catalog.
    void TearDown() override {
        netplay_library_install(nullptr);
        mod_registries().feature_id_known = nullptr;
        reset(false);
    }
    // Files the package under its own id and version. Adding the same pair again replaces the
    // package, while another version of the same id is kept beside it.
    void add(ModPackage p) {
        const std::string id = p.id, version = p.version;
        s.manager.catalog[id][version] = std::move(p);
    }
    // A failed ASSERT in a helper returns from the helper only. The calling test goes on, and its
    // later checks then run with the feature still off.
    void enable(const std::string& id, const std::string& f) {
        std::string e;
        ASSERT_TRUE(set_feature_enabled_checked(s.manager, id, f, true, &e)) << e;
    }
    bool on(const std::string& id, const std::string& f) { return is_feature_enabled(s.manager, id, f); }
    // The fingerprint a host with exactly these features on would offer.
    std::string host_fingerprint(const std::vector<std::pair<std::string, std::string>>& features) {
        // Works on a copy, so the player's selection is untouched, and clears the copied selection
        // so that only the listed features count. Game id and disc fingerprint are the session's
        // own, because a plan resolved for another disc could not stand for a host running the
        // same one.
        ModPackageManager host = s.manager;
        host.selections.clear();
        for (const auto& [id, f] : features) EXPECT_TRUE(set_feature_enabled_checked(host, id, f, true, nullptr));
        const ModPlan plan = host.resolve(s.game_id, s.image_fingerprint, s.disc_fingerprint, false);
        EXPECT_TRUE(plan.ok);
        return plan.plan_fingerprint;
    }
};

}  // namespace plantest

using plantest::OfferRecord;
using plantest::PlanSession;
using plantest::offer_record;

TEST(SessionPlanOffer, MalformedRecordsAreRefusedWithOneLine) {
    const std::string fp(64, 'a');
    struct Case {
        const char* name;
        void (*edit)(OfferRecord&);
        const char* message;  // empty: read
    };
    // Each edit breaks one thing in an otherwise good record, so the message can only come from
    // that change. Entries are numbered from 1 in messages: the field at offset 180 belongs to
    // entry 1. The three "without end" cases fill a field to its last byte, leaving no zero in it.
    const Case cases[] = {
        {"good", [](OfferRecord&) {}, ""},
        {"too many entries", [](OfferRecord& r) { r.word(176, 13); }, "13 entries (at most 12)"},
        {"negative count", [](OfferRecord& r) { r.word(176, -1); }, "-1 entries"},
        {"fingerprint without end", [](OfferRecord& r) { std::memset(r.bytes.data() + 104, 'a', 72); },
         "fingerprint runs over its field"},
        {"package id without end", [](OfferRecord& r) { std::memset(r.bytes.data() + 180, 'p', 96); },
         "entry 1 has a text that runs over its field"},
        {"features without end", [](OfferRecord& r) { std::memset(r.bytes.data() + 180 + 192, 'f', 392); },
         "entry 1 has a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OfferRecord r;
        r.present(fp).entry("pkg", "1.0.0", "a=x~1");
        // Runs after the good record is complete; the count edits would otherwise be overwritten
        // when entry() writes its own count.
        c.edit(r);
        NetplayModPlanOffer offer;
        std::string error;
        const bool ok = read_netplay_mod_plan_offer(r.bytes.data(), offer, error);
        if (c.message[0] == 0) {
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(offer.fingerprint, fp);
            ASSERT_EQ(offer.entries.size(), 1u);
            EXPECT_EQ(offer.entries[0].features, "a=x~1");
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
    }
    // A null record is not an error: the read succeeds and reports that no offer is present, just
    // as it does for an all-zero record.
    NetplayModPlanOffer none;
    std::string error;
    EXPECT_TRUE(read_netplay_mod_plan_offer(nullptr, none, error));
    EXPECT_FALSE(none.present);
    // Without the library the record is all zeros: no offer.
    EXPECT_TRUE(read_netplay_mod_plan_offer(netplay_mod_plan_offer(), none, error));
    EXPECT_FALSE(none.present);
}

// Items are separated by commas; an item is a feature id, optionally followed by an equals sign
// and name~value options joined by plus signs. Options that are not named keep their current
// value, so "f=a~5+" sets a to 5 and leaves b at 2.
TEST_F(PlanSession, OptionGrammarOfAnOfferEntry) {
    ModPackage p = plantest::package("pkg", {plantest::feature("f")});
    p.options = {plantest::int_option("f", "a", "1"), plantest::int_option("f", "b", "2")};
    add(p);
    enable("pkg", "f");
    const ModFeature f = plantest::feature("f");
    const struct {
        const char* text;
        bool ok;
        const char* a;
        const char* b;
        const char* message;
    } cases[] = {
        {"f=a~5+b~7", true, "5", "7", ""},
        {"f", true, "1", "2", ""},
        {"f=", true, "1", "2", ""},
        {"f=a~5+", true, "5", "2", ""},
        {"g=a~9,f=b~8,f=a~3", true, "1", "8", ""},  // only the first item for f is applied
        {"f=a5", false, "1", "2", "pkg/f: malformed option in netplay mod plan"},
        {"f=~5", false, "1", "2", "pkg/f: malformed option in netplay mod plan"},
        {"f=a~5++b~1", false, "5", "2", "malformed option"},
        {"f=zz~1", false, "1", "2", "unknown feature option"},
        {"f=a~500", false, "1", "2", "invalid feature option value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Parsing writes into the selection, so each case has to start again from a = 1 and b = 2.
        s.manager.selections["pkg"].features["f"].values = {{"a", "1"}, {"b", "2"}};
        std::string error;
        const std::string text = c.text;
        EXPECT_EQ(parse_netplay_mod_plan_options(s.manager, "pkg", f, &text, &error), c.ok);
        if (!c.ok) {
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
        // Checked after failures too, because options take effect as they are read: "f=a~5++b~1"
        // stops at the empty option but has already set a to 5. The parser does not undo this, so
        // a caller that needs all or nothing must restore the selection itself.
        const ModSelection& sel = s.manager.selections["pkg"];
        EXPECT_EQ(option_current_value(p, sel, "f", "a"), c.a);
        EXPECT_EQ(option_current_value(p, sel, "f", "b"), c.b);
    }
    // An empty feature list matches. Otherwise ids are compared whole and at any position in the
    // list, so "ff" does not count as f.
    EXPECT_TRUE(match_plan_option("", f));
    EXPECT_TRUE(match_plan_option("g,f=a~1", f));
    EXPECT_FALSE(match_plan_option("g,ff", f));
}

// The host lists one feature: this machine switches it on, switches its own
// other feature off, keeps its host-only feature, and proves the result by
// the fingerprint; a different fingerprint refuses and rolls back.
TEST_F(PlanSession, HostOfferIsAppliedAndProvedByTheFingerprint) {
    ModPackage p = plantest::package("pkg", {plantest::feature("a"), plantest::feature("b"),
                                             plantest::feature("h", true)});
    // The option gives the plan something besides on and off: the host will use level 7 while this
    // machine has the declared 1.
    p.options = {plantest::int_option("a", "level", "1")};
    p.plugins = {plantest::plugin("a", "kx.a", false), plantest::plugin("b", "kx.b", false),
                 plantest::plugin("h", "kx.h", false)};
    add(p);
    enable("pkg", "b");
    enable("pkg", "h");
    const std::string fp = host_fingerprint({{"pkg", "a"}, {"pkg", "h"}});

    // A wrong fingerprint: refused, and this machine's selection is as it was.
    offer_record.present(std::string(64, 'c')).entry("pkg", "1.0.0", "a=level~7");
    std::string error;
    // The offer can be judged only after it has been applied and resolved, so a refusal has to put
    // back what was applied. The message shows just the first 16 characters of the host's
    // fingerprint.
    EXPECT_FALSE(check_netplay_mod_plan("", error));
    EXPECT_NE(error.find("resolves the session's mods differently from the host (host cccccccccccccccc, here "),
              std::string::npos)
        << error;
    EXPECT_FALSE(on("pkg", "a"));
    EXPECT_TRUE(on("pkg", "b"));
    EXPECT_TRUE(s.expected_content_fingerprint.empty());
    EXPECT_FALSE(s.saved_offline_state.has_value());

    // The host's own values differ from ours only in an option: the
    // fingerprint of the host's selection with that value.
    ModPackageManager host = s.manager;
    host.selections.clear();
    ASSERT_TRUE(set_feature_enabled_checked(host, "pkg", "a", true, nullptr));
    ASSERT_TRUE(set_feature_enabled_checked(host, "pkg", "h", true, nullptr));
    ASSERT_TRUE(set_feature_option(host, "pkg", "a", "level", "7", nullptr));
    const std::string host_fp = host.resolve(s.game_id, "", s.disc_fingerprint, false).plan_fingerprint;
    // The same two features with level 7 instead of 1 give another fingerprint. Option values
    // therefore take part in the proof, and a guest that ignored the offered level would be
    // refused.
    EXPECT_NE(host_fp, fp);
    offer_record = OfferRecord();
    offer_record.present(host_fp).entry("pkg", "1.0.0", "a=level~7");
    error.clear();
    ASSERT_TRUE(check_netplay_mod_plan("", error)) << error;
    EXPECT_TRUE(on("pkg", "a"));
    EXPECT_FALSE(on("pkg", "b"));
    EXPECT_TRUE(on("pkg", "h")) << "a host-only feature keeps the player's setting";
    EXPECT_EQ(s.expected_content_fingerprint, host_fp);
    EXPECT_TRUE(s.plan.ok);
    EXPECT_EQ(s.plan.plan_fingerprint, host_fp);
    // The player's state from before the offer is held here for the length of the session; the
    // restore below consumes it.
    ASSERT_TRUE(s.saved_offline_state.has_value());

    // After the session the player's own selection comes back.
    restore_mods_after_netplay();
    EXPECT_FALSE(on("pkg", "a"));
    EXPECT_TRUE(on("pkg", "b"));
    EXPECT_FALSE(s.saved_offline_state.has_value());
    EXPECT_TRUE(s.expected_content_fingerprint.empty());
}

TEST_F(PlanSession, OfferEntriesNamingUnknownContentAreRefused) {
    add(plantest::package("pkg", {plantest::feature("a")}));
    const struct {
        const char* package;
        const char* version;
        const char* features;
        const char* message;
    } cases[] = {
        {"pkg", "1.0.0", "a,zz", "pkg: unknown netplay feature zz"},
        {"other", "", "a", "other is not installed"},
        {"pkg", "9.9.9", "a", "package version is not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.features);
        offer_record = OfferRecord();
        offer_record.present(std::string(64, 'd')).entry(c.package, c.version, c.features);
        std::string error;
        EXPECT_FALSE(check_netplay_mod_plan("", error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // In the case "a,zz" the known feature a stands before the unknown one, and it must not
        // stay switched on after the refusal.
        EXPECT_FALSE(on("pkg", "a"));
    }
    // A present offer without a fingerprint.
    offer_record = OfferRecord();
    // Present with an empty fingerprint but with an entry: the host claims mods and gives no proof
    // of them. The own-view test shows the other case, an empty fingerprint without entries, which
    // is accepted as a host without mods.
    offer_record.present("").entry("pkg", "1.0.0", "a");
    std::string error;
    EXPECT_FALSE(check_netplay_mod_plan("", error));
    EXPECT_EQ(error, "Netplay mod plan is missing its fingerprint.");
    // A malformed record from the host refuses.
    offer_record = OfferRecord();
    offer_record.present(std::string(64, 'd'));
    // The count is raised past the limit of 12 that the reader allows. Here the refusal has to
    // come through the whole check, not just from the reader.
    offer_record.word(176, 40);
    EXPECT_FALSE(check_netplay_mod_plan("", error));
    EXPECT_NE(error.find("malformed"), std::string::npos) << error;
}

// A LAN host receives no offer: it fingerprints its own selection, which
// becomes the fingerprint its guests must reproduce, and keeps the
// player's state of the first negotiation. A failed check changes nothing;
// without a catalog there is nothing to prove.
TEST_F(PlanSession, LanHostOffersTheFingerprintOfItsOwnSelection) {
    ModPackage p = plantest::package("pkg", {plantest::feature("a"), plantest::feature("b")});
    p.plugins = {plantest::plugin("a", "kx.a", false), plantest::plugin("b", "kx.b", false)};
    add(p);
    enable("pkg", "a");
    s.disc_fingerprint.clear();  // the check finds none for the disc "" either
    const std::string own_a = host_fingerprint({{"pkg", "a"}});
    const std::string own_ab = host_fingerprint({{"pkg", "a"}, {"pkg", "b"}});
    ASSERT_EQ(own_a.size(), 64u);
    ASSERT_NE(own_a, own_ab);
    using Entry = bool (*)(const std::string&, std::string&);
    const struct {
        const char* name;
        Entry entry;
    } entries[] = {
        {"lan_mods_fingerprint", lan_mods_fingerprint},
        {"check_netplay_mod_plan without an offer", check_netplay_mod_plan},
    };
    for (const auto& c : entries) {
        SCOPED_TRACE(c.name);
        // Both fields are spoiled or emptied for each entry point, so the second one has to set
        // them itself and cannot pass on what the first left behind.
        s.expected_content_fingerprint = std::string(64, 'f');
        s.saved_offline_state.reset();
        std::string error;
        ASSERT_TRUE(c.entry("", error)) << error;
        EXPECT_EQ(s.expected_content_fingerprint, own_a);
        EXPECT_TRUE(on("pkg", "a"));
        EXPECT_FALSE(on("pkg", "b"));
        ASSERT_TRUE(s.saved_offline_state.has_value());
        EXPECT_TRUE(is_feature_enabled(*s.saved_offline_state, "pkg", "a"));
    }
    // A second negotiation proves the new selection and keeps the first
    // saved state.
    enable("pkg", "b");
    std::string error;
    ASSERT_TRUE(lan_mods_fingerprint("", error)) << error;
    EXPECT_EQ(s.expected_content_fingerprint, own_ab);
    // Feature b was switched on after the first negotiation, so its absence shows that the saved
    // state was not taken again. Saving again would replace the player's own selection with one
    // made during the session.
    EXPECT_FALSE(is_feature_enabled(*s.saved_offline_state, "pkg", "b"));
    // A disc that cannot be read: refused, and the fingerprint and the
    // selection are as they were.
    s.manager.selections.clear();
    // With only a on, a successful check would store own_a. Finding own_ab afterwards therefore
    // shows that the refusal stored nothing.
    enable("pkg", "a");
    kxtest::TempDir dir;
    EXPECT_FALSE(lan_mods_fingerprint((dir / "missing.bin").string(), error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(s.expected_content_fingerprint, own_ab);
    EXPECT_TRUE(on("pkg", "a"));
    EXPECT_FALSE(on("pkg", "b"));
    // Mods off: nothing to prove, and no stale fingerprint stays behind.
    s.mods_on = false;
    ASSERT_TRUE(lan_mods_fingerprint("", error));
    EXPECT_TRUE(s.expected_content_fingerprint.empty());
}

// Without a catalog this machine cannot reproduce a host's mods: the
// fingerprint comparison refuses.
TEST_F(PlanSession, HostWithModsAndNoCatalogHereIsRefused) {
    s.mods_on = false;
    offer_record.present(std::string(64, 'e')).entry("pkg", "1.0.0", "a");
    std::string error;
    EXPECT_FALSE(check_netplay_mod_plan("", error));
    // Without a catalog there is no local fingerprint to show, so the message ends here and lacks
    // the host and local prefixes seen in the mismatch test.
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
}

TEST_F(PlanSession, ResourcesMustBeVerified) {
    ModPlan plan;
    plan.resources.push_back({"pkg", "f", "r1", "", "file", std::string(64, 'a'),
                              std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1})});
    EXPECT_TRUE(mod_plan_check_resources(plan, nullptr));
    // Has the same hash text as r1 but no bytes, so a stated hash alone does not make a resource
    // verified. The message names r2, which means r1 was still accepted in the longer list.
    plan.resources.push_back({"pkg", "f", "r2", "", "file", std::string(64, 'a'),
                              std::make_shared<const std::vector<uint8_t>>()});
    std::string error;
    EXPECT_FALSE(mod_plan_check_resources(plan, &error));
    EXPECT_EQ(error, "pkg/f: netplay requires a verified size and SHA-256 for resource r2");
}

TEST(SessionPlanOwnView, Candidates) {
    ModPlan plan;
    auto plug = [](const char* pkg, const char* f, bool mark) {
        PlanPlugin p{"kx." + std::string(f), pkg, f, 0, 0, 0, 0};
        p.netplay_local_view = mark ? 1 : 0;
        return p;
    };
    // One trait is tried per feature. "mixed" drops out because one of its two plugins lacks the
    // mark, and "patched" because it also writes to the game. "res" stays although it brings a
    // resource, and the two "view" features share a name but belong to different packages.
    plan.plugins = {plug("p", "mixed", true), plug("p", "mixed", false), plug("p", "view", true),
                    plug("p", "res", true),   plug("p", "patched", true), plug("q", "view", true),
                    plug("z", "a", true)};
    plan.resources.push_back({"p", "res", "r", "", "file", "", nullptr});
    PlanWrite w;
    w.package_id = "p";
    w.feature_id = "patched";
    plan.writes.push_back(w);
    PlanDerivedDisc d;
    d.package_id = "q";
    // The derived disc names only package q and no feature, and that is enough to rule out q/view.
    plan.derived_discs.push_back(d);
    // The result is in sorted order rather than plugin order: p/res comes before p/view although
    // view was listed first.
    EXPECT_EQ(own_view_candidates(plan), (std::vector<std::string>{"p/res", "p/view", "z/a"}));
}

// A session without mods keeps only the own-view features, commits them in
// own-view mode, and leaves the player's selection as it was.
TEST_F(PlanSession, OwnViewPlanKeepsOnlyViewFeatures) {
    ModPackage p = plantest::package("pkg", {plantest::feature("view"), plantest::feature("sim")});
    p.plugins = {plantest::plugin("view", "kx.view", true), plantest::plugin("sim", "kx.sim", false)};
    add(p);
    enable("pkg", "view");
    enable("pkg", "sim");
    // Starts with a leftover text, so the empty string checked below shows that success clears the
    // error.
    std::string error = "stale";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(session_plan_apply("", error));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(s.own_view_mode);
    ASSERT_TRUE(s.plan.ok);
    ASSERT_EQ(s.plan.plugins.size(), 1u);
    EXPECT_EQ(s.plan.plugins[0].plugin_id, "kx.view");
    EXPECT_NE(out.find("kestrelix: netplay keeps pkg/view for this player's own view only\n"), std::string::npos);
    // The reduced plan lives in s.plan only. The manager's selection still has sim on, so nothing
    // needs to be restored for it afterwards.
    EXPECT_TRUE(on("pkg", "sim")) << "the player's selection is unchanged";
    EXPECT_TRUE(session_plan_active());
    EXPECT_FALSE(session_plan_has_netplay_input()) << "a local-view mark is not an input mark";
    EXPECT_FALSE(title_plugin_enabled("pkg")) << "own-view mode";
    EXPECT_TRUE(session_plan_resident_spec() == s.plan.plan_fingerprint);

    // A host without mods: only host-only features stay.
    offer_record.present("");
    // The check succeeds while the plan is not ok. Those are separate answers: the session may go
    // ahead, but there is no mod plan to run it with.
    ASSERT_TRUE(check_netplay_mod_plan("", error));
    EXPECT_FALSE(s.plan.ok) << "no view feature is host-only";
}

TEST_F(PlanSession, VanillaSessionAndTheQueries) {
    add(plantest::package("pkg", {plantest::feature("a")}));
    // What an earlier plan left in the runtime.
    disc_sector_feed().appended_runs.push_back(AppendedSectorRun{});
    disc_sector_feed().patches.push_back(DiscPatch{});
    // The earlier plan also left a guest-side view with a patch. Clearing has to empty both this
    // view and the disc feed, or sectors and code from the old plan would reach a session meant to
    // have none.
    GuestPlanView earlier;
    earlier.ok = true;
    earlier.patches.push_back(GuestPlanPatch{});
    set_guest_plan_view(earlier);
    testing::internal::CaptureStdout();
    std::string error = "stale";
    EXPECT_TRUE(clear_mods_for_vanilla_netplay(&error));
    EXPECT_TRUE(disc_sector_feed().appended_runs.empty());
    EXPECT_TRUE(disc_sector_feed().patches.empty());
    EXPECT_FALSE(guest_plan_view().ok);
    EXPECT_TRUE(guest_plan_view().patches.empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrelix: mods cleared for netplay (vanilla session)\n");
    EXPECT_TRUE(error.empty());
    // Committed together with a plan that is not ok is the state of a vanilla session: the
    // decision has been made, and the plugin queries below answer no, also for a null id.
    EXPECT_TRUE(s.committed);
    EXPECT_FALSE(s.plan.ok);
    EXPECT_FALSE(session_plan_active());
    EXPECT_FALSE(title_plugin_enabled("pkg"));
    EXPECT_FALSE(title_plugin_enabled(nullptr));
    std::string identity = "x";
    EXPECT_TRUE(commit_savestate_content_plan(identity, &error)) << error;
    EXPECT_TRUE(identity.empty());

    s.mods_on = false;
    testing::internal::CaptureStdout();
    // With mods already off there is nothing to clear, so the call succeeds silently. The error
    // pointer may be null.
    EXPECT_TRUE(clear_mods_for_vanilla_netplay(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(netplay_content_plan_requested());
}

// The resident cache is keyed by the plan the session runs with: a plan that
// was resolved but not committed, a failed plan, or a session without mods
// give no key.
TEST_F(PlanSession, ResidentSpecNamesOnlyACommittedPlan) {
    ModPackage p = plantest::package("res", {plantest::feature("a")});
    p.plugins = {plantest::plugin("a", "kx.a", false)};
    add(p);
    enable("res", "a");
    ModPlan plan = s.manager.resolve(s.game_id, "", s.disc_fingerprint, false);
    ASSERT_TRUE(plan.ok);
    ASSERT_FALSE(plan.plan_fingerprint.empty());
    // Copied before session_plan_move hands the plan over; after that the local plan should no
    // longer be read.
    const std::string id = plan.plan_fingerprint;
    session_plan_move(s.plan, plan);

    s.committed = false;
    EXPECT_EQ(session_plan_resident_spec(), "") << "resolved, not committed";
    s.committed = true;
    EXPECT_EQ(session_plan_resident_spec(), id);
    s.plan.ok = false;
    EXPECT_EQ(session_plan_resident_spec(), "") << "a failed plan";
    // Put back so that in the last check mods_on is the only condition that fails. The key needs
    // all three: committed, ok and mods on.
    s.plan.ok = true;
    s.mods_on = false;
    EXPECT_EQ(session_plan_resident_spec(), "") << "mods off";
}

// Walks one session through the states that decide the identity, so the order of the steps
// matters: each block builds on the plan, the commit flag and the catalog left by the one before.
TEST_F(PlanSession, SaveStateContentIdentity) {
    ModPackage iso = plantest::package("iso", {plantest::feature("a")});
    iso.save_compatibility = "isolated";
    iso.plugins = {plantest::plugin("a", "kx.a", false)};
    add(iso);
    std::string identity, error;

    s.committed = false;
    EXPECT_TRUE(commit_savestate_content_plan(identity, &error)) << "nothing on: the disc as it is";
    EXPECT_TRUE(identity.empty());
    enable("iso", "a");
    // With a feature on, the content depends on a plan, and none has been committed yet. Reporting
    // an empty identity here would pass modded states off as states of the plain disc.
    EXPECT_FALSE(commit_savestate_content_plan(identity, &error));
    EXPECT_EQ(error, "Save-state content plan has not been committed");

    ModPlan plan = s.manager.resolve(s.game_id, "", s.disc_fingerprint, false);
    ASSERT_TRUE(plan.ok);
    const std::string id = plan.plan_fingerprint;
    session_plan_move(s.plan, plan);
    s.committed = true;
    ASSERT_TRUE(commit_savestate_content_plan(identity, &error)) << error;
    // For an isolated package the identity is the plan fingerprint itself, so states made under
    // another plan get another identity.
    EXPECT_EQ(identity, id);

    // A resource with neither hash nor bytes makes the committed plan unverifiable. The refusal
    // also empties identity, which still held the fingerprint from the successful call.
    s.plan.resources.push_back({"iso", "a", "r", "", "file", "", nullptr});
    EXPECT_FALSE(commit_savestate_content_plan(identity, &error));
    EXPECT_EQ(error, "Isolated save states require a verified content plan");
    EXPECT_TRUE(identity.empty());

    // The plan still holds the unverified resource; only the catalog entry changes. The
    // compatibility mode is thus looked up in the catalog at the time of the call, and a shared
    // package does not ask for verification.
    s.manager.catalog["iso"]["1.0.0"].save_compatibility = "shared";
    ASSERT_TRUE(commit_savestate_content_plan(identity, &error));
    EXPECT_TRUE(identity.empty()) << "shared states";

    s.mods_on = false;
    s.manager.mods_root = "/some/mods";
    // A mods root is set while mods are off, so the catalog that should describe the content
    // cannot be consulted. With the root cleared there is no catalog to miss, and the same call
    // succeeds.
    EXPECT_FALSE(commit_savestate_content_plan(identity, &error));
    EXPECT_EQ(error, "Save-state mod catalog is unavailable");
    s.manager.mods_root.clear();
    EXPECT_TRUE(commit_savestate_content_plan(identity, &error));

    // Mod immediate groups: their values name the content.
    ModImmediateSite site;
    site.address = 0x80010000;
    site.group = 3;
    site.values = {1, 2};
    ASSERT_EQ(mod_immediate_sites_load(&site, 1), 1u);
    mod_immediate_state.selectors[3] = 0;
    ASSERT_TRUE(commit_savestate_content_plan(identity, &error));
    EXPECT_EQ(identity.size(), 64u);
    // Only the selector of group 3 changes, from 0 to 1, and the identity must change with it.
    // This holds with mods off, so the immediate sites count independently of the package plan.
    mod_immediate_state.selectors[3] = 1;
    std::string other;
    ASSERT_TRUE(commit_savestate_content_plan(other, &error));
    EXPECT_EQ(other.size(), 64u);
    EXPECT_NE(other, identity);
    // The selectors and the site list are global and are not part of the fixture's reset, so the
    // test has to put them back itself.
    mod_immediate_state.selectors[3] = 0;
    mod_immediate_sites_load(nullptr, 0);
}

namespace plantest {
// Builds a profile whose id becomes the plugin id in its plan and whose name is its fingerprint
// when it has no content. The settings feature is set exactly when a settings package is given,
// and is then called "cfg".
TitleNetplayProfile title_profile_of(const char* settings_package) {
    TitleNetplayProfile profile{};
    profile.id = "kx.sim";
    profile.name = "Title";
    profile.variants = 1;
    profile.settings_package = settings_package;
    profile.settings_feature = settings_package != nullptr ? "cfg" : nullptr;
    return profile;
}
}  // namespace plantest

TEST_F(PlanSession, TitleProfileWithoutContentCommitsItsOwnPlan) {
    const TitleNetplayProfile profile = plantest::title_profile_of(nullptr);
    ASSERT_TRUE(title_profile_register(&profile));
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(check_title_netplay_plan("", error)) << error;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("kestrelix: title netplay profile Title (kx.sim)\n"),
              std::string::npos);
    EXPECT_TRUE(s.plan.ok);
    EXPECT_EQ(s.plan.plan_fingerprint, "Title");
    ASSERT_EQ(s.plan.plugins.size(), 1u);
    EXPECT_EQ(s.plan.plugins[0].plugin_id, "kx.sim");
    // There is no package content to prove, so no fingerprint is expected from the other side,
    // although the plan itself carries the name "Title".
    EXPECT_TRUE(s.expected_content_fingerprint.empty());
    EXPECT_TRUE(title_profile_active());
    EXPECT_TRUE(title_plugin_enabled("kx.sim"));
    EXPECT_FALSE(title_plugin_enabled("kx.other"));

    // A host offering package mods to this profile is refused.
    offer_record.present(std::string(64, 'a')).entry("pkg", "1.0.0", "a");
    // The profile is active from the successful check above, so this also shows that a refusal
    // takes back an earlier success: the profile is switched off and the plan is no longer ok.
    EXPECT_FALSE(check_title_netplay_plan("", error));
    EXPECT_EQ(error, "Title netplay profile does not accept package mod plans");
    EXPECT_FALSE(title_profile_active());
    EXPECT_FALSE(s.plan.ok);

    s.mods_on = false;
    // The package offer from the step before is still in place, yet the message is about the
    // plugin: with mods off that check decides first.
    EXPECT_FALSE(check_title_netplay_plan("", error));
    EXPECT_EQ(error, "Title netplay simulation plugin is not registered");
}

// A settings profile: without an offer the player's own values; with the
// host's entry the declared defaults plus the host's assignments, proved by
// the settings identity.
TEST_F(PlanSession, TitleSettingsFollowTheHostsOffer) {
    ModPackage p = plantest::package("set", {plantest::feature("cfg"), plantest::feature("other")});
    p.options = {plantest::int_option("cfg", "a", "1"), plantest::int_option("cfg", "b", "2")};
    add(p);
    ASSERT_TRUE(set_feature_option(s.manager, "set", "cfg", "a", "5", nullptr));
    const TitleNetplayProfile profile = plantest::title_profile_of("set");
    ASSERT_TRUE(title_profile_register(&profile));

    std::string error;
    ASSERT_TRUE(check_title_netplay_plan("", error)) << error;
    EXPECT_EQ(s.plan.selection["set"].features["cfg"].values["a"], "5") << "the player's own value";
    const std::string own_fp = s.plan.plan_fingerprint;
    EXPECT_EQ(own_fp.size(), 64u);

    // The host's entry: defaults, then its assignment of b.
    OfferRecord probe;
    // The fingerprint "x" is not compared in this step. The settings check works out the identity
    // that belongs to the entry and returns it, and the real offer below then carries that value.
    probe.present("x").entry("set", "1.0.0", "cfg=b~9");
    NetplayModPlanOffer offer;
    ASSERT_TRUE(read_netplay_mod_plan_offer(probe.bytes.data(), offer, error));
    std::string identity;
    ASSERT_TRUE(check_title_settings_offer(offer, identity, &error)) << error;
    offer_record.present(identity).entry("set", "1.0.0", "cfg=b~9");
    ASSERT_TRUE(check_title_netplay_plan("", error)) << error;
    // The player's own 5 gives way to the declared default 1, because the entry names only b.
    // Keeping the 5 would leave the two machines with different settings that the host never
    // offered.
    EXPECT_EQ(s.plan.selection["set"].features["cfg"].values["a"], "1");
    EXPECT_EQ(s.plan.selection["set"].features["cfg"].values["b"], "9");
    EXPECT_NE(s.plan.plan_fingerprint, own_fp);

    // The first case changes only the fingerprint. The others keep the identity that matched
    // before, so their refusal must come from the entry: an extra feature, the wrong feature,
    // another version, or a value that is not a number.
    const struct {
        const char* version;
        const char* features;
        const char* fingerprint;  // null: the identity above
        const char* message;
    } refusals[] = {
        {"1.0.0", "cfg=b~9", "0000000000000000000000000000000000000000000000000000000000000000",
         "Title netplay settings fingerprint does not match the host offer"},
        {"1.0.0", "cfg=b~9,other", nullptr, "Title netplay profile accepts only its declared settings feature"},
        {"1.0.0", "other", nullptr, "Title netplay profile accepts only its declared settings feature"},
        {"2.0.0", "cfg", nullptr, "Title netplay profile accepts only its declared settings package"},
        {"1.0.0", "cfg=b~nine", nullptr, "invalid feature option value"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.features);
        offer_record = OfferRecord();
        offer_record.present(r.fingerprint != nullptr ? r.fingerprint : identity).entry("set", r.version, r.features);
        EXPECT_FALSE(check_title_netplay_plan("", error));
        EXPECT_EQ(error, r.message);
        EXPECT_FALSE(s.plan.ok);
        EXPECT_FALSE(title_profile_active());
    }
}

// A loading profile: the plan holds the loading feature's native plugin and
// nothing else; the host's entry must name exactly that feature, and the
// host's fingerprint must be the plan's.
TEST_F(PlanSession, TitleLoadingOptionResolvesToItsNativePlugin) {
    ModPackage p = plantest::package("load", {plantest::feature("native"), plantest::feature("extra")});
    p.plugins = {plantest::plugin("native", "kx.loader", false), plantest::plugin("extra", "kx.extra", false)};
    add(p);
    add(plantest::package("other", {plantest::feature("x")}));
    enable("load", "native");
    // The player's own mod outside the loading package. It has to be off during the session and
    // back on after the restore.
    enable("other", "x");
    TitleNetplayProfile profile = plantest::title_profile_of(nullptr);
    profile.loading_package = "load";
    profile.loading_feature = "native";
    profile.loading_plugin = "kx.loader";
    ASSERT_TRUE(title_profile_register(&profile));

    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(check_title_netplay_plan("", error)) << error;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("kestrelix: title netplay loading = resident assets\n"),
              std::string::npos);
    EXPECT_TRUE(title_profile_loading_option());
    // Unlike the profile without content, a loading plugin is real package content, so the plan
    // has a full fingerprint for the other side to match.
    EXPECT_EQ(s.expected_content_fingerprint.size(), 64u);
    const std::string host_fp = s.expected_content_fingerprint;
    ASSERT_TRUE(s.saved_offline_state.has_value());
    EXPECT_FALSE(on("other", "x")) << "only the loading feature takes part";
    // Ends the session's changes before the next negotiation, so that one again starts from the
    // player's own selection with nothing saved. The restore also deactivates the profile.
    restore_mods_after_netplay();
    EXPECT_TRUE(on("other", "x")) << "the player's own mods come back";
    EXPECT_FALSE(title_profile_active());

    // The fingerprint this machine reached without an offer serves as the host's: both sides
    // select the same single feature, so they must resolve to the same plan.
    offer_record.present(host_fp).entry("load", "1.0.0", "native");
    ASSERT_TRUE(check_title_netplay_plan("", error)) << error;
    restore_mods_after_netplay();

    const struct {
        const char* features;
        const char* fingerprint;
        const char* message;
    } refusals[] = {
        {"native,extra", nullptr, "Unsupported mod in the title netplay loading plan"},
        {"native", "0000000000000000000000000000000000000000000000000000000000000000",
         "Title loading option differs from the host's verified plan"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.features);
        offer_record = OfferRecord();
        offer_record.present(r.fingerprint != nullptr ? r.fingerprint : host_fp).entry("load", "1.0.0", r.features);
        EXPECT_FALSE(check_title_netplay_plan("", error));
        EXPECT_EQ(error, r.message);
        // The loading selection has been applied when a refusal like the fingerprint mismatch is
        // found, so the saved state must have been put back and dropped, not left for a later
        // restore.
        EXPECT_FALSE(s.saved_offline_state.has_value());
    }
    // A loading feature that brings more than its plugin.
    s.manager.catalog["load"]["1.0.0"].plugins.push_back(plantest::plugin("native", "kx.more", false));
    // An empty record, so the refusal comes from this machine's own plan: the feature "native" now
    // brings kx.more beside kx.loader, and the plan must hold the loader plugin alone.
    offer_record = OfferRecord();
    EXPECT_FALSE(check_title_netplay_plan("", error));
    EXPECT_EQ(error, "Title loading option must resolve to its native plugin");
}
