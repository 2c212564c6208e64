// Tests of the back end's textures and GPU buffers: creation kinds, uploads, release counts, views, copies.
#include <cstring>
#include <numeric>

#include "kwel/system/metal/pixel_format_mtl.h"
#include "tests/support/backend_fixture.h"

namespace ks = kwel::system;

namespace {

// These tests drive the back end directly on texture slots and GPU buffers, then check pixels,
// reference counts and log messages. A typical test fills a description, has the fixture create a
// slot from it, acts on the slot, downloads the result and releases the GPU objects explicitly.
// Tests of handles, linked views and caller-owned storage go through the resource manager instead,
// since reference counting between slots happens there. Work meant for a frame is steered by the
// command buffer pointers in the shared render state, which a test sets before the call and clears
// afterwards. The last two tests check the pixel format tables alone.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // Seed 3 gives 3, 10, 17 and so on, wrapping at 256. Two seeds that differ modulo 256 give
    // different bytes at every index, so old and new contents cannot be confused.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

// The fixture leaves the release of GPU objects to each test, because when and how often they are
// released is part of what is tested.
class TextureBackend : public MetalBackend {
protected:
    // A slot as the resource system prepares it: description copied in, then the back end creates.
    std::unique_ptr<ks::texture_data> make(const ks::texture_desc& desc) {
        auto slot = std::make_unique<ks::texture_data>();
        slot->desc = desc;
        ks::create_texture_backend(*slot, 0);
        return slot;
    }
    // Double buffering stays at its default, which is on: tests that need a single texture must
    // switch it off themselves.
    static ks::texture_desc plain(int w, int h, ks::texture::pixel_format format = ks::texture::RGBA8Unorm) {
        ks::texture_desc d;
        d.width = w;
        d.height = h;
        d.pixel_format = format;
        return d;
    }
};

// Runs the same round trip once for each pixel format in the list below, so that texels from 1 to
// 16 bytes are covered.
class TextureSizeClass : public TextureBackend,
                         public testing::WithParamInterface<ks::texture::pixel_format> {};

}  // namespace

TEST_P(TextureSizeClass, CreateUploadDownloadRoundTripIsByteExact) {
    const ks::texture::pixel_format format = GetParam();
    const int bpp = ks::texture_pixelformat_bytesize(format);
    // An odd width gives rows that are not neatly aligned, such as 17 bytes for a one-byte format,
    // so a wrong row stride would shift the pixels.
    ks::texture_desc desc = plain(17, 9, format);
    const auto pixels = pattern(size_t(17) * 9 * bpp, 3);
    desc.data = pixels.data();
    desc.data_size = pixels.size();
    auto slot = make(desc);
    ASSERT_TRUE(ks::is_texture_valid_backend(*slot));
    EXPECT_EQ(download(slot->textures[0], bpp), pixels);
    EXPECT_EQ(download(slot->textures[1], bpp), std::vector<uint8_t>(pixels.size(), 0))
        << "only the first gets pixels";

    // An in-place update lands in the active texture.
    const auto next = pattern(pixels.size(), 99);
    desc.data = next.data();
    // Making the second texture active sends the update to the one that was still all zeros. The
    // new pattern has the old length, so data_size stays valid.
    slot->active_index = 1;
    ASSERT_TRUE(ks::can_reuse_texture_backend(*slot, desc, 1));
    ks::update_texture_backend(*slot, desc);
    EXPECT_EQ(download(ks::get_texture_handle_backend(*slot), bpp), next);
    ks::release_texture_resources_backend(*slot);
}

INSTANTIATE_TEST_SUITE_P(EveryByteSize, TextureSizeClass,
                         testing::Values(ks::texture::R8Unorm, ks::texture::R16Float, ks::texture::RG8Uint,
                                         ks::texture::RGBA8Unorm, ks::texture::BGRA8Unorm,
                                         ks::texture::RGB10A2Unorm, ks::texture::RG11B10Float,
                                         ks::texture::R32Float, ks::texture::RG32Float,
                                         ks::texture::RGBA16Float, ks::texture::RGBA16Unorm,
                                         ks::texture::RGBA32Float, ks::texture::RGBA32Uint),
                         [](const testing::TestParamInfo<ks::texture::pixel_format>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // format's numeric value is used.
                             return "format" + std::to_string(info.param);
                         });

