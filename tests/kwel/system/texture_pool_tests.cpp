// Tests of the texture reuse pool: keys, accounting, LIFO reuse, ageing and the byte and count limits.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/runtime_fixture.h"

namespace sys = kwel::system;
using sys::texture_pool;

namespace {
// Gives textures back to the reuse pool and checks what it holds, counts and frees. Dropping the
// last reference to a texture described as pooled moves it into the pool, filed under a key made
// from its description, and a request with the same key takes it out again. The handle stays valid
// while the pool holds it. Ages are measured in frames, which the tests set directly on the
// renderer, and byte totals follow the description rather than the GPU storage.
sys::texture_desc pooled(int width, int height,
                         sys::texture::pixel_format format = sys::texture::RGBA8Unorm) {
    return {.width = width, .height = height, .pixel_format = format, .pooled = true};
}
}  // namespace

class TexturePool : public RuntimeFixture {
protected:
    // A pooled texture created, used once and given back at the current frame.
    sys::texture returned(const sys::texture_desc& desc) {
        const sys::texture t = registry->new_texture(desc);
        registry->release(t);
        return t;
    }
    // A registry slot with the description and no GPU objects.
    sys::texture described(const sys::texture_desc& desc) {
        sys::texture_data* slot = nullptr;
        return registry->take_texture_slot(desc, &slot);
    }
};

TEST(TexturePoolKey, KeysKeepFullSizesApart) {
    const struct {
        int width_a, height_a, width_b, height_b;
    } pairs[] = {{16384, 16, 0, 16}, {20000, 1080, 3616, 1080}, {1920, 16385, 1920, 1}, {32768, 32768, 0, 0}};
    for (const auto& p : pairs)
        EXPECT_NE(texture_pool::get_texture_bits(pooled(p.width_a, p.height_a)),
                  texture_pool::get_texture_bits(pooled(p.width_b, p.height_b)))
            << p.width_a << "x" << p.height_a;
    sys::texture_desc target = pooled(64, 64);
    // Usage as a render target belongs to the key, while the filter and the label below do not, so
    // textures that differ only in those can stand in for one another.
    target.render_target = true;
    EXPECT_NE(texture_pool::get_texture_bits(target), texture_pool::get_texture_bits(pooled(64, 64)));
    sys::texture_desc filtered = pooled(64, 64);
    filtered.min_filter = 0;
    filtered.label = "other";
    EXPECT_EQ(texture_pool::get_texture_bits(filtered), texture_pool::get_texture_bits(pooled(64, 64)));
    // A negative size has no real key and gets the reserved one.
    EXPECT_EQ(texture_pool::get_texture_bits(pooled(-1, 4)), texture_pool::unpoolable_key);
}

// These are the pool's own accounting figures. 1920 x 1080 is 2073600 pixels, times 8 bytes for
// RGBA16Float gives 16588800. RG8Unorm is counted at 4 bytes a pixel, so 10 x 10 gives 400.
TEST(TexturePoolKey, PoolByteRule) {
    EXPECT_EQ(texture_pool::calculate_texture_memory(pooled(1920, 1080, sys::texture::RGBA16Float)),
              16588800u);
    EXPECT_EQ(texture_pool::calculate_texture_memory(pooled(1920, 1080, sys::texture::BGRA8Unorm)), 8294400u);
    EXPECT_EQ(texture_pool::calculate_texture_memory(pooled(10, 10, sys::texture::RG8Unorm)), 400u);
    EXPECT_EQ(texture_pool::calculate_texture_memory(pooled(10, 10, sys::texture::R8Unorm)), 100u);
    EXPECT_EQ(texture_pool::calculate_texture_memory(pooled(10, 10, sys::texture::R16Float)), 200u);
    EXPECT_EQ(texture_pool::calculate_texture_memory(pooled(10, 10, sys::texture::RGBA32Float)), 1600u);
}

TEST_F(TexturePool, ReleasedTexturesComeBackLastInFirstOutWithOneReference) {
    const uint64_t key = texture_pool::get_texture_bits(pooled(32, 32));
    EXPECT_FALSE(pool->has_texture(key));
    const sys::texture a = returned(pooled(32, 32));
    const sys::texture b = returned(pooled(32, 32));
    EXPECT_TRUE(registry->texture_is_valid(a));
    EXPECT_EQ(pool->texture_count(), 2u);
    // Two textures of 32 x 32 at 4 bytes a pixel, 8192 bytes together.
    EXPECT_EQ(pool->total_bytes(), 2u * 32 * 32 * 4);
    EXPECT_TRUE(pool->has_texture(key));
    EXPECT_EQ(pool->get_texture(key), b);
    // The taker receives exactly one reference, so a single release sends the texture back.
    EXPECT_EQ(registry->get_texture_data(b)->ref_count.load(), 1);
    EXPECT_TRUE(registry->get_texture_data(b)->desc.pooled);
    EXPECT_EQ(pool->get_texture(key), a);
    EXPECT_TRUE(pool->get_texture(key).is_null());
    EXPECT_EQ(pool->texture_count(), 0u);
    EXPECT_EQ(pool->total_bytes(), 0u);
    registry->release(a);  // back into the pool
    EXPECT_EQ(pool->texture_count(), 1u);
    // Holding the same texture twice would later give it to two users, so repeated releases
    // through the registry or the pool leave the count at 1.
    registry->release(a);  // already held: nothing happens
    pool->release(a);
    EXPECT_EQ(pool->texture_count(), 1u);
    registry->release(b);
    EXPECT_EQ(pool->texture_count(), 2u);
}

