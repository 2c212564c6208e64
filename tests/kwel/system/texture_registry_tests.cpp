// Tests of the texture registry: creation, updates, sharing, views, release and stale handles.
#include <gtest/gtest.h>

#include <vector>

#include "kwel/system/platform_info.h"
#include "kwel/system/statistics.h"
#include "tests/support/log_capture.h"
#include "tests/support/runtime_fixture.h"

namespace sys = kwel::system;

using TextureRegistry = RuntimeFixture;

// Drives the texture registry through the fixture's `registry` and checks each step from two
// sides: the slot behind a handle (reference count, active buffer, description) and the GPU memory
// that gpu_bytes() reports. A texture starts with one reference and, unless told otherwise, two
// GPU buffers, so the expected byte counts are twice the size of one image. Most cases create,
// act, inspect the slot and then release, since a handle stops resolving once its last reference
// is gone. Later cases cover the full table, the statistics callbacks and the device queries.
TEST_F(TextureRegistry, DefaultDescriptionIsDoubleBufferedRgba8WithLinearClampedSampling) {
    const sys::texture_desc desc{.width = 4, .height = 2};
    EXPECT_EQ(desc.pixel_format, sys::texture::RGBA8Unorm);
    EXPECT_EQ(desc.min_filter, 1);
    EXPECT_EQ(desc.mag_filter, 1);
    EXPECT_EQ(desc.wrap_u, 1);
    EXPECT_EQ(desc.wrap_v, 1);
    // One image takes 4 x 2 pixels x 4 bytes = 32 bytes. texture_bytes() counts a single buffer,
    // so the double-buffered texture below occupies 64.
    EXPECT_EQ(sys::resource_system::texture_bytes(desc), 32u);
    const sys::texture t = registry->new_texture(desc);
    EXPECT_EQ(gpu_bytes(), 2 * 32u);
    EXPECT_TRUE(registry->is_valid(t));
    const sys::texture_data* slot = registry->get_texture_data(t);
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(slot->textures[0], slot->textures[1]);
    EXPECT_EQ(slot->ref_count.load(), 1);
    registry->release(t);
    EXPECT_EQ(gpu_bytes(), 0u);
}

// An update with an unchanged shape allocates nothing: it switches the active buffer, so the
// handle resolves to the other GPU texture while both stay in their places in the slot. The
// pointers are read before the first update because afterwards get_texture_handle() gives the
// second one.
TEST_F(TextureRegistry, UpdateWithTheSameShapeUploadsIntoTheOtherBufferUnderTheSameHandle) {
    const sys::texture t = registry->new_texture({.width = 8, .height = 8});
    const auto* first = registry->get_texture_handle(t);
    const sys::texture_data* slot = registry->get_texture_data(t);
    const auto* second = slot->textures[1];
    const uint8_t pixels[8 * 8 * 4] = {};
    registry->update_texture(t, {.width = 8, .height = 8, .data = pixels, .data_size = sizeof pixels});
    EXPECT_EQ(gpu_bytes(), 2 * 8 * 8 * 4u);
    EXPECT_EQ(registry->get_texture_handle(t), second);
    EXPECT_EQ(slot->textures[0], first);
    registry->update_texture(t, {.width = 8, .height = 8});  // no pixels: only the flip
    EXPECT_EQ(registry->get_texture_handle(t), first);
    EXPECT_EQ(slot->textures[1], second);
    registry->release(t);
}

// A new shape can't reuse the buffers, so both are replaced inside the same slot: 2 x 16 x 8 x 4 =
// 1024 bytes remain, which also shows the old 8 x 8 pair is gone. The active index starts again at
// 0, and holders of the handle need not be told.
TEST_F(TextureRegistry, UpdateWithANewShapeRecreatesUnderTheSameHandle) {
    const sys::texture t = registry->new_texture({.width = 8, .height = 8, .label = "kept"});
    registry->update_texture(t, {.width = 16, .height = 8});
    EXPECT_TRUE(registry->is_valid(t));
    EXPECT_EQ(gpu_bytes(), 2 * 16 * 8 * 4u);
    const sys::texture_data* slot = registry->get_texture_data(t);
    EXPECT_EQ(slot->desc.width, 16);
    EXPECT_EQ(slot->active_index, 0);
    // With a live handle this acts as an update and returns that handle; with a null one, as
    // below, it creates a texture that the caller must release separately.
    EXPECT_EQ(registry->new_or_update_texture(t, {.width = 16, .height = 16}), t);
    const sys::texture made = registry->new_or_update_texture({}, {.width = 2, .height = 2});
    EXPECT_FALSE(made.is_null());
    registry->release(t);
    registry->release(made);
}

