// The immediate-mode interface's Metal renderer: one pipeline per attachment-format pair, the font atlas as
// an RGBA8 texture, per-frame vertex and index buffers, scissored indexed draws with vertex offsets.
#include "kwel/system/imgui_impl_metal.h"

#include <Metal/Metal.hpp>
#include <MetalCPU/registry.hpp>
#include <MetalCPU/render.hpp>

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "kwel/core/logger.h"
#include "kwel/system/builtin_shader_functions.h"

namespace {

// Draws ImGui's draw data through Metal, with the shader's vertex stage also written as a C++
// function. All state sits in one backend_data attached to the current ImGui context. Init
// attaches it, NewFrame creates the device objects when they are missing and notes the pass's
// formats and target size, and RenderDrawData uses those notes to choose a pipeline and limit
// clipping. NewFrame must therefore see the pass before its draw data is rendered. Shutdown
// releases the objects and detaches the state.
constexpr const char* k_shader_source = R"msl(#include <metal_stdlib>
using namespace metal;
struct uniforms { float4x4 projection; };
struct vertex_in { float2 pos [[attribute(0)]]; float2 uv [[attribute(1)]]; float4 color [[attribute(2)]]; };
struct vertex_out { float4 pos [[position]]; float2 uv; float4 color; };
vertex vertex_out vertex_main(vertex_in in [[stage_in]], constant uniforms& u [[buffer(1)]]) {
    vertex_out out;
    out.pos = u.projection * float4(in.pos, 0, 1);
    out.uv = in.uv;
    out.color = in.color;
    return out;
}
fragment half4 fragment_main(vertex_out in [[stage_in]], texture2d<half> tex [[texture(0)]], sampler smp [[sampler(0)]]) {
    return half4(in.color) * tex.sample(smp, in.uv);
}
)msl";

// C++ counterpart of the shader's vertex_main; the two must change together. The matrix is
// column-major and z is 0, so the third column (m[8] to m[11]) drops out and the fourth is added
// whole, as w is 1.
void vertex_main(const mtl_cpu::VertexIn& in, mtl_cpu::VertexOut& out) {
    const auto m = in.arguments->buffers[1].as<const float>();
    const float x = in.attributes[0][0], y = in.attributes[0][1];
    if (m.size() >= 16) {
        for (int r = 0; r < 4; ++r) out.position[r] = m[r] * x + m[4 + r] * y + m[12 + r];
    }
    // Varyings are a flat array in the order of vertex_out: uv in 0 and 1, colour in 2 to 5. That
    // makes the 6 given in registration().
    out.varyings[0] = in.attributes[1][0];
    out.varyings[1] = in.attributes[1][1];
    for (int k = 0; k < 4; ++k) out.varyings[2 + k] = in.attributes[2][k];
}

// Ties the shader source text to C++ functions under the two names make_pipeline asks for. The
// local static is built on the first call and stays for the rest of the process.
const mtl_cpu::LibraryRegistration& registration() {
    static const mtl_cpu::LibraryRegistration r{
        k_shader_source,
        {mtl_cpu::vertex("vertex_main", vertex_main, 6),
         kwel::system::builtin::tinted_texture_fragment("fragment_main")}};
    return r;
}

// Owns one reference to each Metal object it points at. The device is held from Init to Shutdown;
// the others go in DestroyDeviceObjects and can be created again.
struct backend_data {
    MTL::Device* device = nullptr;
    MTL::Library* library = nullptr;
    MTL::DepthStencilState* depth_stencil = nullptr;
    MTL::SamplerState* sampler = nullptr;
    MTL::Texture* font_texture = nullptr;
    // Pipelines by (colour format, depth format) of the pass they draw into.
    std::map<std::pair<MTL::PixelFormat, MTL::PixelFormat>, MTL::RenderPipelineState*> pipelines;
    std::pair<MTL::PixelFormat, MTL::PixelFormat> frame_formats{MTL::PixelFormatBGRA8Unorm,
                                                                MTL::PixelFormatInvalid};
    // Size of the frame's colour target; clip rectangles never leave it.
    float target_width = 0, target_height = 0;
};

// GetIO needs a current context, so that is tested first. Null means either no context or no
// successful Init, and callers treat both as nothing to do.
backend_data* data() {
    return ImGui::GetCurrentContext() ? static_cast<backend_data*>(ImGui::GetIO().BackendRendererUserData)
                                      : nullptr;
}

