// What the interface code uses of newer ImGui releases, mapped onto the installed 1.86: docking calls
// become no-ops (default layouts are placed with ImGuiCond_FirstUseEver instead), texture references
// are plain texture identifiers.
#pragma once

#include <imgui.h>

using ImTextureRef = ImTextureID;

enum ImGuiDockNodeFlagsCompat_ : int {
    ImGuiDockNodeFlags_None = 0,
    ImGuiDockNodeFlags_PassthruCentralNode = 1 << 3,
    ImGuiDockNodeFlags_NoTabBar = 1 << 12,
};
using ImGuiDockNodeFlags = int;

// Configuration flags of features this release lacks; setting or clearing them changes nothing.
constexpr ImGuiConfigFlags ImGuiConfigFlags_DockingEnable = 0;
constexpr ImGuiConfigFlags ImGuiConfigFlags_ViewportsEnable = 0;

namespace ImGui {

// No docking here: answers the id 0 and leaves the windows where they are.
inline ImGuiID DockSpaceOverViewport(ImGuiID = 0, const ImGuiViewport* = nullptr, ImGuiDockNodeFlags = 0,
                                     const void* = nullptr) {
    return 0;
}

}  // namespace ImGui
