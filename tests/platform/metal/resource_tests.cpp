// Tests of the Metal stand-in's buffers and textures: storage modes, CPU access, views, IOSurface planes.
#include <gtest/gtest.h>

#include <Metal/Metal.hpp>
#include <MetalCPU/registry.hpp>
#include <MetalCPU/testing.hpp>

#include <cstring>
#include <numeric>
#include <vector>

#include "tests/support/console_log_capture.h"
#include "tests/support/metal_test_support.h"

namespace {

// The registration below and newLibrary in SetUp both take this constant, so the two always use
// the same text. The lambda has to do what this source says.
constexpr const char* k_copy_source =
    "kernel void copy_words(device const uint* in [[buffer(0)]], "
    "device uint* out [[buffer(1)]], uint i [[thread_position_in_grid]]) "
    "{ out[i] = in[i]; }";

// A namespace-scope object, so the registration is made during static initialisation, before a
// fixture asks for the library.
const mtl_cpu::LibraryRegistration k_copy_library(
    k_copy_source,
    {mtl_cpu::kernel("copy_words", mtl_cpu::per_thread_kernel([](const mtl_cpu::ThreadContext& t) {
                         auto in = t.arguments->buffers[0].as<const uint32_t>();
                         auto out = t.arguments->buffers[1].as<uint32_t>();
                         const uint32_t i = t.thread_position_in_grid.x;
                         // A thread whose index lies beyond either buffer does nothing, so a
                         // dispatch larger than a buffer stays within bounds.
                         if (i < in.size() && i < out.size()) out[i] = in[i];
                     }))});

class Resources : public testing::Test {
protected:
    void SetUp() override {
        m_device = Ref(MTL::CreateSystemDefaultDevice());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // device, library and pipeline without checking them again.
        ASSERT_TRUE(m_device);
        m_queue = Ref(m_device->newCommandQueue());
        NS::Error* error = nullptr;
        m_library = Ref(m_device->newLibrary(ns(k_copy_source), nullptr, &error));
        ASSERT_TRUE(m_library);
        Ref function(m_library->newFunction(ns("copy_words")));
        m_copy = Ref(m_device->newComputePipelineState(function.get(), &error));
        ASSERT_TRUE(m_copy);
    }

    // Runs copy_words over n words from `from` into `to` and waits.
    void gpu_copy(MTL::Buffer* from, MTL::Buffer* to, size_t n) {
        // A pool of its own releases the autoreleased command buffer and encoder at the end of
        // each copy, not at the end of the test.
        PoolScope pool;
        MTL::CommandBuffer* cb = m_queue->commandBuffer();
        MTL::ComputeCommandEncoder* enc = cb->computeCommandEncoder();
        enc->setComputePipelineState(m_copy.get());
        enc->setBuffer(from, 0, 0);
        enc->setBuffer(to, 0, 1);
        // One thread copies one word. The count need not be a multiple of the group width: 1000
        // words make 31 groups of 32 and a last one of 8.
        enc->dispatchThreads(MTL::Size(n, 1, 1), MTL::Size(32, 1, 1));
        enc->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        // On failure this returns from the helper only. The calling test goes on and then compares
        // stale contents.
        ASSERT_EQ(cb->status(), MTL::CommandBufferStatusCompleted);
    }

    // Makes what the GPU wrote to a managed resource visible to the CPU, by a blit that is waited
    // for. Call it after the GPU work and before contents() or getBytes().
    void synchronize(MTL::Resource* resource) {
        PoolScope pool;
        MTL::CommandBuffer* cb = m_queue->commandBuffer();
        MTL::BlitCommandEncoder* blit = cb->blitCommandEncoder();
        blit->synchronizeResource(resource);
        blit->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
    }