// By the metal-cpp naming rule the string is autoreleased, so callers do not release it.
NS::String* ns(const char* text) {
    return NS::String::string(text, NS::UTF8StringEncoding);
}

// Returns a state the caller owns, or null after logging. The formats must equal those of the pass
// the state will draw into, which is why they form the key of the pipelines map.
MTL::RenderPipelineState* make_pipeline(backend_data& bd, MTL::PixelFormat color, MTL::PixelFormat depth) {
    MTL::Function* vf = bd.library->newFunction(ns("vertex_main"));
    MTL::Function* ff = bd.library->newFunction(ns("fragment_main"));
    MTL::VertexDescriptor* vd = MTL::VertexDescriptor::vertexDescriptor();
    // Offsets come from ImDrawVert itself, so the descriptor follows its layout. All three
    // attributes read buffer 0; buffer 1 is left for the projection.
    vd->attributes()->object(0)->setOffset(offsetof(ImDrawVert, pos));
    vd->attributes()->object(0)->setFormat(MTL::VertexFormatFloat2);
    vd->attributes()->object(0)->setBufferIndex(0);
    vd->attributes()->object(1)->setOffset(offsetof(ImDrawVert, uv));
    vd->attributes()->object(1)->setFormat(MTL::VertexFormatFloat2);
    vd->attributes()->object(1)->setBufferIndex(0);
    vd->attributes()->object(2)->setOffset(offsetof(ImDrawVert, col));
    // The packed colour bytes reach the shader as floats from 0 to 1: 255 becomes 1.0 and 51
    // becomes 0.2.
    vd->attributes()->object(2)->setFormat(MTL::VertexFormatUChar4Normalized);
    vd->attributes()->object(2)->setBufferIndex(0);
    vd->layouts()->object(0)->setStride(sizeof(ImDrawVert));
    vd->layouts()->object(0)->setStepFunction(MTL::VertexStepFunctionPerVertex);
    MTL::RenderPipelineDescriptor* d = MTL::RenderPipelineDescriptor::alloc()->init();
    d->setLabel(ns("Dear ImGui pipeline"));
    d->setVertexFunction(vf);
    d->setFragmentFunction(ff);
    d->setVertexDescriptor(vd);
    auto* c = d->colorAttachments()->object(0);
    c->setPixelFormat(color);
    c->setBlendingEnabled(true);
    c->setRgbBlendOperation(MTL::BlendOperationAdd);
    c->setSourceRGBBlendFactor(MTL::BlendFactorSourceAlpha);
    c->setDestinationRGBBlendFactor(MTL::BlendFactorOneMinusSourceAlpha);
    c->setAlphaBlendOperation(MTL::BlendOperationAdd);
    // Alpha takes factor one, unlike the colour, so that coverage builds up in the target: 0.5
    // drawn over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75. With the source alpha as factor it would stay
    // at 0.5.
    c->setSourceAlphaBlendFactor(MTL::BlendFactorOne);
    c->setDestinationAlphaBlendFactor(MTL::BlendFactorOneMinusSourceAlpha);
    d->setDepthAttachmentPixelFormat(depth);
    d->setStencilAttachmentPixelFormat(depth);
    NS::Error* error = nullptr;
    MTL::RenderPipelineState* state = bd.device->newRenderPipelineState(d, &error);
    if (!state) kwel::core::log()->error("ImGui_ImplMetal: render pipeline creation failed");
    d->release();
    ff->release();
    vf->release();
    return state;
}

