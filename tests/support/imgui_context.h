// Dear ImGui contexts for tests that build frames without a window.
#pragma once

#include <imgui.h>

namespace test_support {

// A new current context that keeps no files: the library would otherwise save its layout to "imgui.ini"
// (and its log to "imgui_log.txt") in the working folder. The caller destroys it with ImGui::DestroyContext.
inline ImGuiContext* imgui_context_without_files() {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    return context;
}

// Such a context with a `width` x `height` display, 60 frames a second and its font atlas built.
inline ImGuiContext* headless_imgui_context(float width, float height) {
    ImGuiContext* context = imgui_context_without_files();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return context;
}

}  // namespace test_support