    // First among the members, so it is destroyed after the Refs below have let go of their
    // objects.
    PoolScope m_pool;
    Ref<MTL::Device> m_device;
    Ref<MTL::CommandQueue> m_queue;
    Ref<MTL::Library> m_library;
    Ref<MTL::ComputePipelineState> m_copy;
};

// Copies the first n words as the CPU sees them. It does not synchronise, which lets the
// managed-storage tests observe stale contents, and it needs a buffer with contents(), so not a
// private one.
std::vector<uint32_t> words(MTL::Buffer* buffer, size_t n) {
    std::vector<uint32_t> out(n);
    std::memcpy(out.data(), buffer->contents(), n * 4);
    return out;
}

}  // namespace

TEST_F(Resources, ManagedCpuWritesReachKernelsOnlyAfterDidModifyRange) {
    constexpr size_t n = 1000;
    Ref managed(m_device->newBuffer(n * 4, MTL::ResourceStorageModeManaged));
    Ref shared(m_device->newBuffer(n * 4, MTL::ResourceStorageModeShared));
    std::vector<uint32_t> values(n);
    // Values start at 1, so a 0 in the result can only be a word the kernel did not see.
    std::iota(values.begin(), values.end(), 1u);
    std::memcpy(managed->contents(), values.data(), n * 4);

    gpu_copy(managed.get(), shared.get(), n);
    EXPECT_EQ(words(shared.get(), n), std::vector<uint32_t>(n, 0u))
        << "the GPU must not see unannounced writes";

    // Half of the 4000 bytes is 2000, which covers words 0 to 499. Word 499 holds 500 and must
    // arrive, while word 500 must still read 0.
    managed->didModifyRange(NS::Range::Make(0, n * 4 / 2));
    gpu_copy(managed.get(), shared.get(), n);
    auto seen = words(shared.get(), n);
    EXPECT_EQ(seen[0], 1u);
    EXPECT_EQ(seen[n / 2 - 1], n / 2);
    EXPECT_EQ(seen[n / 2], 0u) << "only the announced range is visible";

    // Announcing the whole range, including the half already announced, brings the remaining words
    // across.
    managed->didModifyRange(NS::Range::Make(0, n * 4));
    gpu_copy(managed.get(), shared.get(), n);
    EXPECT_EQ(words(shared.get(), n), values);
}

TEST_F(Resources, ManagedGpuWritesReachCpuOnlyAfterSynchronize) {
    constexpr size_t n = 64;
    Ref source(m_device->newBuffer(n * 4, MTL::ResourceStorageModeShared));
    Ref managed(m_device->newBuffer(n * 4, MTL::ResourceStorageModeManaged));
    std::vector<uint32_t> values(n, 0xABCDu);
    std::memcpy(source->contents(), values.data(), n * 4);
    gpu_copy(source.get(), managed.get(), n);
    // The kernel has finished, yet the CPU side still shows the initial zeros, because nothing has
    // synchronised the buffer so far.
    EXPECT_EQ(words(managed.get(), n), std::vector<uint32_t>(n, 0u));
    synchronize(managed.get());
    EXPECT_EQ(words(managed.get(), n), values);
}

TEST_F(Resources, PrivateBuffersHaveNoContentsAndRefuseInitialBytes) {
    ConsoleLogCapture log;
    Ref buffer(m_device->newBuffer(256, MTL::ResourceStorageModePrivate));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->contents(), nullptr);
    const char bytes[16] = {};
    // Private storage has no CPU side to copy the initial bytes into, so the call returns null
    // instead of a buffer without them.
    EXPECT_EQ(m_device->newBuffer(bytes, sizeof bytes, MTL::ResourceStorageModePrivate), nullptr);
    // A length of zero is refused as well, even in shared storage.
    EXPECT_EQ(m_device->newBuffer(0, MTL::ResourceStorageModeShared), nullptr);
}

TEST_F(Resources, DidModifyRangeOutsideTheBufferIsRefused) {
    ConsoleLogCapture log;
    Ref buffer(m_device->newBuffer(64, MTL::ResourceStorageModeManaged));
    // The range starts inside the buffer but ends at byte 68 of 64, so the check has to cover the
    // end and not just the start.
    buffer->didModifyRange(NS::Range::Make(60, 8));
    EXPECT_TRUE(log.contains("didModifyRange: range 60+8 outside the buffer of 64 bytes"));
}