// The count goes 1, 2, 3 through the add_ref calls, which return the new value, and back through 2
// and 1 to 0. Only the third release frees the GPU memory.
TEST_F(TextureRegistry, SharedTextureIsFreedByTheLastRelease) {
    const sys::texture t = registry->new_texture({.width = 2, .height = 2});
    EXPECT_EQ(registry->add_ref(t), 2);
    EXPECT_EQ(registry->add_ref(t), 3);
    registry->release(t);
    EXPECT_TRUE(registry->texture_is_valid(t));
    EXPECT_EQ(registry->get_texture_data(t)->ref_count.load(), 2);
    registry->release(t);
    registry->release(t);
    EXPECT_FALSE(registry->texture_is_valid(t));
    EXPECT_EQ(gpu_bytes(), 0u);
}

// The count is still 1 after two frames and becomes 2 on the third. Until then the caller's own
// reference must keep the texture alive, and afterwards two releases are due.
TEST_F(TextureRegistry, AsynchronousAddRefLandsThreeFramesLater) {
    const sys::texture t = registry->new_texture({.width = 2, .height = 2});
    registry->add_ref_async(t);
    next_frame();
    next_frame();
    EXPECT_EQ(registry->get_texture_data(t)->ref_count.load(), 1);
    next_frame();
    EXPECT_EQ(registry->get_texture_data(t)->ref_count.load(), 2);
    registry->release(t);
    registry->release(t);
}

TEST_F(TextureRegistry, StaleAndNullHandlesAreIgnoredByEveryOperation) {
    const sys::texture stale = registry->new_texture({.width = 4, .height = 4});
    registry->release(stale);
    const sys::texture reused = registry->new_texture({.width = 4, .height = 4});
    // The slot must have been taken again for the stale handle to be a real trial: its index now
    // leads to a live texture, so a lookup by index alone would act on `reused`.
    ASSERT_EQ(sys::handle_index(reused.id), sys::handle_index(stale.id));
    const uint64_t bytes = gpu_bytes();
    // Besides the stale handle, the loop tries the null handle and one built with 20000, which is
    // more than the table's 16384 entries, so the lookup has to check the range before it reads a
    // slot.
    for (const sys::texture h : {stale, sys::texture{}, sys::texture{sys::make_resource_id(2, 20000)}}) {
        EXPECT_FALSE(registry->texture_is_valid(h));
        EXPECT_FALSE(registry->is_valid(h));
        EXPECT_EQ(registry->get_texture_handle(h), nullptr);
        EXPECT_EQ(registry->get_texture_data(h), nullptr);
        EXPECT_EQ(registry->add_ref(h), 0);
        EXPECT_EQ(registry->max_mip_map_level(h), 0);
        EXPECT_TRUE(registry->new_texture_mip_view(h, 1).is_null());
        registry->update_texture(h, {.width = 64, .height = 64});
        registry->generate_mipmaps(h);
        registry->clone_texture(h, reused, [] { FAIL() << "clone of a stale texture"; });
        registry->release(h);
        registry->enqueue_release(h);
    }
    // Unchanged memory shows that the 64 x 64 update allocated nothing, and a count of 1 that
    // neither add_ref nor release reached the texture now living in the slot.
    EXPECT_EQ(gpu_bytes(), bytes);
    EXPECT_TRUE(registry->is_valid(reused));
    EXPECT_EQ(registry->get_texture_data(reused)->ref_count.load(), 1);
    EXPECT_EQ(registry->get_texture_data(reused)->desc.width, 4);
    registry->release(reused);
}

// A view holds a reference to its source through linked_texture. Releasing the source first leaves
// it alive for the view; releasing the view then drops the last reference, and both go.
TEST_F(TextureRegistry, MipViewKeepsItsSourceAlive) {
    const sys::texture source = registry->new_texture({.width = 100, .height = 60, .num_mipmaps = 4});
    const sys::texture view = registry->new_texture_mip_view(source, 3);
    const sys::texture_data* slot = registry->get_texture_data(view);
    ASSERT_NE(slot, nullptr);
    // Level sizes are halved per level and rounded down: 100 >> 3 = 12 and 60 >> 3 = 7. With 4
    // mipmaps, level 3 is the last one.
    EXPECT_EQ(slot->desc.width, 12);
    EXPECT_EQ(slot->desc.height, 7);
    EXPECT_EQ(slot->linked_texture, source);
    registry->release(source);
    EXPECT_TRUE(registry->texture_is_valid(source));
    registry->release(view);
    EXPECT_FALSE(registry->texture_is_valid(source));
    EXPECT_FALSE(registry->texture_is_valid(view));
}

