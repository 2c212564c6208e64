// Render-encoder test helpers: a coloured-vertex program in pixel space, targets and read-back.
#pragma once

#include <Metal/Metal.hpp>
#include <MetalCPU/registry.hpp>
#include <MetalCPU/render.hpp>

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/metal_test_support.h"

namespace render_test {

// One vertex in target pixels (y down) with a depth and an RGBA colour.
struct Vertex {
    // Brace initialisers fill the fields in this order, so moving point_size would silently shift
    // the values that v() in the encoder tests passes.
    float x, y, z, point_size;
    float r, g, b, a;
};

// Vertex function "pixel_vertex": buffer 0 holds Vertex records, buffer 1 the target size (two floats).
// Fragment function "vertex_colour": the interpolated colour.
constexpr const char* k_source = "/* render test program: pixel_vertex, vertex_colour */";

// The program text holds nothing but a comment; the lambdas here do the shading. make_pipeline
// passes the same k_source to newLibrary, so both uses must keep sharing that constant.
inline const mtl_cpu::LibraryRegistration& registration() {
    // A function-local static is built on the first call and kept until the program ends, so
    // repeated calls register the program once.
    static const mtl_cpu::LibraryRegistration r{
        k_source,
        {mtl_cpu::vertex(
             "pixel_vertex",
             [](const mtl_cpu::VertexIn& in, mtl_cpu::VertexOut& out) {
                 const Vertex& v = in.arguments->buffers[0].as<const Vertex>()[in.vertex_id];
                 const float* size = in.arguments->buffers[1].as<const float>().data();
                 // Maps pixels to clip space and flips y, because clip space points up. On a
                 // target 12 wide, x = 3 gives 2 * 3 / 12 - 1 = -0.5, and y = 0 gives 1, the top
                 // edge. With w at 1 the colours are interpolated without perspective.
                 out.position = {2.0f * v.x / size[0] - 1.0f, 1.0f - 2.0f * v.y / size[1], v.z, 1.0f};
                 out.point_size = v.point_size;
                 // Four varyings are written, matching the count of 4 given after this lambda and
                 // the four values read by the fragment function.
                 out.varyings[0] = v.r, out.varyings[1] = v.g, out.varyings[2] = v.b, out.varyings[3] = v.a;
             },
             4),
         mtl_cpu::fragment("vertex_colour", [](const mtl_cpu::FragmentIn& in, mtl_cpu::float4& colour) {
             const auto& v = *in.varyings;
             colour = {v[0], v[1], v[2], v[3]};
             return true;
         })}};
    return r;
}

// The defaults overwrite the target without blending and use no depth or stencil attachment.
struct PipelineOptions {
    MTL::PixelFormat format = MTL::PixelFormatRGBA8Unorm;
    bool blending = false;
    MTL::BlendFactor source = MTL::BlendFactorOne, destination = MTL::BlendFactorZero;
    MTL::PixelFormat depth_stencil = MTL::PixelFormatInvalid;
};

inline Ref<MTL::RenderPipelineState> make_pipeline(MTL::Device* device, const PipelineOptions& o = {}) {
    // Must run before newLibrary, so that the program is registered by the time its source text is
    // looked up.
    registration();
    NS::Error* error = nullptr;
    Ref<MTL::Library> library(device->newLibrary(ns(k_source), nullptr, &error));
    Ref<MTL::Function> vf(library->newFunction(ns("pixel_vertex")));
    Ref<MTL::Function> ff(library->newFunction(ns("vertex_colour")));
    Ref<MTL::RenderPipelineDescriptor> d(MTL::RenderPipelineDescriptor::alloc()->init());
    d->setVertexFunction(vf.get());
    d->setFragmentFunction(ff.get());
    auto* c = d->colorAttachments()->object(0);
    c->setPixelFormat(o.format);
    c->setBlendingEnabled(o.blending);
    c->setSourceRGBBlendFactor(o.source);
    // Colour and alpha share one pair of factors, so a test that works out an expected alpha has
    // to apply them there as well.
    c->setSourceAlphaBlendFactor(o.source);
    c->setDestinationRGBBlendFactor(o.destination);
    c->setDestinationAlphaBlendFactor(o.destination);
    // One format serves both attachments, so it must hold depth and stencil together, as
    // Depth32Float_Stencil8 does.
    d->setDepthAttachmentPixelFormat(o.depth_stencil);
    d->setStencilAttachmentPixelFormat(o.depth_stencil);
    return Ref<MTL::RenderPipelineState>(device->newRenderPipelineState(d.get(), &error));
}

inline Ref<MTL::Texture> make_target(MTL::Device* device, uint32_t w, uint32_t h,
                                     MTL::PixelFormat format = MTL::PixelFormatRGBA8Unorm) {
    Ref<MTL::TextureDescriptor> d(MTL::TextureDescriptor::alloc()->init());
    d->setWidth(w);
    d->setHeight(h);
    d->setPixelFormat(format);
    d->setUsage(static_cast<MTL::TextureUsage>(MTL::TextureUsageRenderTarget | MTL::TextureUsageShaderRead));
    // Shared storage lets the tests read the pixels back with getBytes, without a blit.
    d->setStorageMode(MTL::StorageModeShared);
    return Ref<MTL::Texture>(device->newTexture(d.get()));
}

// RGBA8 pixels of a shared texture, row by row.
inline std::vector<uint8_t> read_rgba8(MTL::Texture* t) {
    // The size and the row stride assume four bytes per pixel, so the texture needs such a format.
    // Call this after Pass::finish, when the drawing is complete.
    std::vector<uint8_t> out(t->width() * t->height() * 4);
    t->getBytes(out.data(), t->width() * 4, MTL::Region(0, 0, t->width(), t->height()), 0);
    return out;
}

// A render pass on one target, cleared to `clear` first unless `load` is set.
struct Pass {
    Ref<MTL::CommandQueue> queue;
    // The buffer and the encoder are plain pointers that Pass doesn't release. By Metal's
    // convention they are autoreleased, so a pool must be in place for as long as the Pass is
    // used.
    MTL::CommandBuffer* buffer = nullptr;
    MTL::RenderCommandEncoder* encoder = nullptr;
    std::array<float, 2> size{};
    // Keeps the vertex buffer of every draw alive until the Pass is destroyed, which should come
    // after finish() has waited for the work.
    std::vector<Ref<MTL::Buffer>> buffers;