TEST_F(TextureBackend, ThreeDimensionalUploadCoversEverySlice) {
    ks::texture_desc desc = plain(4, 3, ks::texture::R8Unorm);
    // Type 1 selects a 3D texture, as the assertion on textureType confirms.
    desc.type = 1;
    desc.depth = 5;
    desc.double_buffered = false;
    // The 60 bytes are five slices of 12. The slices start with 1, 85, 169, 253 and 81, so a
    // repeated or swapped slice would be noticed.
    const auto voxels = pattern(4 * 3 * 5, 1);
    desc.data = voxels.data();
    desc.data_size = voxels.size();
    auto slot = make(desc);
    ASSERT_EQ(slot->textures[0]->textureType(), MTL::TextureType3D);
    EXPECT_EQ(download(slot->textures[0], 1), voxels);
    ks::release_texture_resources_backend(*slot);
}

TEST_F(TextureBackend, ReleaseCountsOfSingleAndDoubleBufferedTextures) {
    // Taken before anything is created, so the comparison at the end shows whether any GPU memory
    // stayed allocated.
    const NS::UInteger before = m_device->currentAllocatedSize();
    ks::texture_desc desc = plain(8, 8);
    auto doubled = make(desc);
    ASSERT_NE(doubled->textures[0], doubled->textures[1]);
    desc.double_buffered = false;
    auto single = make(desc);
    ASSERT_EQ(single->textures[0], single->textures[1]);
    // The single-buffered slot holds one texture under both indices, so it is listed once.
    MTL::Texture* watched[] = {doubled->textures[0], doubled->textures[1], single->textures[0]};
    for (MTL::Texture* t : watched) {
        EXPECT_EQ(t->retainCount(), 1u);
        // The extra reference keeps the texture alive after the slot lets go, so its count can
        // still be read. One release takes it from 2 to 1; releasing the single-buffered texture
        // once per index would take it to 0.
        t->retain();
    }
    MTL::SamplerState* sampler = single->sampler->retain();
    ks::release_texture_resources_backend(*doubled);
    ks::release_texture_resources_backend(*single);
    for (MTL::Texture* t : watched)
        EXPECT_EQ(t->retainCount(), 1u) << "each GPU texture released exactly once";
    EXPECT_EQ(sampler->retainCount(), 1u);
    EXPECT_EQ(single->textures[0], nullptr);
    EXPECT_EQ(single->textures[1], nullptr);
    EXPECT_EQ(single->sampler, nullptr);
    // The test's own references must go before the allocated size is compared, or the textures
    // would still count.
    for (MTL::Texture* t : watched) t->release();
    sampler->release();
    EXPECT_EQ(m_device->currentAllocatedSize(), before);
}

TEST_F(TextureBackend, ShutdownReleaseFreesEveryObjectOfTheSlotOnce) {
    ks::texture_desc desc = plain(4, 4);
    // With both indices naming the same texture, this is the case where a release per index would
    // free it twice.
    desc.double_buffered = false;
    desc.depth_stencil = true;
    auto slot = make(desc);
    // As in the previous test, the added references bring each count to 2, and exactly one release
    // by the slot leaves 1.
    MTL::Texture* texture = slot->textures[0]->retain();
    MTL::Texture* depth = slot->depth_stencil_texture->retain();
    MTL::SamplerState* sampler = slot->sampler->retain();
    ks::release_all_textures_backend(*slot);
    EXPECT_EQ(texture->retainCount(), 1u);
    EXPECT_EQ(depth->retainCount(), 1u);
    EXPECT_EQ(sampler->retainCount(), 1u);
    texture->release();
    depth->release();
    sampler->release();
}