TEST_F(Resources, AllocatedSizeFollowsLiveResources) {
    // Taken as a baseline, so the test does not depend on what the device has allocated already.
    const NS::UInteger before = m_device->currentAllocatedSize();
    {
        Ref buffer(m_device->newBuffer(4096, MTL::ResourceStorageModeShared));
        Ref texture(m_device->newTexture(
            MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatRGBA8Unorm, 16, 16, false)));
        // The texture counts 1024 bytes, 16 rows of 16 texels at 4 bytes, without padding or mip
        // levels. Both sizes are counted exactly, not rounded up.
        EXPECT_EQ(m_device->currentAllocatedSize(), before + 4096 + 16 * 16 * 4);
    }
    EXPECT_EQ(m_device->currentAllocatedSize(), before);
}

// One row of the texture round-trip table: a format of each size class.
struct FormatCase {
    MTL::PixelFormat format;
    // Size of one texel as the CPU passes it. Row pitches and buffer sizes are computed from it,
    // so it has to match the format: the combined depth and stencil format takes 8.
    size_t bytes_per_pixel;
};

// Inherits the fixture, so every format case runs with its own SetUp.
class TextureRoundTrip : public Resources, public testing::WithParamInterface<FormatCase> {};

TEST_P(TextureRoundTrip, ReplaceThenGetBytesIsByteExactAcrossLevels) {
    const FormatCase c = GetParam();
    MTL::TextureDescriptor* d = MTL::TextureDescriptor::texture2DDescriptor(c.format, 13, 7, true);
    d->setStorageMode(MTL::StorageModeManaged);
    Ref texture(m_device->newTexture(d));
    ASSERT_TRUE(texture);
    // Halving and rounding down gives 13x7, 6x3, 3x1 and 1x1, hence four levels.
    EXPECT_EQ(texture->mipmapLevelCount(), 4u);
    for (NS::UInteger level = 0; level < texture->mipmapLevelCount(); ++level) {
        // The shorter side reaches 0 before the longer one does: 7 >> 3 is 0 while 13 >> 3 is 1.
        // Each side is therefore held at 1 or more.
        const size_t w = std::max<size_t>(13 >> level, 1), h = std::max<size_t>(7 >> level, 1);
        std::vector<uint8_t> pixels(w * h * c.bytes_per_pixel);
        // Adding the level gives each level its own bytes, so data read from the wrong level would
        // not match.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31 + level);
        texture->replaceRegion(MTL::Region(0, 0, w, h), level, pixels.data(), w * c.bytes_per_pixel);
        // Filled with a marker, so bytes that getBytes leaves unwritten are not mistaken for
        // texels.
        std::vector<uint8_t> back(pixels.size(), 0xEE);
        texture->getBytes(back.data(), w * c.bytes_per_pixel, MTL::Region(0, 0, w, h), level);
        EXPECT_EQ(back, pixels) << "level " << level;
    }
}

