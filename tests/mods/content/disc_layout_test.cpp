// The original-disc check against accepted TOC and image fingerprints, with
// the texts a player sees for each refusal.
#include <gtest/gtest.h>

#include "cdrom/boot/disc_probe.h"
#include "mods/content/disc_layout.h"
#include "cdrom/image/reader/disc_image.h"
#include "mods/startup/session.h"
#include "tests/cdrom/disc_fixtures.h"

namespace fs = std::filesystem;

namespace {

// The load is checked with EXPECT, which does not leave the function, so disc_image_destroy runs
// after a failed load too. The fingerprint is a string of its own and outlives the image.
std::string toc_of(const std::string& path) {
    DiscImage image;
    disc_image_init(&image);
    EXPECT_TRUE(disc_image_load(&image, path));
    const std::string fp = format_toc_fingerprint(&image);
    disc_image_destroy(&image);
    return fp;
}

std::string upper(std::string s) {
    // The cast is needed because std::toupper is undefined for negative values, which a plain char
    // can hold.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TEST(DiscLayout, AcceptedListsAndRefusals) {
    kxtest::TempDir dir;
    const kxdisc::Bytes iso = kxdisc::make_iso(dir.path());
    const fs::path flat = dir / "game.iso";
    kxtest::write_text(flat, std::string(iso.begin(), iso.end()));
    // A file without a volume descriptor at LBA 16.
    const fs::path blank = dir / "blank.iso";
    // The size equals that of the good image, so only the contents can be the reason for the
    // refusal.
    kxtest::write_text(blank, std::string(iso.size(), '\0'));
    const std::string path = flat.string();
    std::string image_fp;
    // The accepted values are taken from the code's own functions: the test is about comparing
    // fingerprints and choosing the message, not about the digests.
    ASSERT_TRUE(KestrelixV4::fingerprint_disc_image(path, image_fp, nullptr));
    const std::string toc = toc_of(path);
    // An empty or cut fingerprint would make the accepting cases below meaningless, so the length
    // is checked first.
    ASSERT_EQ(toc.size(), 64u);

    const std::string kLayout = "Cannot verify the required original disc layout. Select the original supported disc image.";
    const std::string kWrongLayout =
        "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.";
    const std::string kWrongImage =
        "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: ";
    const std::string kNoImage = "Cannot verify the required original disc. Select the original supported disc image.";
    const std::string other(64, 'a');
    // Within one list a single match is enough, as with other before image_fp. When both lists are
    // filled, both must match: the right TOC with a foreign image digest is still refused. An
    // empty list asks for nothing.
    struct Case {
        std::string path;
        std::vector<std::string> images, tocs;
        bool ok;
        std::string error;
    } cases[] = {
        {"", {}, {}, true, ""},  // nothing configured: every disc passes, even none
        {path, {image_fp}, {toc}, true, ""},
        {path, {other, image_fp}, {}, true, ""},
        {path, {}, {other, toc}, true, ""},
        {path, {}, {other}, false, kWrongLayout},
        {path, {other}, {toc}, false, kWrongImage + image_fp},
        {path, {upper(image_fp)}, {}, false, kWrongImage + image_fp},  // upper-case entries never match
        {blank.string(), {}, {toc}, false, kLayout},
        {"", {}, {toc}, false, kLayout},
        {"", {image_fp}, {}, false, kNoImage},
        {(dir / "missing.iso").string(), {image_fp}, {}, false, "Cannot verify the required original disc. "},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(verify_disc_layout(c.path, c.images, &error, c.tocs), c.ok) << c.path << " " << error;
        if (c.error.back() == ' ')
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;  // followed by the fingerprint's own reason
        else
            EXPECT_EQ(error, c.error);
    }
    // No error string: the answer alone.
    EXPECT_FALSE(verify_disc_layout(path, {other}, nullptr, {}));
}

// Netplay's mount options: the game's defaults, the per-disc fingerprint by
// upper-cased file name, and what the inspection makes of them.
TEST(DiscLayout, NetplayMountOptionsPerDisc) {
    // The defaults and the overrides are shared by the whole process. The test changes them
    // through references, so it keeps a copy to put back at the end.
    DiscMountOptions& defaults = disc_mount_default_options();
    const DiscMountOptions saved = defaults;
    defaults = DiscMountOptions{};
    defaults.required_track_count = 1;
    defaults.required_toc_fingerprint = "default";
    // The key is the bare file name in upper case. "/games/Disc2.cue" becomes DISC2.CUE and
    // matches, with or without a folder, while disc2.bin does not, since the extension is part of
    // the key.
    disc_mount_option_overrides() = {{"DISC2.CUE", "second"}};
    struct Case {
        const char* path;
        const char* fingerprint;
    } cases[] = {{"/games/disc1.cue", "default"}, {"/games/Disc2.cue", "second"}, {"disc2.cue", "second"},
                 {"/games/disc2.bin", "default"}};
    for (const Case& c : cases) {
        const DiscMountOptions o = disc_mount_options_for(c.path);
        EXPECT_EQ(o.required_toc_fingerprint, c.fingerprint) << c.path;
        // An override replaces the fingerprint alone; the track count still comes from the
        // defaults.
        EXPECT_EQ(o.required_track_count, 1) << c.path;
    }

    kxtest::TempDir dir;
    const kxdisc::Bytes iso = kxdisc::make_iso(dir.path());
    const fs::path flat = dir / "game.iso";
    kxtest::write_text(flat, std::string(iso.begin(), iso.end()));
    // No override names GAME.ISO yet, so the options carry the fingerprint "default", which no
    // real disc can have.
    const DiscMountOptions wrong = disc_mount_options_for(flat.string());
    const DiscInspection refused = disc_inspect(flat.string(), "", 0, false, false, &wrong);
    EXPECT_FALSE(refused.netplay_ok);
    EXPECT_EQ(refused.netplay_message, "Disc TOC fingerprint does not match this build's required dump.");
    // A refused inspection still reports the disc's actual TOC fingerprint. Fed back as the
    // override for this file name, it makes the same disc pass.
    disc_mount_option_overrides() = {{"GAME.ISO", refused.toc_fingerprint}};
    const DiscMountOptions right = disc_mount_options_for(flat.string());
    EXPECT_TRUE(disc_inspect(flat.string(), "", 0, false, false, &right).netplay_ok);
    // Later tests would see whatever stays here. The checks above are all EXPECT, so a failure
    // does not skip this restoring; an ASSERT would return before it.
    disc_mount_option_overrides().clear();
    defaults = saved;
}