    Pass(MTL::Device* device, MTL::Texture* target, MTL::ClearColor clear = {0, 0, 0, 0}, bool load = false,
         MTL::Texture* depth_stencil = nullptr)
        : queue(device->newCommandQueue()) {
        buffer = queue->commandBuffer();
        auto* rp = MTL::RenderPassDescriptor::renderPassDescriptor();
        auto* c = rp->colorAttachments()->object(0);
        c->setTexture(target);
        c->setLoadAction(load ? MTL::LoadActionLoad : MTL::LoadActionClear);
        c->setStoreAction(MTL::StoreActionStore);
        c->setClearColor(clear);
        // `load` applies to the colour target alone; depth and stencil are cleared at the start of
        // each pass that has them.
        if (depth_stencil) {
            rp->depthAttachment()->setTexture(depth_stencil);
            rp->depthAttachment()->setLoadAction(MTL::LoadActionClear);
            rp->stencilAttachment()->setTexture(depth_stencil);
            rp->stencilAttachment()->setLoadAction(MTL::LoadActionClear);
        }
        encoder = buffer->renderCommandEncoder(rp);
        size = {static_cast<float>(target->width()), static_cast<float>(target->height())};
        // Index 1 is where pixel_vertex looks for the target size. The binding lasts for the whole
        // encoder, so it is set once and serves each draw.
        encoder->setVertexBytes(size.data(), sizeof size, 1);
    }

    // Each call makes a new buffer, so a later draw can't overwrite vertices that an earlier, not
    // yet executed draw still needs. State such as the pipeline, scissor or viewport must be set
    // on the encoder before the call.
    void draw(MTL::PrimitiveType type, const std::vector<Vertex>& vertices) {
        buffers.emplace_back(queue->device()->newBuffer(vertices.data(), vertices.size() * sizeof(Vertex),
                                                        MTL::ResourceStorageModeShared));
        encoder->setVertexBuffer(buffers.back().get(), 0, 0);
        encoder->drawPrimitives(type, NS::UInteger(0), vertices.size());
    }

    // Encoding has to end before the commit, and the wait comes last. Once it returns, the status
    // and the pixels can be read. Call it once for each Pass, including one that draws nothing.
    void finish() {
        encoder->endEncoding();
        buffer->commit();
        buffer->waitUntilCompleted();
    }
};

}  // namespace render_test