TEST_P(TextureRoundTrip, PrivateTextureRoundTripsThroughBlits) {
    const FormatCase c = GetParam();
    constexpr size_t w = 9, h = 5;
    MTL::TextureDescriptor* d = MTL::TextureDescriptor::texture2DDescriptor(c.format, w, h, false);
    d->setStorageMode(MTL::StorageModePrivate);
    Ref texture(m_device->newTexture(d));
    ASSERT_TRUE(texture);
    // Rows are packed without padding, for example 9 * 16 = 144 bytes for the widest format. The
    // blits below use the same pitch in both directions.
    const size_t row = w * c.bytes_per_pixel;
    Ref upload(m_device->newBuffer(row * h, MTL::ResourceStorageModeShared));
    Ref download(m_device->newBuffer(row * h, MTL::ResourceStorageModeShared));
    for (size_t i = 0; i < row * h; ++i)
        static_cast<uint8_t*>(upload->contents())[i] = static_cast<uint8_t>(i ^ 0x5A);

    PoolScope pool;
    MTL::CommandBuffer* cb = m_queue->commandBuffer();
    MTL::BlitCommandEncoder* blit = cb->blitCommandEncoder();
    blit->copyFromBuffer(upload.get(), 0, row, row * h, MTL::Size(w, h, 1), texture.get(), 0, 0,
                         MTL::Origin(0, 0, 0));
    // Reads what the copy before it wrote. Both are in one encoder, so the test also relies on
    // blits taking effect in the order they were encoded.
    blit->copyFromTexture(texture.get(), 0, 0, MTL::Origin(0, 0, 0), MTL::Size(w, h, 1), download.get(), 0,
                          row, row * h);
    blit->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(cb->status(), MTL::CommandBufferStatusCompleted);
    EXPECT_EQ(std::memcmp(upload->contents(), download->contents(), row * h), 0);
}

INSTANTIATE_TEST_SUITE_P(
    SizeClasses, TextureRoundTrip,
    testing::Values(FormatCase{MTL::PixelFormatR8Unorm, 1}, FormatCase{MTL::PixelFormatR16Float, 2},
                    FormatCase{MTL::PixelFormatRGBA8Unorm, 4}, FormatCase{MTL::PixelFormatRGB10A2Unorm, 4},
                    FormatCase{MTL::PixelFormatRGBA16Float, 8}, FormatCase{MTL::PixelFormatRGBA32Float, 16},
                    FormatCase{MTL::PixelFormatDepth32Float, 4},
                    FormatCase{MTL::PixelFormatDepth32Float_Stencil8, 8}),
    [](const testing::TestParamInfo<FormatCase>& info) {
        // Test names may hold only letters, digits and underscores and must be unique, so the
        // format's number serves as the name.
        return "format" + std::to_string(info.param.format);
    });

TEST_F(Resources, TextureRegionChecksRefuseOutOfRangeAccess) {
    ConsoleLogCapture log;
    Ref texture(m_device->newTexture(
        MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatRGBA8Unorm, 8, 8, false)));
    std::vector<uint8_t> pixels(8 * 8 * 4, 7);
    // The region begins inside the texture but reaches texel 12 of 8 in both directions. It must
    // be refused whole, not clipped.
    texture->replaceRegion(MTL::Region(4, 4, 8, 8), 0, pixels.data(), 32);
    EXPECT_TRUE(log.contains("replaceRegion: region (4, 4, 0) + (8, 8, 1) outside level 0 of 8x8x1"));
    // Eight texels of 4 bytes need 32 bytes per row. With 16 given, the image size in the message
    // comes to 16 * 8 = 128.
    texture->replaceRegion(MTL::Region(0, 0, 8, 8), 0, pixels.data(), 16);
    EXPECT_TRUE(log.contains("16 bytes per row / 128 per image are too few for 8x8 texels"));
    // The texture was made without mipmaps, so level 0 is its only one.
    texture->replaceRegion(MTL::Region(0, 0, 1, 1), 1, pixels.data(), 4);
    EXPECT_TRUE(log.contains("level 1 / slice 0 outside the texture"));
    std::vector<uint8_t> back(pixels.size(), 1);
    texture->getBytes(back.data(), 32, MTL::Region(0, 0, 8, 8), 0);
    // The source bytes are all 7 and the texture began as zeros, so even a partly performed write
    // would show here.
    EXPECT_EQ(back, std::vector<uint8_t>(back.size(), 0)) << "refused writes must not land";
}

