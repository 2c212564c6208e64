// A Dear ImGui context for tests that build frames without a window.
#pragma once

#include <imgui.h>

namespace test_support {

// A new current context with no settings file, a `width` x `height` display, 60 frames a second and its
// font atlas built; the caller destroys it with ImGui::DestroyContext.
inline ImGuiContext* headless_imgui_context(float width, float height) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return context;
}

}  // namespace test_support
