// Launcher panels drawn into a Dear ImGui context without a window: the
// identity panel of hosts that offer an online name, and the controller
// configuration of the other consoles' profiles.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/model/setup_host.h"
#include "launcher/panels/panels.h"
#include "launcher/shell/theme.h"
#include "launcher/shell/panel_registry.h"
#include "imgui_headless.h"

namespace {

class HeadlessPanel : public testing::Test {
protected:
    void SetUp() override {
        store_.resize(1);
        m = store_.data();
        launcher_host_defaults(&host, "Game", "", 2, false, 0, 0, nullptr, 0);
        launcher_model_init(m, nullptr, &host, nullptr);
        launcher_theme_for_system(&theme, "psx");
    }
    // One frame with the body drawn in a 600 x 400 window at the origin;
    // gives the cursor height after the body.
    float frame(const std::function<void()>& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        const float y = ImGui::GetCursorPosY();
        ImGui::End();
        ImGui::Render();
        return y;
    }

    kxtest::HeadlessImGui imgui{1024, 768};
    LauncherHostConfig host{};
    LauncherTheme theme{};
    std::vector<LauncherModel> store_;
    LauncherModel* m = nullptr;
};

TEST_F(HeadlessPanel, IdentityPanelEditsTheOnlineName) {
    const LauncherPanel* row = find_launcher_panel("identity");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(launcher_panel_visible(row, m));  // the host's default: no identity panel
    host.identity_available = 1;
    EXPECT_TRUE(launcher_panel_visible(row, m));
    ASSERT_NE(row->draw, nullptr);
    const float plain = frame([&] { row->draw(m, &theme); });
    host.identity_note = "Shown to the other players in the lobby.";
    const float noted = frame([&] { row->draw(m, &theme); });
    EXPECT_GT(noted, plain + 4);  // the note under the field
    // The name field is the panel's one hoverable item: find it, click it
    // and type.
    ImGuiIO& io = ImGui::GetIO();
    bool found = false;
    for (float y = 0; y < 200 && !found; y += 3) {
        io.MousePos = ImVec2(200, y);
        frame([&] { row->draw(m, &theme); });
        found = ImGui::GetCurrentContext()->HoveredIdPreviousFrame != 0;
    }
    ASSERT_TRUE(found);
    io.MouseDown[0] = true;
    frame([&] { row->draw(m, &theme); });
    io.MouseDown[0] = false;
    frame([&] { row->draw(m, &theme); });
    io.AddInputCharactersUTF8("Zed");
    frame([&] { row->draw(m, &theme); });
    EXPECT_STREQ(m->settings.online_name, "Zed");
}

}  // namespace