// Sets the encoder state the draws share; scissor and texture are left to each command. It runs
// once before the lists and again whenever a list asks for a reset, then with that list's own
// vertex offset.
void setup_render_state(backend_data& bd, ImDrawData* draw_data, MTL::RenderCommandEncoder* encoder,
                        MTL::RenderPipelineState* pipeline, MTL::Buffer* vertices,
                        NS::UInteger vertex_offset) {
    encoder->setCullMode(MTL::CullModeNone);
    encoder->setDepthStencilState(bd.depth_stencil);
    // Not limited to the target size as in RenderDrawData: the projection maps the whole display
    // rectangle onto this viewport, so a smaller one would squeeze the interface instead of
    // cutting it off.
    const float fb_w = draw_data->DisplaySize.x * draw_data->FramebufferScale.x;
    const float fb_h = draw_data->DisplaySize.y * draw_data->FramebufferScale.y;
    encoder->setViewport(MTL::Viewport{0.0, 0.0, fb_w, fb_h, 0.0, 1.0});
    // Orthographic projection of the display rectangle; y grows downwards.
    const float L = draw_data->DisplayPos.x, R = L + draw_data->DisplaySize.x;
    const float T = draw_data->DisplayPos.y, B = T + draw_data->DisplaySize.y;
    // Stored column by column. For a display at (0, 0) of 800 by 600, x becomes x / 400 - 1 and y
    // becomes 1 - y / 300, so (0, 0) lands at (-1, 1) and (400, 300) at (0, 0). Depth is a
    // constant 0.5, inside Metal's range of 0 to 1.
    const float projection[16] = {
        2.0f / (R - L),    0,    0, 0, 0, 2.0f / (T - B), 0, 0, 0, 0, 0.5f, 0, (R + L) / (L - R),
        (T + B) / (B - T), 0.5f, 1,
    };
    // Index 1 is the uniforms slot in the shader source and in the C++ vertex_main. The bytes are
    // copied into the encoder, so the local array may go out of scope.
    encoder->setVertexBytes(projection, sizeof projection, 1);
    encoder->setRenderPipelineState(pipeline);
    encoder->setVertexBuffer(vertices, vertex_offset, 0);
    encoder->setFragmentSamplerState(bd.sampler, 0);
}

}  // namespace

// Needs a current ImGui context, since GetIO is called before any test. Refuses a null device and
// a context that already has a renderer. Only the device is retained here; the GPU objects wait
// for NewFrame.
bool ImGui_ImplMetal_Init(MTL::Device* device) {
    ImGuiIO& io = ImGui::GetIO();
    if (io.BackendRendererUserData || !device) return false;
    auto* bd = new backend_data;
    bd->device = device->retain();
    io.BackendRendererUserData = bd;
    io.BackendRendererName = "imgui_impl_metal";
    // Lets ImGui emit commands with a VtxOffset, so one list can pass 65,536 vertices with 16-bit
    // indices. RenderDrawData has to honour that offset.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    return true;
}

void ImGui_ImplMetal_Shutdown() {
    backend_data* bd = data();
    if (!bd) return;
    // Must come before the user data is cleared, because it finds the state through data(), and
    // before the device and bd go.
    ImGui_ImplMetal_DestroyDeviceObjects();
    bd->device->release();
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = nullptr;
    io.BackendRendererUserData = nullptr;
    io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
    delete bd;
}

void ImGui_ImplMetal_NewFrame(MTL::RenderPassDescriptor* pass) {
    backend_data* bd = data();
    if (!bd) return;
    // The library pointer doubles as the mark that the device objects exist. After
    // DestroyDeviceObjects the next frame builds them again, and a failed library is tried again
    // each frame.
    if (!bd->library) ImGui_ImplMetal_CreateDeviceObjects(bd->device);
    // Without a pass, the formats and target size of the last one stay in force.
    if (!pass) return;
    MTL::Texture* color = pass->colorAttachments()->object(0)->texture();
    MTL::Texture* depth = pass->depthAttachment()->texture();
    // A missing attachment counts as the invalid format and is part of the pipeline key. With no
    // colour texture the size is zero as well, and RenderDrawData then draws nothing.
    bd->frame_formats = {color ? color->pixelFormat() : MTL::PixelFormatInvalid,
                         depth ? depth->pixelFormat() : MTL::PixelFormatInvalid};
    bd->target_width = color ? static_cast<float>(color->width()) : 0.0f;
    bd->target_height = color ? static_cast<float>(color->height()) : 0.0f;
}

bool ImGui_ImplMetal_CreateFontsTexture(MTL::Device* device) {
    backend_data* bd = data();
    if (!bd) return false;
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    auto* d = MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatRGBA8Unorm,
                                                          static_cast<NS::UInteger>(width),
                                                          static_cast<NS::UInteger>(height), false);
    d->setUsage(MTL::TextureUsageShaderRead);
    d->setStorageMode(MTL::StorageModeShared);
    MTL::Texture* texture = device->newTexture(d);
    // Returning here leaves the CPU pixels, the previous texture and its id untouched, so a failed
    // rebuild keeps the old atlas.
    if (!texture) return false;
    texture->replaceRegion(
        MTL::Region(0, 0, static_cast<NS::UInteger>(width), static_cast<NS::UInteger>(height)), 0, pixels,
        static_cast<NS::UInteger>(width) * 4);
    io.Fonts->ClearTexData();  // the texture holds the atlas now: its CPU copies (about 20 MiB) go
    if (bd->font_texture) bd->font_texture->release();
    bd->font_texture = texture;
    // ImGui hands this id back as the TextureId of commands that draw with the atlas, where
    // RenderDrawData casts it to a texture again. It must be renewed whenever the texture changes.
    io.Fonts->SetTexID(static_cast<ImTextureID>(texture));
    return true;
}