TEST_F(TextureBackend, RenderTargetsGetOnePrivateTextureAndADepthStencilCompanion) {
    ks::texture_desc desc = plain(16, 8);
    desc.render_target = true;
    desc.depth_stencil = true;
    auto slot = make(desc);
    // Double buffering was not switched off here, so it is the render target flag that leads to a
    // single texture.
    EXPECT_EQ(slot->textures[0], slot->textures[1]);
    EXPECT_EQ(slot->textures[0]->storageMode(), MTL::StorageModePrivate);
    EXPECT_EQ(slot->textures[0]->usage(),
              MTL::TextureUsageShaderRead | MTL::TextureUsageShaderWrite | MTL::TextureUsageRenderTarget);
    ASSERT_NE(slot->depth_stencil_texture, nullptr);
    EXPECT_EQ(slot->depth_stencil_texture->pixelFormat(), MTL::PixelFormatDepth32Float_Stencil8);
    EXPECT_EQ(slot->depth_stencil_texture->width(), 16u);
    ks::release_texture_resources_backend(*slot);
    // The pointer is cleared as well as released, so the slot holds no dangling depth texture.
    EXPECT_EQ(slot->depth_stencil_texture, nullptr);
}

TEST_F(TextureBackend, SamplerFollowsTheDescription) {
    ks::texture_desc desc = plain(4, 4);
    desc.type = 1;
    desc.depth = 2;
    // Each axis gets a different wrap mode, so a mix-up between them would fail. The texture is
    // 3D, which gives the third axis a meaning.
    desc.wrap_u = 0;
    desc.wrap_v = 2;
    desc.wrap_w = 3;
    // The two filters differ for the same reason: 0 must give nearest for minification and 5
    // linear for magnification.
    desc.min_filter = 0;
    desc.mag_filter = 5;
    desc.min_lod = 1.0f;
    desc.max_lod = 4.0f;
    desc.max_anisotropy = 8;
    auto slot = make(desc);
    const auto& s = mtl_cpu::testing::sampler_description(slot->sampler);
    EXPECT_EQ(s.s, MTL::SamplerAddressModeRepeat);
    EXPECT_EQ(s.t, MTL::SamplerAddressModeClampToBorderColor);
    EXPECT_EQ(s.r, MTL::SamplerAddressModeMirrorRepeat);
    EXPECT_EQ(s.min_filter, MTL::SamplerMinMagFilterNearest);
    EXPECT_EQ(s.mag_filter, MTL::SamplerMinMagFilterLinear);
    EXPECT_EQ(s.mip_filter, MTL::SamplerMipFilterLinear);
    EXPECT_EQ(s.border, MTL::SamplerBorderColorTransparentBlack);
    EXPECT_EQ(s.lod_min, 1.0f);
    EXPECT_EQ(s.lod_max, 4.0f);
    EXPECT_EQ(s.max_anisotropy, 8u);
    ks::release_texture_resources_backend(*slot);
}

TEST_F(TextureBackend, InvalidPixelFormatsMakeNoTexture) {
    // These values lie just outside the range 1 to 41 that the format table test covers.
    for (uint32_t value : {0u, 42u}) {
        auto slot = make(plain(4, 4, static_cast<ks::texture::pixel_format>(value)));
        EXPECT_FALSE(ks::is_texture_valid_backend(*slot)) << value;
        EXPECT_EQ(ks::get_texture_handle_backend(*slot), nullptr);
        // Releasing must also work on a slot whose creation failed and left no texture.
        ks::release_texture_resources_backend(*slot);
    }
}

TEST_F(TextureBackend, ShortPixelDataIsRefusedNotOverread) {
    ks::texture_desc desc = plain(8, 8);
    // One byte short of the 256 that 8x8 texels of 4 bytes need, the smallest shortfall there is.
    const auto pixels = pattern(8 * 8 * 4 - 1, 5);
    desc.data = pixels.data();
    desc.data_size = pixels.size();
    auto slot = make(desc);
    EXPECT_TRUE(m_log->contains("texture upload refused: 255 bytes of pixels for 8x8x1 texels of 4 bytes"));
    // Only the upload is refused: the texture itself exists and reads as zeros.
    EXPECT_EQ(download(slot->textures[0], 4), std::vector<uint8_t>(256, 0));
    ks::release_texture_resources_backend(*slot);
}