TEST_F(Resources, PrivateTexturesRefuseCpuAccess) {
    ConsoleLogCapture log;
    MTL::TextureDescriptor* d =
        MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatRGBA8Unorm, 2, 2, false);
    d->setStorageMode(MTL::StorageModePrivate);
    Ref texture(m_device->newTexture(d));
    uint8_t pixels[16] = {};
    texture->replaceRegion(MTL::Region(0, 0, 2, 2), 0, pixels, 8);
    EXPECT_TRUE(log.contains("replaceRegion: the texture has private storage"));
}

TEST_F(Resources, ThreeDimensionalTexturesKeepSlicesApart) {
    MTL::TextureDescriptor* d = MTL::TextureDescriptor::alloc()->init()->autorelease();
    d->setTextureType(MTL::TextureType3D);
    d->setPixelFormat(MTL::PixelFormatR8Unorm);
    d->setWidth(4);
    d->setHeight(3);
    d->setDepth(5);
    Ref texture(m_device->newTexture(d));
    ASSERT_TRUE(texture);
    std::vector<uint8_t> voxels(4 * 3 * 5);
    std::iota(voxels.begin(), voxels.end(), uint8_t(0));
    // Rows are 4 bytes and slices 12, so each voxel's value equals its index in the array.
    texture->replaceRegion(MTL::Region(0, 0, 0, 4, 3, 5), 0, 0, voxels.data(), 4, 12);
    uint8_t slice[12];
    // Reads one slice at depth 3. Its values run from 3 * 12 = 36 to 47, so a wrong slice pitch
    // would give other numbers.
    texture->getBytes(slice, 4, 12, MTL::Region(0, 0, 3, 4, 3, 1), 0, 0);
    EXPECT_EQ(slice[0], 36);
    EXPECT_EQ(slice[11], 47);
}

TEST_F(Resources, MipViewSharesStorageAndKeepsItsSourceAlive) {
    MTL::TextureDescriptor* d =
        MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatRGBA8Unorm, 100, 60, true);
    // Plain pointers instead of Ref, because the test checks the retain count and releases the
    // source before the view.
    MTL::Texture* source = m_device->newTexture(d);
    // The view covers level 3 alone, which becomes its own level 0. Its size is 100 >> 3 = 12 by
    // 60 >> 3 = 7.
    MTL::Texture* view = source->newTextureView(MTL::PixelFormatRGBA8Unorm, MTL::TextureType2D,
                                                NS::Range::Make(3, 1), NS::Range::Make(0, 1));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->width(), 12u);
    EXPECT_EQ(view->height(), 7u);
    EXPECT_EQ(view->parentTexture(), source);
    // One reference is the test's and the other the view's.
    EXPECT_EQ(source->retainCount(), 2u);
    std::vector<uint8_t> pixels(12 * 7 * 4, 0x33);
    source->replaceRegion(MTL::Region(0, 0, 12, 7), 3, pixels.data(), 48);
    source->release();  // the view still holds it
    std::vector<uint8_t> back(pixels.size());
    view->getBytes(back.data(), 48, MTL::Region(0, 0, 12, 7), 0);
    EXPECT_EQ(back, pixels);
    view->release();
}

TEST_F(Resources, ViewsRefuseIncompatibleFormatsAndLevels) {
    ConsoleLogCapture log;
    Ref source(m_device->newTexture(
        MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatRGBA8Unorm, 8, 8, true)));
    // A texel of this format takes 8 bytes and one of the source 4, so the same storage cannot be
    // read this way.
    EXPECT_EQ(source->newTextureView(MTL::PixelFormatRGBA16Float), nullptr);
    // An 8x8 texture has levels 0 to 3, so level 4 is the first one past the end.
    EXPECT_EQ(source->newTextureView(MTL::PixelFormatRGBA8Unorm, MTL::TextureType2D, NS::Range::Make(4, 1),
                                     NS::Range::Make(0, 1)),
              nullptr);
    EXPECT_EQ(log.count("newTextureView"), 2u);
}

