// The card service on card files made here: saves listed from the
// directory, copied, deleted, exported and imported in drafts, and a draft
// written back only after the file was found unchanged and backed up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "input/cards/card_service.h"
#include "input/memcard.h"

namespace {

namespace fs = std::filesystem;

// A formatted card with saves of the given block counts, each named
// BASLUS-0000<n>GAME and titled in full-width letters.
std::vector<uint8_t> card_with(const std::vector<int>& saves) {
    std::vector<uint8_t> image(kCardImageSize);
    card_format_blank(image.data());
    // Counts the save blocks handed out so far. Block 0 holds the directory, so save block number
    // next + i uses directory frame and data block next + i + 1. The counts in saves must not add
    // up to more than 15.
    int next = 0;
    for (size_t s = 0; s < saves.size(); s++) {
        const int n = saves[s];
        for (int i = 0; i < n; i++) {
            uint8_t* f = image.data() + (next + i + 1) * 128;
            std::memset(f, 0, 128);
            // 0x51 marks the first block of a save, 0x52 a middle one and 0x53 the last. The test
            // for the first comes first, so a save of one block gets 0x51.
            f[0] = i == 0 ? 0x51 : i + 1 == n ? 0x53 : 0x52;
            // Links count save blocks from zero, one less than the frame number, and 0xFFFF ends
            // the chain. For {1, 3} the second save fills frames 2 to 4, which hold the links 2, 3
            // and 0xFFFF.
            const uint16_t link = i + 1 < n ? static_cast<uint16_t>(next + i + 1) : 0xFFFF;
            f[8] = static_cast<uint8_t>(link);
            f[9] = static_cast<uint8_t>(link >> 8);
            if (i == 0) {
                const uint32_t size = static_cast<uint32_t>(n) * 8192;
                std::memcpy(f + 4, &size, 4);
                const std::string name = "BASLUS-0000" + std::to_string(s) + "GAME";
                std::memcpy(f + 0x0A, name.data(), name.size());
            }
            uint8_t x = 0;
            // The last byte of a frame is the XOR of the 127 before it, so this has to come after
            // every other field is set.
            for (int k = 0; k < 127; k++) x ^= f[k];
            f[127] = x;
            uint8_t* data = image.data() + (next + i + 1) * 8192;
            // The pattern depends on the save and on the block within it, so a copy that mixes up
            // blocks or saves does not compare equal.
            for (int k = 0; k < 8192; k++) data[k] = static_cast<uint8_t>(k * 7 + s * 31 + i);
            if (i == 0) {
                data[0] = 'S';
                data[1] = 'C';
                data[2] = 0x12;  // two icon frames
                data[3] = static_cast<uint8_t>(n);
                // "Save 1" in full-width letters, then an ASCII tail.
                const uint8_t title[] = {0x82, 0x72, 0x82, 0x81, 0x82, 0x96, 0x82, 0x85, 0x81,
                                         0x40, 0x82, static_cast<uint8_t>(0x4F + s), 0};
                // Clears the whole title field first, or bytes of the fill pattern would follow
                // the terminator. The title's digit is the save's index: 0x4F + 1 makes the second
                // save "Save 1".
                std::memset(data + 4, 0, 64);
                std::memcpy(data + 4, title, sizeof title);
                // The palette is 16 colours of two bytes each, which puts entry 1 at 0x60 + 2.
                std::memset(data + 0x60, 0, 32);
                data[0x62] = 0x1F;  // palette entry 1: red
            }
        }
        next += n;
    }
    return image;
}

// Drives the service the way a front end would: ask sends one request through the function table,
// and card shows the state of a slot afterwards. A refused request leaves its message in error.
class Cards : public ::testing::Test {
protected:
    void SetUp() override {
        svc = file_card_service();
        handle = svc->create();
        fs::create_directory(dir / "b1");
        fs::create_directory(dir / "b2");
    }
    void TearDown() override { svc->destroy(handle); }