TEST_F(TextureBackend, NoDeviceMeansNoTexture) {
    // The device is taken away before the slot is made, so creation has to notice this and return
    // with a log entry.
    ks::get_globals()->device = nullptr;
    auto slot = make(plain(4, 4));
    EXPECT_TRUE(
        m_log->contains("Metal device invalid during texture creation - likely shutdown in progress"));
    EXPECT_FALSE(ks::is_texture_valid_backend(*slot));
}

TEST_F(TextureBackend, IOSurfaceBackedTextures) {
    ks::texture_desc desc = plain(6, 4, ks::texture::BGRA8Unorm);
    desc.use_iosurface = true;
    // A BGRA8Unorm description is turned down for a surface, while the RGBA8Unorm one below is
    // accepted.
    auto refused = make(desc);
    EXPECT_TRUE(m_log->contains("Unsupported pixel format for IOSurface creation"));
    EXPECT_FALSE(ks::is_texture_valid_backend(*refused));

    desc.pixel_format = ks::texture::RGBA8Unorm;
    const auto pixels = pattern(6 * 4 * 4, 9);
    desc.data = pixels.data();
    desc.data_size = pixels.size();
    auto slot = make(desc);
    ASSERT_NE(slot->desc.iosurface, nullptr);
    IOSurfaceRef surface = static_cast<IOSurfaceRef>(slot->desc.iosurface);
    // The surface reports a BGRA layout although the description asks for RGBA8Unorm, yet the
    // download below must return the bytes in the order they were uploaded.
    EXPECT_EQ(IOSurfaceGetPixelFormat(surface), 0x42475241u);  // "BGRA"
    EXPECT_EQ(IOSurfaceGetBytesPerElement(surface), 4u);
    EXPECT_EQ(slot->textures[0], slot->textures[1]) << "a surface-backed texture is never double-buffered";
    EXPECT_EQ(download(slot->textures[0], 4), pixels);
    // Even an unchanged description does not qualify for reuse once a surface backs the texture.
    EXPECT_FALSE(ks::can_reuse_texture_backend(*slot, slot->desc, 0));
    // Keeps the surface alive past the slot's release so that its count can be inspected; it falls
    // from 2 to 1.
    CFRetain(surface);
    ks::release_texture_resources_backend(*slot);
    EXPECT_EQ(CFGetRetainCount(surface), 1) << "the slot released its surface";
    EXPECT_EQ(slot->desc.iosurface, nullptr);
    CFRelease(surface);
}

TEST_F(TextureBackend, WrappedTexturesNotOwnedAreNeverReleased) {
    Ref native(m_device->newTexture(
        MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatRGBA8Unorm, 4, 4, false)));
    // The last argument says that the slot does not own the texture. The test's own reference must
    // be the only one left after the handle is released.
    const ks::texture handle = m_resources->from_existing_texture(plain(4, 4), native.get(), false);
    ks::texture_data* slot = m_resources->get_texture_data(handle);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->textures[0], native.get());
    // A wrapped texture fills only the first entry, unlike a single-buffered slot, which repeats
    // its texture in both.
    EXPECT_EQ(slot->textures[1], nullptr);
    EXPECT_NE(slot->sampler, nullptr);
    m_resources->release(handle);
    EXPECT_EQ(native->retainCount(), 1u);
    EXPECT_FALSE(m_resources->texture_is_valid(handle));
}

