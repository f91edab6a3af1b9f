// The memory-card manager over the real card service and card files made
// here: opening both cards, copying, the pending close over unsaved drafts,
// confirmations that meet a changed draft, and one drawn frame of the window
// in an ImGui context without a renderer.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "launcher/imgui_headless.h"
#include "input/memcard.h"
#include "launcher/cards/card_manager.h"
#include "launcher/model/host_config.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/pickers/builtin_browser.h"
#include "launcher/scoped_env.h"

namespace {

namespace fs = std::filesystem;

// A card with one save of `blocks` blocks named `name`.
std::vector<uint8_t> card_with_save(const char* name, int blocks) {
    std::vector<uint8_t> image(kCardImageSize);
    card_format_blank(image.data());
    for (int i = 0; i < blocks; i++) {
        uint8_t* f = image.data() + (i + 1) * 128;
        std::memset(f, 0, 128);
        f[0] = i == 0 ? 0x51 : i + 1 == blocks ? 0x53 : 0x52;
        const uint16_t link = i + 1 < blocks ? static_cast<uint16_t>(i + 1) : 0xFFFF;
        f[8] = static_cast<uint8_t>(link);
        f[9] = static_cast<uint8_t>(link >> 8);
        if (i == 0) {
            const uint32_t size = static_cast<uint32_t>(blocks) * 8192;
            std::memcpy(f + 4, &size, 4);
            std::memcpy(f + 0x0A, name, std::strlen(name));
        }
        uint8_t x = 0;
        for (int k = 0; k < 127; k++) x ^= f[k];
        f[127] = x;
        std::memset(image.data() + (i + 1) * 8192, 0x40 + i, 8192);
    }
    return image;
}

class CardManager : public ::testing::Test {
protected:
    void SetUp() override {
        model = std::make_unique<LauncherModel>();
        std::memset(model.get(), 0, sizeof(LauncherModel));
        kxtest::write_file(dir / "card1.mcd", card_with_save("BASLUS-00001AAAA", 2));
        kxtest::write_file(dir / "card2.mcd", card_with_save("BESLES-00002BBBB", 1));
        std::snprintf(model->settings.card1_path, sizeof model->settings.card1_path, "%s", (dir / "card1.mcd").c_str());
        std::snprintf(model->settings.card2_path, sizeof model->settings.card2_path, "%s", (dir / "card2.mcd").c_str());
    }
    void TearDown() override { card_manager_reset(); }
    void frame() {
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        card_manager_ui::draw(model.get());
        ImGui::Render();
    }
    kxtest::HeadlessImGui ui{1280, 800};
    kxtest::TempDir dir;
    std::unique_ptr<LauncherModel> model;
};

TEST_F(CardManager, OpensBothCardsAndCopies) {
    card_manager_begin(model.get(), file_card_service());
    ASSERT_TRUE(card_manager.open);
    ASSERT_EQ(card_manager.drafts[0].entries.size(), 1u);
    ASSERT_EQ(card_manager.drafts[1].entries.size(), 1u);
    EXPECT_STREQ(card_manager.drafts[1].entries[0].region, "Europe");
    card_manager.drafts[0].selected = 0;
    card_manager_copy_selected(0);
    EXPECT_EQ(card_manager.status, "Save copied to the other card draft. Use Save Card to write it.");
    EXPECT_TRUE(card_manager.drafts[1].dirty);
    ASSERT_EQ(card_manager.drafts[1].entries.size(), 2u);
    EXPECT_STREQ(card_manager.drafts[1].entries[1].file_name, "BASLUS-00001AAAA");
    frame();
    frame();

    // Saving needs the backup folders; with them the file gets the save.
    EXPECT_FALSE(card_manager_save(1, ""));
    EXPECT_EQ(card_manager.status, "Choose both backup folders before saving a card");
    fs::create_directory(dir / "b1");
    fs::create_directory(dir / "b2");
    card_service_request(kCardOpPrimaryBackup, 0, 0, 0, (dir / "b1").c_str(), 0, -1);
    card_service_request(kCardOpSecondaryBackup, 0, 0, 0, (dir / "b2").c_str(), 0, -1);
    EXPECT_TRUE(card_manager_save(1, ""));
    EXPECT_EQ(card_manager.status, "Memory Card 2 saved. Backups verified.");
    const std::vector<uint8_t> card2 = kxtest::read_file(dir / "card2.mcd");
    const std::vector<uint8_t> card1 = card_with_save("BASLUS-00001AAAA", 2);
    EXPECT_EQ(0, std::memcmp(card2.data() + 2 * 8192, card1.data() + 8192, 2 * 8192));
}

TEST_F(CardManager, ClosingOverUnsavedDrafts) {
    card_manager_begin(model.get(), file_card_service());
    // Nothing dirty: the close box closes at once.
    card_manager.pending = CardPending{3, 0, "", nullptr};
    card_manager_poll_dialog();
    EXPECT_FALSE(card_manager.open);

    card_manager_begin(model.get(), file_card_service());
    card_manager.drafts[0].selected = 0;
    card_manager_copy_selected(0);  // card 2 is dirty now
    card_manager.pending = CardPending{3, 0, "", nullptr};
    card_manager_poll_dialog();
    EXPECT_TRUE(card_manager.open);
    EXPECT_EQ(card_manager.pending.slot, 1) << "Unsaved card changes names Memory Card 2";
    frame();
    EXPECT_TRUE(card_manager.unsaved_open);

    // A launcher close is held back the same way and completes once the
    // draft is discarded.
    card_manager.pending = CardPending{};
    EXPECT_TRUE(card_manager_hold_launcher_close());
    EXPECT_EQ(card_manager.pending.action, 4);
    card_service_request(kCardOpDiscard, 1, 0, 0, "", 1, -1);
    card_manager_poll_dialog();
    EXPECT_TRUE(card_manager.close_launcher);
    EXPECT_FALSE(card_manager.open);
    EXPECT_FALSE(card_manager_hold_launcher_close());
}

// An Open or Refresh the service refuses ends there: its message is the
// status, nothing stays pending and a clean card is never said to have
// unsaved changes; after Discard Changes the failing open is not tried
// again.
TEST_F(CardManager, AFailedOpenEndsItsAction) {
    card_manager_begin(model.get(), file_card_service());
    const std::string gone = (dir / "gone.mcd").string();
    const struct {
        int action;
        int slot;
        bool dirty_first;
    } cases[] = {{2, 0, false}, {1, 1, false}, {1, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action * 10 + c.slot + (c.dirty_first ? 100 : 0));
        if (c.dirty_first) {
            card_manager.drafts[0].selected = 0;
            card_manager_copy_selected(0);  // card 2 is dirty now
        }
        card_manager.status.clear();
        card_manager.pending = CardPending{c.action, c.slot, gone, nullptr};
        card_manager_poll_dialog();
        frame();
        if (c.dirty_first) {
            // The dialog asks first; Discard Changes reads the card again,
            // then the open is tried once and fails.
            ASSERT_TRUE(card_manager.unsaved_open);
            card_service_request(kCardOpDiscard, c.slot, 0, 0, "", 1, -1);
            card_manager_poll_dialog();
        }
        EXPECT_EQ(card_manager.pending.action, 0);
        EXPECT_FALSE(card_manager.status.empty());
        frame();
        EXPECT_FALSE(card_manager.unsaved_open);
        EXPECT_FALSE(card_manager.drafts[c.slot].dirty);
    }
    // Into a draft without a card, the failure says which file and why.
    card_manager.drafts[0].loaded = false;
    card_manager.pending = CardPending{1, 0, gone, nullptr};
    card_manager_poll_dialog();
    EXPECT_EQ(card_manager.drafts[0].path, gone);
    EXPECT_EQ(card_manager.drafts[0].unavailable_reason, card_manager.status);
}

TEST_F(CardManager, FileSelectionsGoToTheFilePicker) {
    // The built-in browser serves here (forced), so the request the frame
    // loop hands on can be read back and answered.
    kxtest::ScopedEnv env;
    env.set("VESPER_UI_BUILTIN_FILE_PICKER", "1");
    card_manager_begin(model.get(), file_card_service());
    std::vector<std::string> answers;
    auto record = [&](const char* path) { answers.emplace_back(path != nullptr ? path : "(cancel)"); };
    card_manager_request_file(3, card_manager.drafts[0], record);
    card_manager_request_file(2, card_manager.drafts[0], record);
    EXPECT_EQ(card_manager.status, "A file selection is already pending");
    card_manager_take_file_selection();
    EXPECT_FALSE(card_manager.file_selection.active);
    ASSERT_TRUE(builtin_browser.open);
    EXPECT_EQ(builtin_browser.mode, 1);  // an export names a new file
    EXPECT_STREQ(builtin_browser.title, "Export save (MCS)");
    EXPECT_EQ(builtin_browser.filters, (std::vector<std::string>{"*.mcs"}));
    builtin_browser_finish("/saves/one.mcs");
    // Opening a card asks for an existing card image; a cancel answers null.
    card_manager_request_file(0, card_manager.drafts[1], record);
    card_manager_take_file_selection();
    ASSERT_TRUE(builtin_browser.open);
    EXPECT_EQ(builtin_browser.mode, 0);
    EXPECT_EQ(builtin_browser.filters, (std::vector<std::string>{"*.mcd", "*.mcr", "*.mc"}));
    builtin_browser_finish(nullptr);
    EXPECT_EQ(answers, (std::vector<std::string>{"/saves/one.mcs", "(cancel)"}));
    EXPECT_FALSE(builtin_browser.open);
}

TEST_F(CardManager, StaleConfirmationsChangeNothing) {
    card_manager_begin(model.get(), file_card_service());
    card_manager.drafts[1].selected = 0;
    const uint64_t revision = card_manager.drafts[1].revision;
    card_manager.drafts[0].selected = 0;
    card_manager_copy_selected(0);  // card 2's draft changes meanwhile
    EXPECT_THROW(card_service_request(kCardOpDelete, 1, 0, 0, "", 1, static_cast<int64_t>(revision)),
                 CardRequestError);
    EXPECT_EQ(card_manager.drafts[1].entries.size(), 2u);
}

TEST_F(CardManager, SaveConfirmationOpenedBeforeAnEditWritesNothing) {
    fs::create_directory(dir / "b1");
    fs::create_directory(dir / "b2");
    card_manager_begin(model.get(), file_card_service());
    card_service_request(kCardOpPrimaryBackup, 0, 0, 0, (dir / "b1").c_str(), 0, -1);
    card_service_request(kCardOpSecondaryBackup, 0, 0, 0, (dir / "b2").c_str(), 0, -1);
    const std::vector<uint8_t> before = kxtest::read_file(dir / "card2.mcd");
    card_manager.drafts[0].selected = 0;
    card_manager_copy_selected(0);  // card 2 is dirty: Save Card is offered
    // The confirmation records this revision; a delete lands before the
    // player presses Save.
    card_manager.save_confirm = CardConfirm{};
    card_manager.save_confirm.requested = true;
    card_manager.save_confirm.slot = 1;
    card_manager.save_confirm.revision = card_manager.drafts[1].revision;
    card_service_request(kCardOpDelete, 1, 0, 0, "", 1, -1);
    ASSERT_NE(card_manager.drafts[1].revision, card_manager.save_confirm.revision);
    EXPECT_FALSE(card_manager_confirm_save());
    EXPECT_EQ(card_manager.status, "Draft changed after confirmation was opened; review and save again.");
    EXPECT_FALSE(card_manager.save_confirm.requested);
    EXPECT_EQ(kxtest::read_file(dir / "card2.mcd"), before);
    EXPECT_TRUE(card_manager.drafts[1].dirty);
    // Confirmed again over the current draft, it writes.
    card_manager.save_confirm.requested = true;
    card_manager.save_confirm.revision = card_manager.drafts[1].revision;
    EXPECT_TRUE(card_manager_confirm_save());
    EXPECT_EQ(card_manager.status, "Memory Card 2 saved. Backups verified.");
    EXPECT_NE(kxtest::read_file(dir / "card2.mcd"), before);
}

// The dashboard's reading of a card file: a block is used when its
// directory frame says so.
int inspect_card_file(const char* path, uint8_t* record) {
    const std::vector<uint8_t> image = kxtest::read_file(path);
    if (image.size() != kCardImageSize) return 0;
    record[0] = 1;
    for (int i = 0; i < 15; i++) record[8 + i] = (image[(i + 1) * 128] & 0xF0) == 0x50;
    return 1;
}

TEST_F(CardManager, SaveCardIsOfferedOnlyWhenItCanWriteAndTheDashboardFollows) {
    LauncherHostConfig host{};
    host.inspect_card = inspect_card_file;
    model->host = &host;
    inspect_card_slot(model.get(), 1);
    EXPECT_EQ(card_blocks_used(model.get(), 1), 0x1);
    card_manager_begin(model.get(), file_card_service());
    EXPECT_EQ(card_manager_save_refusal(1), "No unsaved changes.");
    card_manager.drafts[0].selected = 0;
    card_manager_copy_selected(0);  // card 2's draft gains a two-block save
    // Without backup folders the write would be refused after confirming: the button says so first.
    EXPECT_EQ(card_manager_save_refusal(1), "Choose both backup folders before saving a card");
    frame();
    fs::create_directory(dir / "b1");
    fs::create_directory(dir / "b2");
    card_service_request(kCardOpPrimaryBackup, 0, 0, 0, (dir / "b1").c_str(), 0, -1);
    card_service_request(kCardOpSecondaryBackup, 0, 0, 0, (dir / "b2").c_str(), 0, -1);
    EXPECT_EQ(card_manager_save_refusal(1), "");
    ASSERT_TRUE(card_manager_save(1, ""));
    // The dashboard's figures are the written card's, without a restart.
    EXPECT_EQ(card_blocks_used(model.get(), 1), 0x7);
    EXPECT_EQ(card_manager_save_refusal(1), "No unsaved changes.");
    model->host = nullptr;
}

TEST_F(CardManager, NoServiceOrABadCardFile) {
    card_manager_begin(model.get(), nullptr);
    EXPECT_FALSE(card_manager.open);
    EXPECT_THROW(card_service_request(kCardOpOpen, 0, 0, 0, "x", 0, -1), CardRequestError);
    kxtest::write_text(dir / "card2.mcd", "short");
    card_manager_begin(model.get(), file_card_service());
    EXPECT_TRUE(card_manager.open);
    EXPECT_FALSE(card_manager.drafts[1].loaded);
    EXPECT_NE(card_manager.drafts[1].unavailable_reason.find("is not a memory card image"), std::string::npos);
    EXPECT_EQ(card_manager.status, card_manager.drafts[1].unavailable_reason);
    frame();
}

TEST_F(CardManager, EllipsisKeepsWholeCharacters) {
    ImGui::NewFrame();
    const std::string text = "Memory card \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 path";
    EXPECT_EQ(fit_text_with_ellipsis(text, 10000), text);
    const std::string cut = fit_text_with_ellipsis(text, ImGui::CalcTextSize("Memory card \xc3\xa9...").x + 1);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    const std::string kept = cut.substr(0, cut.size() - 3);
    EXPECT_NE((static_cast<unsigned char>(kept.back()) & 0xC0), 0xC0u) << "no half character";
    EXPECT_EQ(fit_text_with_ellipsis(text, 1), "...");
    // Characters go one at a time: the longest start that fits is kept.
    const std::string mixed = "ab\xc3\xa9xyzw";
    EXPECT_EQ(fit_text_with_ellipsis(mixed, ImGui::CalcTextSize("ab\xc3\xa9...").x + 0.5f), "ab\xc3\xa9...");
    ImGui::EndFrame();
}

}  // namespace