void ImGui_ImplMetal_DestroyFontsTexture() {
    backend_data* bd = data();
    if (!bd || !bd->font_texture) return;
    bd->font_texture->release();
    bd->font_texture = nullptr;
    // Clears the id too, so new commands do not name the released texture.
    ImGui::GetIO().Fonts->SetTexID(nullptr);
}

bool ImGui_ImplMetal_CreateDeviceObjects(MTL::Device* device) {
    backend_data* bd = data();
    if (!bd) return false;
    // Comes before newLibrary, which is given the same source text, so the C++ functions are
    // registered by then.
    registration();
    NS::Error* error = nullptr;
    bd->library = device->newLibrary(ns(k_shader_source), nullptr, &error);
    if (!bd->library) {
        kwel::core::log()->error("ImGui_ImplMetal: the interface shader library is missing");
        return false;
    }
    MTL::DepthStencilDescriptor* ds = MTL::DepthStencilDescriptor::alloc()->init();
    ds->setDepthWriteEnabled(false);
    ds->setDepthCompareFunction(MTL::CompareFunctionAlways);
    bd->depth_stencil = device->newDepthStencilState(ds);
    ds->release();
    MTL::SamplerDescriptor* sd = MTL::SamplerDescriptor::alloc()->init();
    sd->setMinFilter(MTL::SamplerMinMagFilterLinear);
    sd->setMagFilter(MTL::SamplerMinMagFilterLinear);
    sd->setSAddressMode(MTL::SamplerAddressModeClampToEdge);
    sd->setTAddressMode(MTL::SamplerAddressModeClampToEdge);
    bd->sampler = device->newSamplerState(sd);
    sd->release();
    return ImGui_ImplMetal_CreateFontsTexture(device);
}

// Each pointer is tested and then cleared, so a second call does nothing. The backend_data and its
// device stay, which lets NewFrame recreate the rest.
void ImGui_ImplMetal_DestroyDeviceObjects() {
    backend_data* bd = data();
    if (!bd) return;
    ImGui_ImplMetal_DestroyFontsTexture();
    for (auto& [formats, pipeline] : bd->pipelines) {
        if (pipeline) pipeline->release();
    }
    // Without this, the next RenderDrawData would find released states under their old keys.
    bd->pipelines.clear();
    if (bd->sampler) bd->sampler->release(), bd->sampler = nullptr;
    if (bd->depth_stencil) bd->depth_stencil->release(), bd->depth_stencil = nullptr;
    if (bd->library) bd->library->release(), bd->library = nullptr;
}