TEST_F(TexturePool, AsynchronousRequestReusesOrCreates) {
    const sys::texture a = pool->get_texture_async(pooled(16, 16));
    EXPECT_TRUE(registry->get_texture_data(a)->desc.pooled);
    registry->release(a);
    // The first request found the pool empty and created the texture; this one must return the
    // same handle.
    EXPECT_EQ(pool->get_texture_async(pooled(16, 16)), a);
    registry->release(a);
}

TEST_F(TexturePool, StaleHandlesInABucketAreDroppedWithTheirShare) {
    const uint64_t key = texture_pool::get_texture_bits(pooled(8, 8));
    const sys::texture a = returned(pooled(8, 8));
    const sys::texture b = returned(pooled(8, 8));
    // Freed behind the pool's back.
    registry->get_texture_data(b)->desc.pooled = false;
    // With the pooled mark cleared, the registry frees b although the pool still lists it. As b
    // was returned last, the next request meets it first, has to discard it along with its bytes,
    // and goes on to a.
    registry->release(b);
    EXPECT_EQ(pool->get_texture(key), a);
    EXPECT_EQ(pool->texture_count(), 0u);
    EXPECT_EQ(pool->total_bytes(), 0u);
    registry->release(a);
}

TEST_F(TexturePool, IdleTexturesAreFreedAfterTheirAgeAtMostEightPerCall) {
    renderer->frame = 100;
    const sys::texture old = returned(pooled(4, 4));
    renderer->frame = 350;
    // Returned at frame 100, the texture is 250 frames old here and stays. At frame 351 it is 251
    // old and goes: the age must exceed the limit.
    pool->release_unused(250, 8);
    EXPECT_TRUE(registry->texture_is_valid(old));
    renderer->frame = 351;
    pool->release_unused(250, 8);
    EXPECT_FALSE(registry->texture_is_valid(old));
    EXPECT_FALSE(pool->has_texture(texture_pool::get_texture_bits(pooled(4, 4))));

    renderer->frame = 1000;
    std::vector<sys::texture> held;
    // Widths of 4, 5 and 6 spread the textures over three buckets, so the limit of eight has to
    // hold for the whole call and not per bucket.
    for (int i = 0; i < 20; ++i) held.push_back(registry->new_texture(pooled(4 + i % 3, 4)));
    for (const sys::texture t : held) registry->release(t);
    renderer->frame = 1251;
    pool->release_unused(250, 8);
    // 20 idle textures become 12, then 4. A limit of 0 in the last call means no limit, so it
    // frees the remaining four.
    EXPECT_EQ(pool->texture_count(), 12u);
    pool->release_unused(250, 8);
    EXPECT_EQ(pool->texture_count(), 4u);
    pool->release_unused(250, 0);
    EXPECT_EQ(pool->texture_count(), 0u);
    EXPECT_EQ(pool->total_bytes(), 0u);
    EXPECT_EQ(gpu_bytes(), 0u);
}

TEST_F(TexturePool, StaysWithinItsCountLimit) {
    std::vector<sys::texture> held;
    for (int i = 0; i < 1100; ++i) held.push_back(registry->new_texture(pooled(1 + i % 7, 1)));
    for (const sys::texture t : held) {
        registry->release(t);
        // Checked after each release, as the limit must hold all the time and not just at the end.
        ASSERT_LE(pool->texture_count(), texture_pool::max_textures);
    }
    // Ending exactly at the limit shows that the pool drops no more than it has to.
    EXPECT_EQ(pool->texture_count(), texture_pool::max_textures);
}

TEST_F(TexturePool, StaysWithinItsByteLimitLargestBucketsFirst) {
    // 64 MiB each (2048 x 2048 RGBA32 float): four fill the pool. The pool counts by description, so the
    // slots are taken without GPU storage to keep this quick.
    std::vector<sys::texture> big;
    for (int i = 0; i < 6; ++i) big.push_back(described(pooled(2048, 2048, sys::texture::RGBA32Float)));
    const sys::texture small = registry->new_texture(pooled(16, 16));
    registry->release(small);
    for (const sys::texture t : big) {
        registry->release(t);
        ASSERT_LE(pool->total_bytes(), texture_pool::max_bytes);
    }
    // Four big textures alone would reach the limit, but the small one already takes 16 x 16 x 4 =
    // 1024 bytes. So three big ones and the small one remain, and each further big one costs a big
    // one.
    EXPECT_EQ(pool->total_bytes(), texture_pool::max_bytes - 67108864u + 16u * 16 * 4);
    EXPECT_TRUE(registry->texture_is_valid(small));  // the small bucket was not needed
    // A texture larger than the whole pool is freed instead of held.
    const sys::texture huge = described(pooled(8192, 8192, sys::texture::RGBA32Float));
    // 8192 x 8192 at 16 bytes a pixel is 1 GiB, four times the pool's limit, so emptying the pool
    // would not make it fit.
    registry->release(huge);
    EXPECT_FALSE(registry->texture_is_valid(huge));
    EXPECT_LE(pool->total_bytes(), texture_pool::max_bytes);
}