TEST_F(TextureBackend, TexturesOverCallerPixelsReadThemInPlaceAndHoldTheirOwner) {
    // Odd width, odd address: the texels are the caller's bytes as they lie.
    const auto bytes = pattern(1 + 5 * 3 * 4, 21);
    bool owner_alive = true;
    // The deleter frees nothing and only records that the last reference went. The vector owns the
    // bytes and has to outlive the texture that reads them.
    std::shared_ptr<const void> owner(bytes.data(), [&](const void*) { owner_alive = false; });
    ks::texture_desc desc = plain(5, 3);
    // Skipping one byte makes the address odd and leaves exactly the 60 bytes that 5x3 texels of 4
    // bytes need.
    desc.data = bytes.data() + 1;
    desc.data_size = bytes.size() - 1;
    // Set on purpose, so that the check below proves the flag is cleared.
    desc.pooled = true;
    // The owner is moved in because a reference kept by the test would stop the deleter from
    // running on release.
    const ks::texture handle = m_resources->new_texture_over(desc, std::move(owner));
    ks::texture_data* slot = m_resources->get_texture_data(handle);
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->desc.pooled) << "caller storage never serves another picture";
    EXPECT_EQ(slot->desc.data, nullptr);
    EXPECT_EQ(download(m_resources->get_texture_handle(handle), 4),
              std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
    EXPECT_TRUE(owner_alive);
    m_resources->release(handle);
    EXPECT_FALSE(owner_alive) << "the owner goes with the texture";

    struct Case {
        const char* what;
        int width, height, levels;
        uint64_t data_size;
        bool render_target;
    };
    // Each case has one reason to be refused: 59 bytes where 60 are needed, a second mip level, a
    // render target with the right size, and a width of zero.
    const Case refused[] = {{"short pixels", 5, 3, 1, 5 * 3 * 4 - 1, false},
                            {"mip levels", 4, 2, 2, 4 * 2 * 4, false},
                            {"a render target", 5, 3, 1, 5 * 3 * 4, true},
                            {"no texels", 0, 3, 1, 64, false}};
    for (const Case& c : refused) {
        ks::texture_desc d = plain(c.width, c.height);
        d.num_mipmaps = c.levels;
        d.render_target = c.render_target;
        d.data = bytes.data();
        d.data_size = c.data_size;
        bool kept = true;
        // Every case gets its own owner, so the flag shows that this particular refusal dropped it
        // before the next statement.
        std::shared_ptr<const void> held(bytes.data(), [&](const void*) { kept = false; });
        EXPECT_TRUE(m_resources->new_texture_over(d, std::move(held)).is_null()) << c.what;
        EXPECT_FALSE(kept) << c.what << ": a refusal lets the owner go";
    }
    EXPECT_EQ(m_log->count("resource_system::new_texture_over: refused"), 4u);
}

TEST_F(TextureBackend, MipViewsDescribeTheirLevelAndKeepTheSource) {
    struct Case {
        int width, height, levels, level, view_width, view_height;
    };
    // View sizes are halved once per level and rounded down: 100x60 at level 3 gives 12x7, and
    // 128x128 at level 7 gives 1x1.
    for (const Case& c : {Case{100, 60, 4, 3, 12, 7}, Case{128, 128, 8, 7, 1, 1}}) {
        ks::texture_desc desc = plain(c.width, c.height);
        desc.num_mipmaps = c.levels;
        // The source is pooled so that the test can show the view does not inherit the flag.
        desc.pooled = true;
        ks::texture_data* source_slot = nullptr;
        const ks::texture source = m_resources->take_texture_slot(desc, &source_slot);
        ks::create_texture_backend(*source_slot, 0);
        const ks::texture view =
            ks::new_texture_mip_view_backend(*m_resources, source, *source_slot, c.level);
        ks::texture_data* view_slot = m_resources->get_texture_data(view);
        ASSERT_NE(view_slot, nullptr);
        EXPECT_EQ(view_slot->desc.width, c.view_width);
        EXPECT_EQ(view_slot->desc.height, c.view_height);
        EXPECT_FALSE(view_slot->desc.pooled);
        EXPECT_EQ(view_slot->linked_texture, source);
        // The view adds a reference to its source, so the count goes from 1 to 2 and the texels
        // outlive the caller's own handle.
        EXPECT_EQ(source_slot->ref_count, 2);
        EXPECT_EQ(view_slot->textures[0]->width(), static_cast<NS::UInteger>(c.view_width));
        m_resources->release(view);  // releases the linked source as well
        EXPECT_EQ(source_slot->ref_count, 1);
        m_resources->release(source);
        EXPECT_FALSE(m_resources->texture_is_valid(source));
    }
}