// Packs the vertices and indices of all lists into two buffers, then walks the commands in order.
// Needs the library from NewFrame and an encoder whose pass has the formats noted there.
void ImGui_ImplMetal_RenderDrawData(ImDrawData* draw_data, MTL::CommandBuffer* command_buffer,
                                    MTL::RenderCommandEncoder* encoder) {
    backend_data* bd = data();
    if (!bd || !draw_data || !command_buffer || !encoder || !bd->library) return;
    // Metal does not accept a scissor outside the render target. If the display asks for 1600
    // pixels but the target has 1200, clipping stops at 1200.
    const float fb_w = std::min(draw_data->DisplaySize.x * draw_data->FramebufferScale.x, bd->target_width);
    const float fb_h = std::min(draw_data->DisplaySize.y * draw_data->FramebufferScale.y, bd->target_height);
    if (fb_w <= 0 || fb_h <= 0 || draw_data->CmdListsCount == 0 || draw_data->TotalVtxCount == 0) return;

    // A reference into the map, so the state made below is stored for later frames. A failed
    // creation leaves the slot null and is tried again at the next draw.
    MTL::RenderPipelineState*& pipeline = bd->pipelines[bd->frame_formats];
    if (!pipeline) pipeline = make_pipeline(*bd, bd->frame_formats.first, bd->frame_formats.second);
    if (!pipeline) return;

    // One vertex and one index buffer for the frame; the command buffer keeps them alive until it has run.
    const size_t vertex_bytes = static_cast<size_t>(draw_data->TotalVtxCount) * sizeof(ImDrawVert);
    const size_t index_bytes = static_cast<size_t>(draw_data->TotalIdxCount) * sizeof(ImDrawIdx);
    MTL::Buffer* vertices = bd->device->newBuffer(vertex_bytes, MTL::ResourceStorageModeShared);
    // At least 4 bytes, so that draw data with vertices but no indices does not ask for an empty
    // buffer. The vertex count was found nonzero above.
    MTL::Buffer* indices =
        bd->device->newBuffer(std::max<size_t>(index_bytes, 4), MTL::ResourceStorageModeShared);
    if (!vertices || !indices) {
        if (vertices) vertices->release();
        if (indices) indices->release();
        kwel::core::log()->error("ImGui_ImplMetal: no buffers for {} vertices", draw_data->TotalVtxCount);
        return;
    }
    setup_render_state(*bd, draw_data, encoder, pipeline, vertices, 0);

    const ImVec2 clip_off = draw_data->DisplayPos, clip_scale = draw_data->FramebufferScale;
    size_t vertex_offset = 0, index_offset = 0;
    for (int n = 0; n < draw_data->CmdListsCount; ++n) {
        const ImDrawList* list = draw_data->CmdLists[n];
        // The copies are not checked against the buffer lengths: TotalVtxCount and TotalIdxCount
        // must equal the sums over the lists.
        std::memcpy(static_cast<std::byte*>(vertices->contents()) + vertex_offset, list->VtxBuffer.Data,
                    static_cast<size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        std::memcpy(static_cast<std::byte*>(indices->contents()) + index_offset, list->IdxBuffer.Data,
                    static_cast<size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd* cmd = &list->CmdBuffer[c];
            if (cmd->UserCallback) {
                // The reset request is a marker value to compare with, not a function that can be
                // called.
                if (cmd->UserCallback == ImDrawCallback_ResetRenderState) {
                    setup_render_state(*bd, draw_data, encoder, pipeline, vertices, vertex_offset);
                } else {
                    cmd->UserCallback(list, cmd);
                }
                continue;
            }
            // Clip rectangle in framebuffer pixels, limited to the framebuffer.
            const float x0 = std::max((cmd->ClipRect.x - clip_off.x) * clip_scale.x, 0.0f);
            const float y0 = std::max((cmd->ClipRect.y - clip_off.y) * clip_scale.y, 0.0f);
            // With a clip from 100 to 300, a display position of 50 and a scale of 2, x runs from
            // 100 to 500. A framebuffer 400 wide cuts that to 400, leaving a width of 300.
            const float x1 = std::min((cmd->ClipRect.z - clip_off.x) * clip_scale.x, fb_w);
            const float y1 = std::min((cmd->ClipRect.w - clip_off.y) * clip_scale.y, fb_h);
            // Also keeps the unsigned casts below valid: a rectangle wholly outside the
            // framebuffer has a negative width or height here.
            if (x1 <= x0 || y1 <= y0 || cmd->ElemCount == 0) continue;
            // Origin and size are both rounded down, so their sum cannot pass the limit: 10.6 to
            // 20.4 gives origin 10 and width 9, ending at 19.
            encoder->setScissorRect(
                MTL::ScissorRect{static_cast<NS::UInteger>(x0), static_cast<NS::UInteger>(y0),
                                 static_cast<NS::UInteger>(x1 - x0), static_cast<NS::UInteger>(y1 - y0)});
            if (cmd->TextureId) encoder->setFragmentTexture(static_cast<MTL::Texture*>(cmd->TextureId), 0);
            // VtxOffset counts vertices from the start of the list, and the indices are relative
            // to it. Only the offset changes; setup_render_state has bound the buffer.
            encoder->setVertexBufferOffset(vertex_offset + cmd->VtxOffset * sizeof(ImDrawVert), 0);
            encoder->drawIndexedPrimitives(
                MTL::PrimitiveTypeTriangle, cmd->ElemCount,
                sizeof(ImDrawIdx) == 2 ? MTL::IndexTypeUInt16 : MTL::IndexTypeUInt32, indices,
                index_offset + cmd->IdxOffset * sizeof(ImDrawIdx));
        }
        // Byte offsets at which the next list starts. After 100 vertices of 20 bytes it begins at
        // byte 2000, which is also where its memcpy writes.
        vertex_offset += static_cast<size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert);
        index_offset += static_cast<size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx);
    }
    vertices->release();
    indices->release();
}