TEST_F(Resources, IOSurfaceTextureWritesLandInTheSurfaceWithItsRowPitch) {
    // No row pitch is asked for, so the surface picks its own and the test has to query it.
    const NS::Object* keys[] = {kIOSurfaceWidth(), kIOSurfaceHeight(), kIOSurfaceBytesPerElement()};
    const NS::Object* values[] = {NS::Number::number(int32_t(5)), NS::Number::number(int32_t(2)),
                                  NS::Number::number(uint64_t(4))};
    IOSurfaceRef surface = IOSurfaceCreate(NS::Dictionary::dictionary(values, keys, 3));
    ASSERT_NE(surface, nullptr);
    MTL::Texture* texture = m_device->newTexture(
        MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatRGBA8Unorm, 5, 2, false), surface, 0);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->iosurface(), surface);
    // The texture holds a reference beside the creator's. The count falls back to 1 once the
    // texture is released below.
    EXPECT_EQ(CFGetRetainCount(surface), 2);
    std::vector<uint8_t> pixels(5 * 2 * 4);
    std::iota(pixels.begin(), pixels.end(), uint8_t(1));
    texture->replaceRegion(MTL::Region(0, 0, 5, 2), 0, pixels.data(), 20);
    const auto* base = static_cast<const uint8_t*>(IOSurfaceGetBaseAddress(surface));
    EXPECT_EQ(base[0], 1);
    // The source rows are 20 bytes numbered from 1, so the second one begins with 21.
    EXPECT_EQ(base[IOSurfaceGetBytesPerRow(surface)], 21);  // second row starts at the padded pitch
    texture->release();
    EXPECT_EQ(CFGetRetainCount(surface), 1);
    CFRelease(surface);
}

TEST_F(Resources, AllocationLimitRefusesNewResources) {
    ConsoleLogCapture log;
    // Set relative to what is in use, leaving 1000 bytes: 4096 are refused and 512 still fit. The
    // smaller buffer shows that a refusal does not block later allocations.
    mtl_cpu::testing::set_allocation_limit(m_device.get(), m_device->currentAllocatedSize() + 1000);
    EXPECT_EQ(m_device->newBuffer(4096, MTL::ResourceStorageModeShared), nullptr);
    EXPECT_TRUE(log.contains("out of device memory"));
    Ref small(m_device->newBuffer(512, MTL::ResourceStorageModeShared));
    EXPECT_TRUE(small);
    mtl_cpu::testing::set_allocation_limit(m_device.get(), 0);
}

TEST_F(Resources, BufferOverCallerMemoryHoldsATextureUntilBothAreGone) {
    // Caller memory at an odd address, rows 7 texels of 4 bytes with 4 bytes of padding between them.
    constexpr size_t width = 7, height = 3, pitch = 32, offset = 8;
    // The last row has no padding after it: 1 + 8 + 2 * 32 + 28 = 101 bytes, of which the buffer
    // gets 100.
    std::vector<uint8_t> memory(1 + offset + (height - 1) * pitch + width * 4);
    std::iota(memory.begin(), memory.end(), uint8_t(0));
    uint8_t* const base = memory.data() + 1;
    int deallocations = 0;
    // The deallocator captures locals by reference, so both the buffer and the texture must be
    // released before the test returns.
    MTL::Buffer* buffer = m_device->newBuffer(base, memory.size() - 1, MTL::ResourceStorageModeShared,
                                              [&](void* pointer, NS::UInteger length) {
                                                  EXPECT_EQ(pointer, base);
                                                  EXPECT_EQ(length, memory.size() - 1);
                                                  ++deallocations;
                                              });
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->contents(), base) << "the caller's memory, not a copy";
    MTL::Texture* texture = buffer->newTexture(
        MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatRGBA8Unorm, width, height, false), offset,
        pitch);
    ASSERT_NE(texture, nullptr);
    buffer->release();  // the texture still holds it
    EXPECT_EQ(deallocations, 0);

    // A GPU copy into a texture of its own reads the caller's bytes at the given pitch.
    Ref copy(m_device->newTexture(
        MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatRGBA8Unorm, width, height, false)));
    {
        // Drained before the final release, so that no autoreleased command object can still hold
        // the texture when the deallocations are counted.
        PoolScope pool;
        MTL::CommandBuffer* cb = m_queue->commandBuffer();
        MTL::BlitCommandEncoder* blit = cb->blitCommandEncoder();
        blit->copyFromTexture(texture, 0, 0, MTL::Origin(0, 0, 0), MTL::Size(width, height, 1), copy.get(), 0,
                              0, MTL::Origin(0, 0, 0));
        blit->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
    }
    // Needed before getBytes, since the copy was written by the GPU and its storage may be
    // managed.
    synchronize(copy.get());
    std::vector<uint8_t> back(width * height * 4), expected;
    copy->getBytes(back.data(), width * 4, MTL::Region(0, 0, width, height), 0);
    // Collects 28 bytes from each row, starting at bytes 8, 40 and 72 of the buffer, and leaves
    // out the 4 bytes of padding.
    for (size_t y = 0; y < height; ++y)
        expected.insert(expected.end(), base + offset + y * pitch, base + offset + y * pitch + width * 4);
    EXPECT_EQ(back, expected);
    // The last holder goes, which releases the buffer and runs the deallocator, exactly once.
    texture->release();
    EXPECT_EQ(deallocations, 1);
}