TEST_F(TextureBackend, CloneOutsideAFrameReturnsAfterTheCopy) {
    ks::texture_desc desc = plain(8, 4);
    const auto pixels = pattern(8 * 4 * 4, 17);
    desc.data = pixels.data();
    desc.data_size = pixels.size();
    auto source = make(desc);
    // Made without pixels, so a matching download can only come from the clone.
    auto destination = make(plain(8, 4));
    std::atomic<int> calls{0};
    ks::clone_texture_backend(*source, *destination, [&calls] { ++calls; });
    EXPECT_EQ(download(destination->textures[0], 4), pixels);
    // The callback may come from another thread after the clone returns, so this waits up to 200 x
    // 5 ms = 1 s for it.
    for (int i = 0; i < 200 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(calls, 1) << "the callback runs once";
    ks::release_texture_resources_backend(*source);
    ks::release_texture_resources_backend(*destination);
}

TEST_F(TextureBackend, CloneInsideAFrameUsesTheFrameBuffer) {
    auto source = make(plain(4, 4));
    auto destination = make(plain(4, 4));
    MTL::CommandBuffer* frame = m_queue->commandBuffer();
    // Setting this pointer is what puts the clone inside a frame: it is then encoded into this
    // buffer and left uncommitted.
    m_render->command_buffer = frame;
    std::atomic<bool> called{false};
    ks::clone_texture_backend(*source, *destination, [&called] { called = true; });
    EXPECT_EQ(frame->status(), MTL::CommandBufferStatusNotEnqueued) << "the frame loop commits it";
    // The test stands in for the frame loop here; until the commit the copy does not run.
    frame->commit();
    frame->waitUntilCompleted();
    for (int i = 0; i < 200 && !called; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(called);
    // Cleared before the releases so that nothing later encodes into a buffer that has already
    // completed.
    m_render->command_buffer = nullptr;
    ks::release_texture_resources_backend(*source);
    ks::release_texture_resources_backend(*destination);
}

TEST_F(TextureBackend, AsynchronousUpdateFromAGpuBuffer) {
    ks::texture_data* slot = nullptr;
    const ks::texture target = m_resources->take_texture_slot(plain(5, 3), &slot);
    ks::create_texture_backend(*slot, 0);
    const ks::gfx_buffer buffer = ks::gfx_buffer_pool_alloc_new_backend(5 * 3 * 4, 0);
    ks::gfx_buffer_data* data = m_resources->get_gfx_buffer_data(buffer);
    ASSERT_NE(data, nullptr);
    // 5x3 texels of 4 bytes fill the 60-byte buffer exactly, with rows of 20 bytes and no padding.
    const auto pixels = pattern(5 * 3 * 4, 21);
    ks::write_gfx_buffer_backend(*data, pixels.data(), pixels.size(), 0);

    MTL::CommandBuffer* frame = m_queue->commandBuffer();
    MTL::CommandBuffer* async = m_queue->commandBuffer();
    m_render->command_buffer = frame;
    m_render->async_command_buffer = async;
    int frame_calls = 0, async_calls = 0;
    // The last argument chooses the route: a given command buffer takes the copy and files the
    // callback under itself, while null falls back to the asynchronous buffer and its own list.
    ks::update_texture_async_backend(
        *m_resources, target, buffer, [&] { ++frame_calls; }, frame);
    ks::update_texture_async_backend(
        *m_resources, target, buffer, [&] { ++async_calls; }, nullptr);
    // Both updates write the same pixels, so it is these two sizes that tell the routes apart.
    EXPECT_EQ(m_render->frame_callbacks[frame].size(), 1u);
    EXPECT_EQ(m_render->async_frame_callbacks.size(), 1u);
    async->commit();
    frame->commit();
    frame->waitUntilCompleted();
    EXPECT_EQ(download(slot->textures[0], 4), pixels);
    // This number did not come from the pool, so the look-up fails and the call must log and
    // return without encoding a copy.
    ks::update_texture_async_backend(*m_resources, target, ks::gfx_buffer{12345}, {}, nullptr);
    EXPECT_TRUE(m_log->contains("update_texture_async: stale buffer or texture"));
    m_render->command_buffer = m_render->async_command_buffer = nullptr;
    ks::release_texture_resources_backend(*slot);
    m_resources->release(buffer);
    EXPECT_EQ(m_resources->get_gfx_buffer_data(buffer), nullptr);
}

TEST_F(TextureBackend, GpuBufferCopiesAreRangeChecked) {
    ks::gfx_buffer_backend_create_state state;
    ASSERT_TRUE(ks::create_gfx_buffer_backend(state, ks::gfx_buffer_desc{64, 1}));
    ks::gfx_buffer_data slot;
    // Creation is split in two: the state first receives the new buffer, then this step hands it
    // to the slot.
    ks::init_gfx_buffer_backend(slot, state);
    EXPECT_EQ(slot.buffer->storageMode(), MTL::StorageModeShared);
    const auto bytes = pattern(16, 2);
    // Offset 48 plus 16 bytes ends exactly at 64, the last position that fits. Offset 49 below
    // would end at 65 and is refused.
    ks::write_gfx_buffer_backend(slot, bytes.data(), 16, 48);
    std::vector<uint8_t> back(16);
    ks::read_gfx_buffer_backend(slot, back.data(), 16, 48);
    EXPECT_EQ(back, bytes);
    ks::write_gfx_buffer_backend(slot, bytes.data(), 16, 49);
    EXPECT_TRUE(m_log->contains("write_gfx_buffer: 16 bytes at offset 49 do not fit the buffer of 64 bytes"));
    ks::release_gfx_buffer_backend(slot);
    EXPECT_EQ(slot.buffer, nullptr);
    // A buffer of zero bytes is reported as a failure instead of yielding an empty one.
    EXPECT_FALSE(ks::create_gfx_buffer_backend(state, ks::gfx_buffer_desc{0, 0}));
}

TEST_F(TextureBackend, MipmapsAreEncodedIntoTheFrame) {
    ks::texture_desc desc = plain(4, 4, ks::texture::R8Unorm);
    desc.num_mipmaps = 3;
    desc.double_buffered = false;
    // The left and right halves of the first two rows average to different values, and the lower
    // rows are flat, so each texel of the next level can be worked out by hand.
    const std::vector<uint8_t> pixels = {0, 100, 200, 250, 0, 100, 200, 250, 40, 40, 40, 40, 40, 40, 40, 40};
    desc.data = pixels.data();
    desc.data_size = pixels.size();
    auto slot = make(desc);
    ks::generate_mipmaps_backend(*slot);  // no frame: nothing happens
    MTL::CommandBuffer* frame = m_queue->commandBuffer();
    m_render->command_buffer = frame;
    ks::generate_mipmaps_backend(*slot);
    frame->commit();
    frame->waitUntilCompleted();
    m_render->command_buffer = nullptr;
    PoolScope pool;
    MTL::CommandBuffer* sync = m_queue->commandBuffer();
    MTL::BlitCommandEncoder* blit = sync->blitCommandEncoder();
    // The mip levels were written by the GPU, so they must be synchronized before getBytes can
    // read them.
    blit->synchronizeResource(slot->textures[0]);
    blit->endEncoding();
    sync->commit();
    sync->waitUntilCompleted();
    uint8_t level1[4];
    slot->textures[0]->getBytes(level1, 2, MTL::Region(0, 0, 2, 2), 1);
    // Each texel is the mean of a 2x2 block: (0 + 100 + 0 + 100) / 4 = 50, (200 + 250 + 200 + 250)
    // / 4 = 225, and 40 for both lower blocks.
    EXPECT_EQ(std::vector<uint8_t>(level1, level1 + 4), (std::vector<uint8_t>{50, 225, 40, 40}));
    ks::release_texture_resources_backend(*slot);
}

TEST(PixelFormatTable, BothDirections) {
    EXPECT_EQ(ks::from_mtl_pixel_format(MTL::PixelFormatBGRA8Unorm), ks::texture::BGRA8Unorm);
    // Metal formats without a counterpart, such as this sRGB variant, map to None and not to the
    // nearest relative.
    EXPECT_EQ(ks::from_mtl_pixel_format(MTL::PixelFormatBGRA8Unorm_sRGB), ks::texture::None);
    EXPECT_EQ(ks::from_mtl_pixel_format(MTL::PixelFormatDepth32Float_Stencil8),
              ks::texture::Depth32FloatStencil8);
    EXPECT_EQ(ks::from_mtl_pixel_format(MTL::PixelFormatInvalid), ks::texture::None);
    EXPECT_EQ(ks::from_mtl_pixel_format(MTL::PixelFormatX32_Stencil8), ks::texture::None);
    EXPECT_EQ(ks::from_mtl_pixel_format(MTL::PixelFormatRGB9E5Float), ks::texture::None);
    EXPECT_EQ(ks::to_mtl_pixel_format(static_cast<ks::texture::pixel_format>(0)), MTL::PixelFormatInvalid);
    EXPECT_EQ(ks::to_mtl_pixel_format(static_cast<ks::texture::pixel_format>(42)), MTL::PixelFormatInvalid);
    // Entry value - 1 holds the Metal number for a format, so the order must follow the enum from
    // 1 to 41. Plain numbers keep the expectation independent of the table under test.
    const unsigned metal_values[] = {10,  12,  13,  14,  20,  22,  23,  24,  25,  30,  32,  33,  34, 53,
                                     54,  55,  60,  62,  63,  64,  65,  70,  72,  73,  74,  80,  90, 92,
                                     103, 104, 105, 110, 112, 113, 114, 115, 123, 124, 125, 252, 260};
    for (uint32_t value = 1; value <= 41; ++value) {
        const auto format = static_cast<ks::texture::pixel_format>(value);
        EXPECT_EQ(ks::to_mtl_pixel_format(format), metal_values[value - 1]) << value;
        // Going there and back gives the same format only if no two formats share a Metal value.
        EXPECT_EQ(ks::from_mtl_pixel_format(ks::to_mtl_pixel_format(format)), format) << value;
    }
}

TEST(PixelFormatTable, ByteSizes) {
    EXPECT_EQ(ks::texture_pixelformat_bytesize(ks::texture::None), 0);
    EXPECT_EQ(ks::texture_pixelformat_bytesize(ks::texture::R8Sint), 1);
    EXPECT_EQ(ks::texture_pixelformat_bytesize(ks::texture::RG8Sint), 2);
    EXPECT_EQ(ks::texture_pixelformat_bytesize(ks::texture::RG11B10Float), 4);
    EXPECT_EQ(ks::texture_pixelformat_bytesize(ks::texture::RGBA16Float), 8);
    EXPECT_EQ(ks::texture_pixelformat_bytesize(ks::texture::RGBA32Float), 16);
    // Depth formats report 0, the same answer as None and unknown values, so callers must not take
    // 0 for a usable texel size.
    EXPECT_EQ(ks::texture_pixelformat_bytesize(ks::texture::Depth32Float), 0);
    EXPECT_EQ(ks::texture_pixelformat_bytesize(ks::texture::Depth32FloatStencil8), 0);
    EXPECT_EQ(ks::texture_pixelformat_bytesize(static_cast<ks::texture::pixel_format>(42)), 0);
}
