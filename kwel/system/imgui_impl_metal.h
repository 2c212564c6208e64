// The immediate-mode interface's renderer on the Metal stand-in: font atlas texture, vertex and index
// buffers per frame, clip rectangles as scissors, one draw per command with its vertex offset.
//
// Supports
//   - Draw data of one viewport: any number of lists, each command an indexed triangle draw with its
//     vertex offset (ImGuiBackendFlags_RendererHasVtxOffset), clipped by a scissor limited to the target.
//   - Textures as ImTextureID: any MTL::Texture* the sampler can read; the font atlas is an RGBA8 texture
//     in shared storage, rebuilt by ImGui_ImplMetal_CreateFontsTexture.
//   - Straight-alpha blending (source alpha over, alpha added one-minus-source), a linear clamp-to-edge
//     sampler, user callbacks and ImDrawCallback_ResetRenderState.
//   - One pipeline per pair of colour and depth/stencil formats, made on first use; the depth test is
//     "always" with writes off, so a depth attachment changes nothing.
//
// Does not support (the stand-in refuses these, and the draw is skipped with a logged reason)
//   - Multisampled targets: pipelines with a sample count above 1.
//   - Memoryless attachments and texture arrays.
//   - Several viewports or platform windows (no ImGuiBackendFlags_RendererHasViewports).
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