    std::string put(const char* name, const std::vector<uint8_t>& image) {
        kxtest::write_file(dir / name, image);
        return (dir / name).string();
    }
    // Sends one request and tells whether it was accepted. The entry is an index into the slot's
    // list of saves, and target is the receiving slot of a copy. A negative revision means the
    // slot's current one, so only a test that passes its own number can send a stale selection.
    bool ask(int op, int slot, uint64_t entry = 0, int target = 0, const std::string& path = "", int confirmed = 0,
             int64_t revision = -1) {
        CardServiceRequest r{op, slot, target, confirmed, entry, 0, path.c_str()};
        const CardServiceCard* c = card(slot);
        // Looked up at the moment of the call, since edits change the revision. A slot without a
        // card sends 0.
        r.revision = revision >= 0 ? static_cast<uint64_t>(revision) : c != nullptr ? c->revision : 0;
        return svc->request(handle, &r, error, sizeof error) != 0;
    }
    const CardServiceCard* card(int slot) { return svc->card(handle, slot); }
    // A failed ASSERT in here only leaves this helper; the calling test goes on and then fails at
    // its own write.
    void backups() {
        ASSERT_TRUE(ask(kCardOpPrimaryBackup, 0, 0, 0, (dir / "b1").string()));
        ASSERT_TRUE(ask(kCardOpSecondaryBackup, 0, 0, 0, (dir / "b2").string()));
    }

