// The immediate-mode interface's renderer on the Metal stand-in: font atlas texture, vertex and index
// buffers per frame, clip rectangles as scissors, one draw per command with its vertex offset.
#pragma once

struct ImDrawData;

namespace MTL {
class Device;
class CommandBuffer;
class RenderCommandEncoder;
class RenderPassDescriptor;
}  // namespace MTL

bool ImGui_ImplMetal_Init(MTL::Device* device);
void ImGui_ImplMetal_Shutdown();
// Picks the pipeline for the pass's attachment formats; creates the device objects on first use.
void ImGui_ImplMetal_NewFrame(MTL::RenderPassDescriptor* render_pass_descriptor);
void ImGui_ImplMetal_RenderDrawData(ImDrawData* draw_data, MTL::CommandBuffer* command_buffer,
                                    MTL::RenderCommandEncoder* command_encoder);

bool ImGui_ImplMetal_CreateFontsTexture(MTL::Device* device);
void ImGui_ImplMetal_DestroyFontsTexture();
bool ImGui_ImplMetal_CreateDeviceObjects(MTL::Device* device);
void ImGui_ImplMetal_DestroyDeviceObjects();