TEST_F(Resources, TexturesInBuffersRefuseWhatDoesNotFit) {
    ConsoleLogCapture log;
    std::vector<uint8_t> memory(64);
    Ref buffer(m_device->newBuffer(memory.data(), memory.size(), MTL::ResourceStorageModeShared, nullptr));
    Ref owned(m_device->newBuffer(64, MTL::ResourceStorageModeManaged));
    // The descriptors are autoreleased into the fixture's pool, so the pointers stored in the
    // table stay valid for the whole test.
    const auto rgba = [](NS::UInteger w, NS::UInteger h, bool mips) {
        return MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatRGBA8Unorm, w, h, mips);
    };
    struct Case {
        const char* what;
        MTL::Buffer* buffer;
        const MTL::TextureDescriptor* descriptor;
        NS::UInteger offset, pitch;
        bool made;
    };
    // A texture fits when offset + (height - 1) * pitch + width * 4 is at most 64. The second case
    // ends exactly there, 4 + 48 + 12, and the third one byte later, 1 + 48 + 16 = 65. A pitch of
    // 10 would hold two texels but is no multiple of 4.
    const Case cases[] = {
        {"the whole buffer", buffer.get(), rgba(4, 4, false), 0, 16, true},
        {"the last row without its padding", buffer.get(), rgba(3, 4, false), 4, 16, true},
        {"one byte past the end", buffer.get(), rgba(4, 4, false), 1, 16, false},
        {"rows narrower than the texels", buffer.get(), rgba(4, 2, false), 0, 12, false},
        {"a pitch of part of a texel", buffer.get(), rgba(2, 2, false), 0, 10, false},
        {"an offset past the end", buffer.get(), rgba(1, 1, false), 65, 4, false},
        {"mip levels", buffer.get(), rgba(2, 2, true), 0, 8, false},
        {"managed storage", owned.get(), rgba(2, 2, false), 0, 8, false},
    };
    for (const Case& c : cases) {
        // A refusal gives null, which Ref accepts and reports as false, so cases of both kinds
        // share this loop.
        Ref texture(c.buffer->newTexture(c.descriptor, c.offset, c.pitch));
        EXPECT_EQ(bool(texture), c.made) << c.what;
    }
    // Wrapping caller memory needs a real pointer and storage that the CPU can reach, so null and
    // private storage are both refused.
    EXPECT_EQ(m_device->newBuffer(nullptr, 16, MTL::ResourceStorageModeShared, nullptr), nullptr);
    EXPECT_EQ(m_device->newBuffer(memory.data(), 16, MTL::ResourceStorageModePrivate, nullptr), nullptr);
}