    const CardService* svc = nullptr;
    void* handle = nullptr;
    kxtest::TempDir dir;
    char error[1024] = {};
};

TEST_F(Cards, ListsTheSavesOfACard) {
    ASSERT_TRUE(ask(kCardOpOpen, 0, 0, 0, put("card1.mcd", card_with({1, 3}))));
    const CardServiceCard* c = card(0);
    EXPECT_TRUE(c->loaded && c->valid && c->structure_ok && c->writable);
    EXPECT_FALSE(c->dirty);
    EXPECT_EQ(c->free_blocks, 11);
    // One bit per save block, lowest first: 1 + 3 blocks in use set the low four bits and leave 15
    // - 4 = 11 free.
    EXPECT_EQ(c->block_used, 0x000F);
    ASSERT_EQ(c->entry_count, 2u);
    const CardServiceEntry& e = c->entries[1];
    EXPECT_STREQ(e.file_name, "BASLUS-00001GAME");
    // The title is given in plain letters although the card stores it full-width; raw_title keeps
    // the original bytes.
    EXPECT_STREQ(e.title, "Save 1");
    EXPECT_STREQ(e.region, "America");
    // The id is the file name without its leading "BA" and without the text after the number.
    EXPECT_STREQ(e.game_id, "SLUS-00001");
    EXPECT_EQ(e.size_bytes, 3u * 8192);
    EXPECT_EQ(e.block_count, 3u);
    EXPECT_EQ(e.icon_frames, 2u);
    EXPECT_EQ(std::string(e.raw_title).substr(0, 2), "\x82\x72");
    // The notes are a list ended by a null pointer, so a null first element means there are none.
    EXPECT_EQ(c->notes[0], nullptr);
}

TEST_F(Cards, FilesThatAreNoCards) {
    // The size must match exactly: one byte too many is refused just like a file that is far too
    // short.
    struct {
        std::vector<uint8_t> bytes;
        const char* says;
    } cases[] = {{std::vector<uint8_t>(1000, 0), "is not a memory card image (1000 bytes, not 131072)"},
                 {std::vector<uint8_t>(kCardImageSize + 1, 0), "is not a memory card image (131073 bytes"}};
    for (const auto& c : cases) {
        const std::string path = put("odd.mcd", c.bytes);
        EXPECT_FALSE(ask(kCardOpOpen, 1, 0, 0, path));
        EXPECT_NE(std::string(error).find(c.says), std::string::npos) << error;
        // After a refusal the slot still remembers the path and the reason, so both can be shown
        // although nothing is loaded.
        EXPECT_STREQ(card(1)->path, path.c_str());
        EXPECT_STREQ(card(1)->unavailable_reason, error);
        EXPECT_FALSE(card(1)->loaded);
    }
    EXPECT_FALSE(ask(kCardOpOpen, 1, 0, 0, (dir / "missing.mcd").string()));
    EXPECT_NE(std::string(error).find("Cannot open"), std::string::npos);
    EXPECT_FALSE(ask(kCardOpOpen, 1, 0, 0, dir.path().string()));
    EXPECT_FALSE(ask(kCardOpOpen, 2, 0, 0, put("c.mcd", card_with({}))));
    EXPECT_STREQ(error, "No such memory card slot");
}

TEST_F(Cards, CopiedSaveReadsTheSameOnTheOtherCard) {
    const std::string one = put("card1.mcd", card_with({2, 3}));
    const std::string two = put("card2.mcd", card_with({1}));
    ASSERT_TRUE(ask(kCardOpOpen, 0, 0, 0, one));
    ASSERT_TRUE(ask(kCardOpOpen, 1, 0, 0, two));
    // Copies entry 1 of slot 0, the save of three blocks, to slot 1. That card had 14 blocks free
    // and keeps 11.
    ASSERT_TRUE(ask(kCardOpCopy, 0, 1, 1));
    EXPECT_TRUE(card(1)->dirty);
    ASSERT_EQ(card(1)->entry_count, 2u);
    EXPECT_STREQ(card(1)->entries[1].file_name, "BASLUS-00001GAME");
    EXPECT_EQ(card(1)->free_blocks, 11);
    // The copy exists only in the draft. card_with gives the same bytes for the same counts, so it
    // can stand for the file's first content.
    EXPECT_EQ(kxtest::read_file(two), card_with({1})) << "only Save Card writes the file";

    // Saving needs both backup folders, then backs the old file up.
    EXPECT_FALSE(ask(kCardOpWrite, 1, 0, 0, "", 1));
    EXPECT_STREQ(error, "Choose both backup folders before saving a card");
    EXPECT_FALSE(ask(kCardOpWrite, 1, 0, 0, "", 0));
    backups();
    ASSERT_TRUE(ask(kCardOpWrite, 1, 0, 0, "", 1)) << error;
    EXPECT_FALSE(card(1)->dirty);
    int backups_found = 0;
    for (const char* b : {"b1", "b2"})
        for (const auto& f : fs::directory_iterator(dir / b)) {
            // Each backup holds the file as it was before the save, not the new draft.
            EXPECT_EQ(kxtest::read_file(f.path()), card_with({1}));
            backups_found++;
        }
    EXPECT_EQ(backups_found, 2);

    // The game's view: the card file loaded into a slot, read by sectors.
    card_set_paths(one.c_str(), two.c_str());
    // The emulated slots keep their own copy of a card, apart from the service's drafts, so they
    // have to read the saved files again.
    card_reload_slots();
    std::vector<uint8_t> a(128), b(128);
    // On the source, block 0 and the first save's two blocks come before it, so it starts at 3. On
    // the target only block 0 and one used block do, so it starts at 2.
    const int src_first = 3, dst_first = 2;  // the save's first block on each card
    for (int blk = 0; blk < 3; blk++)
        for (int sector = 0; sector < 64; sector++) {
            // A block is 64 sectors of 128 bytes, so the sector number is block * 64 plus the
            // offset within the block.
            ASSERT_EQ(card_read_sector(0, (src_first + blk) * 64 + sector, a.data()), 0);
            ASSERT_EQ(card_read_sector(1, (dst_first + blk) * 64 + sector, b.data()), 0);
            ASSERT_EQ(a, b) << "block " << blk << " sector " << sector;
        }
    card_read_sector(0, 3, a.data());  // directory frame of the source's first block
    card_read_sector(1, 2, b.data());
    // Only size and name are compared. The links hold block numbers, and the save starts at a
    // different block on each card.
    EXPECT_EQ(0, std::memcmp(a.data() + 4, b.data() + 4, 4));         // size
    EXPECT_EQ(0, std::memcmp(a.data() + 0x0A, b.data() + 0x0A, 20));  // file name
}

TEST_F(Cards, AFileChangedUnderneathIsNotOverwritten) {
    const std::string path = put("card1.mcd", card_with({1, 1}));
    backups();
    ASSERT_TRUE(ask(kCardOpOpen, 0, 0, 0, path));
    // Deleting a save changes the draft, so there is something to write back and something to
    // lose.
    ASSERT_TRUE(ask(kCardOpDelete, 0, 0, 0, "", 1));
    // The game (or another program) writes the card meanwhile.
    const std::vector<uint8_t> theirs = card_with({2});
    kxtest::write_file(path, theirs);
    // The request has the current revision and a confirmation, and both folders are set, so the
    // changed file is the only thing left to refuse it.
    EXPECT_FALSE(ask(kCardOpWrite, 0, 0, 0, "", 1));
    EXPECT_STREQ(error, "Memory Card 1 changed on disk since it was opened; read it again before saving");
    EXPECT_EQ(kxtest::read_file(path), theirs);
    // The refusal must keep the user's edits: the draft stays until it is discarded on purpose.
    EXPECT_TRUE(card(0)->dirty);
    // Discarding reads the new file.
    ASSERT_TRUE(ask(kCardOpDiscard, 0, 0, 0, "", 1));
    EXPECT_EQ(card(0)->entry_count, 1u);
    // The block count is the telling check: the old draft also had one entry left, but of a single
    // block.
    EXPECT_EQ(card(0)->entries[0].block_count, 2u);
}

TEST_F(Cards, StaleSelectionsAndFullCards) {
    ASSERT_TRUE(ask(kCardOpOpen, 0, 0, 0, put("card1.mcd", card_with({2, 4}))));
    ASSERT_TRUE(ask(kCardOpOpen, 1, 0, 0, put("card2.mcd", card_with({14}))));
    const uint64_t old = card(0)->revision;
    EXPECT_FALSE(ask(kCardOpDelete, 0, 0, 0, "", 0));
    ASSERT_TRUE(ask(kCardOpDelete, 0, 0, 0, "", 1));
    EXPECT_NE(card(0)->revision, old);
    EXPECT_EQ(card(0)->free_blocks, 11);
    EXPECT_EQ(card(0)->entry_count, 1u);
    // After the deletion entry 0 is the save of four blocks, no longer the one of two. The old
    // revision shows that the choice was made from the earlier list, so the copy is refused
    // instead of taking the wrong save.
    EXPECT_FALSE(ask(kCardOpCopy, 0, 0, 1, "", 0, static_cast<int64_t>(old)));
    EXPECT_STREQ(error, "Save selection changed; select it again");
    // The same copy with the current revision gets past that check and fails for space: 14 of the
    // 15 blocks on the other card are in use.
    EXPECT_FALSE(ask(kCardOpCopy, 0, 0, 1));
    EXPECT_STREQ(error, "Not enough free blocks on Memory Card 2 (4 needed, 1 free)");
    EXPECT_FALSE(ask(kCardOpCopy, 0, 5, 1));
    EXPECT_STREQ(error, "No such save on the card");
    // A card cannot be copied onto itself.
    EXPECT_FALSE(ask(kCardOpCopy, 0, 0, 0));
}

TEST_F(Cards, ExportImportAndSaveAs) {
    ASSERT_TRUE(ask(kCardOpOpen, 0, 0, 0, put("card1.mcd", card_with({3}))));
    ASSERT_TRUE(ask(kCardOpOpen, 1, 0, 0, put("card2.mcd", card_with({}))));
    const std::string mcs = (dir / "save.mcs").string();
    ASSERT_TRUE(ask(kCardOpExport, 0, 0, 0, mcs));
    // The exported file is the save's 128-byte directory frame followed by its three data blocks.
    EXPECT_EQ(fs::file_size(mcs), 128u + 3 * 8192);
    ASSERT_TRUE(ask(kCardOpImport, 1, 0, 0, mcs));
    // The first import already put this name on the draft, and a name may occur only once on a
    // card.
    EXPECT_FALSE(ask(kCardOpImport, 1, 0, 0, mcs));
    EXPECT_STREQ(error, "Memory Card 2 already holds a save named BASLUS-00000GAME");
    EXPECT_FALSE(ask(kCardOpImport, 1, 0, 0, put("junk.mcs", std::vector<uint8_t>(500, 1))));

    // Save As writes a new file and never replaces one.
    const std::string taken = put("taken.mcd", {1, 2, 3});
    EXPECT_FALSE(ask(kCardOpWriteAs, 1, 0, 0, taken, 1));
    EXPECT_EQ(kxtest::read_file(taken), (std::vector<uint8_t>{1, 2, 3}));
    const std::string fresh = (dir / "fresh.mcd").string();
    // No backup folders were chosen in this test. Save As needs none, because there is no older
    // file to lose. Afterwards the slot belongs to the new file.
    ASSERT_TRUE(ask(kCardOpWriteAs, 1, 0, 0, fresh, 1)) << error;
    EXPECT_STREQ(card(1)->path, fresh.c_str());
    const std::vector<uint8_t> written = kxtest::read_file(fresh);
    const std::vector<uint8_t> source = card_with({3});
    // Skips block 0 and compares only the save's data, which lies in blocks 1 to 3 on both cards.
    EXPECT_EQ(0, std::memcmp(written.data() + 8192, source.data() + 8192, 3 * 8192));
}

TEST_F(Cards, BrokenChainsBlockEdits) {
    std::vector<uint8_t> image = card_with({3});
    image[2 * 128 + 8] = 9;  // block 2 now points at a free block
    // The frame's checksum is made right again, so the broken link is the only error. That is why
    // the card below is valid but its structure is not.
    uint8_t x = 0;
    for (int k = 0; k < 127; k++) x ^= image[2 * 128 + k];
    image[2 * 128 + 127] = x;
    ASSERT_TRUE(ask(kCardOpOpen, 0, 0, 0, put("card1.mcd", image)));
    EXPECT_TRUE(card(0)->valid);
    EXPECT_FALSE(card(0)->structure_ok);
    ASSERT_NE(card(0)->notes[0], nullptr);
    EXPECT_FALSE(ask(kCardOpDelete, 0, 0, 0, "", 1));
    EXPECT_STREQ(error, "Memory Card 1 has errors; it cannot be edited");
    image[5] ^= 0xFF;  // the header frame's checksum is not checked; a directory frame's is
    // Changes a byte of the first save's name without renewing the checksum, which makes the card
    // as a whole invalid.
    image[128 + 20] ^= 0xFF;
    ASSERT_TRUE(ask(kCardOpOpen, 0, 0, 0, put("card1.mcd", image)));
    EXPECT_FALSE(card(0)->valid);
}

TEST_F(Cards, BackupFolders) {
    EXPECT_EQ(svc->backup_folder(handle, 0), nullptr);
    EXPECT_FALSE(ask(kCardOpPrimaryBackup, 0, 0, 0, (dir / "nope").string()));
    EXPECT_STREQ(error, "The backup folder does not exist");
    ASSERT_TRUE(ask(kCardOpPrimaryBackup, 0, 0, 0, (dir / "b1").string()));
    // This path is spelled differently but leads to b1, so the folders must be compared after they
    // are resolved and not as text.
    EXPECT_FALSE(ask(kCardOpSecondaryBackup, 0, 0, 0, (dir / "b2" / ".." / "b1").string()));
    EXPECT_STREQ(error, "The two backup folders must differ");
    EXPECT_STREQ(svc->backup_folder(handle, 0), fs::canonical(dir / "b1").c_str());
    // Index 0 is the primary folder and 1 the secondary; any other index gives null, the same
    // answer as a folder not chosen yet.
    EXPECT_EQ(svc->backup_folder(handle, 2), nullptr);
}

}  // namespace