TEST_F(TextureRegistry, SizesAndFormats) {
    // The highest level follows the larger side: 1920 lies between 2^10 and 2^11, which gives 10.
    // A 1 x 1 texture has only level 0.
    EXPECT_EQ(sys::resource_system::max_mip_map_level({.width = 1920, .height = 1080}), 10);
    EXPECT_EQ(sys::resource_system::max_mip_map_level({.width = 1, .height = 1}), 0);
    // Depth multiplies the size here: 2 x 2 x 3 pixels x 4 bytes = 48.
    EXPECT_EQ(sys::resource_system::texture_bytes({.type = 1, .width = 2, .height = 2, .depth = 3}), 48u);
    const struct {
        uint32_t format;
        int bytes;
    } cases[] = {{0, 0},  {1, 1},  {4, 1},  {5, 2},   {9, 2},   {13, 2}, {14, 4}, {26, 4},
                 {28, 4}, {29, 8}, {36, 8}, {37, 16}, {39, 16}, {40, 0}, {41, 0}, {42, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(sys::texture_pixelformat_bytesize(static_cast<sys::texture::pixel_format>(c.format)),
                  c.bytes)
            << c.format;
}

// Single-buffered 1 x 1 textures keep the memory small while taking every slot. The last one that
// fits must still be valid, so the limit is exactly max_textures; one more yields the null handle
// and one log line instead of a crash.
TEST_F(TextureRegistry, FullTableLogsAndGivesTheNullHandle) {
    LogCapture logs;
    std::vector<sys::texture> all;
    for (uint32_t i = 0; i < sys::resource_system::max_textures; ++i)
        all.push_back(registry->new_texture({.width = 1, .height = 1, .double_buffered = false}));
    EXPECT_FALSE(all.back().is_null());
    const sys::texture extra = registry->new_texture({.width = 3, .height = 5, .label = "extra"});
    EXPECT_TRUE(extra.is_null());
    EXPECT_EQ(
        logs.count("error resource_system::new_texture: failed to allocate texture slot (max_textures=16384, "
                   "size=3x5, format=22, render_target=false, label='extra')"),
        1);
    for (const sys::texture t : all) registry->release(t);
}

TEST_F(TextureRegistry, ShutdownReleasesEveryLiveTextureAndStatisticsSeeThem) {
    const sys::texture a = registry->new_texture({.width = 2, .height = 2});
    const sys::texture b = registry->new_texture({.width = 2, .height = 2, .double_buffered = false});
    std::vector<sys::texture> seen;
    sys::statistics::enum_textures([&](sys::texture_data* slot, sys::texture h) {
        EXPECT_EQ(slot, registry->get_texture_data(h));
        seen.push_back(h);
    });
    // The exact comparison also requires that no other texture is alive in the registry when the
    // test begins, and that slots are visited in creation order.
    EXPECT_EQ(seen, (std::vector<sys::texture>{a, b}));
    std::vector<sys::stats_event> events;
    sys::statistics::set_callback([&](const sys::stats_event& e) { events.push_back(e); });
    sys::statistics::on_texture_allocation({.width = 9});
    sys::statistics::on_memory_allocation(77);
    // An empty callback switches reporting off, so the allocation after it leaves the count at 2.
    // It also matters for lifetime, as the callback refers to the local `events`.
    sys::statistics::set_callback({});
    sys::statistics::on_memory_allocation(1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, 1);
    EXPECT_EQ(events[0].desc.width, 9);
    EXPECT_EQ(events[1].kind, 2);
    EXPECT_EQ(events[1].bytes, 77u);
    LogCapture logs;
    registry->release_all_textures();
    // The count is of handles, not of GPU textures: `a` has two buffers and `b` one, yet 2 is
    // logged.
    EXPECT_EQ(logs.count("debug Released 2 textures"), 1);
    EXPECT_EQ(gpu_bytes(), 0u);
}

TEST_F(TextureRegistry, GpuInformationComesFromTheDevice) {
    EXPECT_EQ(sys::info::gpu_num(), 1);
    EXPECT_FALSE(sys::info::gpu_name(0).empty());
    EXPECT_EQ(sys::info::gpu_id(0), device->registryID());
    EXPECT_EQ(sys::info::gpu_default_id(), device->registryID());
    EXPECT_EQ(sys::info::gpu_handle(0), device.get());
    // An index past the only device gives an empty name, 0 and null instead of failing.
    EXPECT_TRUE(sys::info::gpu_name(1).empty());
    EXPECT_EQ(sys::info::gpu_id(1), 0u);
    EXPECT_EQ(sys::info::gpu_handle(1), nullptr);

    // The reference reaches the cached list itself, so an edit stays visible until a call with
    // true fills the list again.
    auto& renderer_info = sys::info::renderer(false);
    ASSERT_EQ(renderer_info.size(), 3u);
    EXPECT_EQ(renderer_info[0].first, "Vendor");
    EXPECT_EQ(renderer_info[1].first, "Adapter");
    EXPECT_EQ(renderer_info[2].first, "Device ID");
    renderer_info[1].second = "changed";
    EXPECT_EQ(sys::info::renderer(false)[1].second, "changed");  // filled once
    EXPECT_NE(sys::info::renderer(true)[1].second, "changed");   // refreshed

    const sys::texture t = registry->new_texture({.width = 16, .height = 16});
    // Starting at -1 makes an output that was left unwritten fail the checks below.
    double allocated = -1;
    double recommended = -1;
    sys::info::gpu_memory(&allocated, &recommended);
    EXPECT_GE(allocated, 2 * 16 * 16 * 4.0);
    EXPECT_GT(recommended, 0.0);
    registry->release(t);
}
