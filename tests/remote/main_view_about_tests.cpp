// Tests of the viewer's About window in a headless interface context: the texts it draws with no source
// connected, the sections open and closed by default, and the size it keeps.
#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>
#include <regex>
#include <string>

#include "remote/main_view.h"
#include "tests/support/imgui_context.h"

namespace {

constexpr const char* k_title = "Remote Tintara | About";
constexpr const char* k_stats = "\xef\x80\x97 Stats";
constexpr const char* k_credits = "\xef\x89\x89 Credits";

class AboutWindow : public testing::Test {
protected:
    void SetUp() override {
        context = test_support::headless_imgui_context(1280, 720);
        ImGui::GetIO().SetClipboardTextFn = [](void* texts, const char* text) {
            *static_cast<std::string*>(texts) = text;
        };
        ImGui::GetIO().ClipboardUserData = &logged;
    }
    void TearDown() override { ImGui::DestroyContext(context); }

    // One frame of the window; the texts it drew, in order (closed sections are not opened for the log).
    // `after` runs inside the window once it is drawn. The first frame of a window that fits its content
    // only measures it.
    std::string frame(const std::function<void()>& after = {}) {
        logged.clear();
        ImGui::NewFrame();
        ImGui::LogToClipboard(0);
        view.draw_about_wnd();
        ImGui::LogFinish();
        if (after) {
            ImGui::Begin(k_title);
            after();
            ImGui::End();
        }
        ImGui::Render();
        return logged;
    }

    ImGuiContext* context = nullptr;
    std::string logged;
    qel::MainView view;
};

TEST_F(AboutWindow, DrawsNothingUntilOpened) {
    // An empty log holds only its closing line end.
    EXPECT_EQ(frame(), "\n");
    EXPECT_EQ(frame(), "\n");
}

TEST_F(AboutWindow, DrawsItsTextsWithTheRendererOpenAndStatsAndCreditsClosed) {
    view.show_about_wnd = true;
    frame();
    ImVec2 size;
    const std::string closed = frame([&] { size = ImGui::GetWindowSize(); });
    EXPECT_EQ(closed.rfind(k_title, 0), 0u) << closed;
    for (const char* text : {"Remote Tintara\n", "Version 4.0.7", "Metal Info",
                             "Vendor:", "Adapter:", "Device ID:", k_stats, k_credits})
        EXPECT_NE(closed.find(text), std::string::npos) << text << " in:\n" << closed;
    EXPECT_TRUE(std::regex_search(
        closed, std::regex("Built [A-Z][a-z]{2} [ 123][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << closed;
    for (const char* text : {"Last activity", "Current frame", "Little CMS", "uses ImGui"})
        EXPECT_EQ(closed.find(text), std::string::npos) << text << " in:\n" << closed;
    EXPECT_GE(size.x, 500.0f);
    EXPECT_LE(size.x, 700.0f);
    EXPECT_GE(size.y, 100.0f);
    EXPECT_LE(size.y, 500.0f);

    // Opened as a click on their headers would open them.
    frame([] {
        ImGui::GetStateStorage()->SetInt(ImGui::GetID(k_stats), 1);
        ImGui::GetStateStorage()->SetInt(ImGui::GetID(k_credits), 1);
    });
    frame();
    const std::string opened = frame([&] { size = ImGui::GetWindowSize(); });
    EXPECT_NE(opened.find("Last activity: 0s"), std::string::npos) << "no subscriber:\n" << opened;
    EXPECT_EQ(opened.find("Current frame"), std::string::npos) << "no frame yet:\n" << opened;
    const auto cms = opened.find("This software uses Little CMS 2 under MIT license, ");
    const auto imgui = opened.find("This software uses ImGui under MIT license, ");
    ASSERT_NE(cms, std::string::npos) << opened;
    ASSERT_NE(imgui, std::string::npos) << opened;
    EXPECT_LT(cms, imgui) << "Little CMS first";
    EXPECT_LE(size.x, 700.0f);
    EXPECT_LE(size.y, 500.0f);
    EXPECT_TRUE(view.show_about_wnd);
}

}  // namespace
