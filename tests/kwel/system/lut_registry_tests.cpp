// Tests of the GPU look-up tables: identities and files, at once and on a worker, their textures (sizes,
// half floats), failures, release while a load runs, and the identity laid out as an image.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "kwel/system/lut_cache.h"
#include "kwel/system/resource_system.h"
#include "runtime_test_support.h"

namespace {

using namespace kwel::system;
namespace fs = std::filesystem;

// A size-n 3-D .cube whose entry (r, g, b) is (r, g, b) / (n - 1) squared, red fastest.
std::string squared_cube(int n) {
    std::string text = "TITLE \"squared\"\nLUT_3D_SIZE " + std::to_string(n) + "\n";
    char line[96];
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                // Maps index i to 0..1 and squares it, for example 16 of 33 points gives (16 /
                // 32)^2 = 0.25. It divides by n - 1, so n must be at least 2.
                auto sq = [n](int i) { return std::pow(double(i) / (n - 1), 2.0); };
                std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", sq(r), sq(g), sq(b));
                text += line;
            }
    return text;
}

// Fixture that writes .cube files into a test folder and remembers the cache name of each one,
// because a load with caching on may leave a file outside that folder.
class Luts : public Runtime {
protected:
    void SetUp() override {
        Runtime::SetUp();
        dir = test_folder();
    }
    void TearDown() override {
        // Removing a file that is not there just returns false, so names whose cache was never
        // written, or that were listed twice, do no harm.
        for (const std::string& c : caches) fs::remove(c);
        Runtime::TearDown();
    }
    std::string cube(const std::string& name, const std::string& text) {
        const std::string path = write_text(dir + "/" + name, text);
        caches.push_back(get_lut_cache_filename(path.c_str()));
        return path;
    }
    // Looks the entry up by the index part of the handle and leaves the generation unchecked. This
    // lets a test inspect the raw state and data of a LUT that never became ready.
    lut_data& slot(lut handle) { return registry().lut_table().at(handle_index(handle.id)); }

    std::string dir;
    std::vector<std::string> caches;
};

TEST_F(Luts, IdentityOfTwoPointsIsReadyAtOnce) {
    lut_desc d;
    d.size = 2;
    const lut handle = registry().new_lut(d);
    EXPECT_EQ(handle.id, make_resource_id(2, 0)) << "the first handle: generation 2 over index 0";
    ASSERT_TRUE(registry().lut_ready(handle));
    // Eight RGBA entries with red changing fastest and alpha fixed at 1, so entry 1 is (1, 0, 0,
    // 1) and entry 2 is (0, 1, 0, 1).
    const std::vector<float> expected = {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1,
                                         0, 0, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(std::vector<float>(slot(handle).data, slot(handle).data + 32), expected);
    EXPECT_TRUE(registry().get_lut_texture(handle).is_null()) << "no texture was asked for";
    // After the release the old handle must be answered with "not ready", a null texture and no
    // description, not with the data of a reused slot.
    registry().release(handle);
    EXPECT_FALSE(registry().lut_ready(handle));
    EXPECT_TRUE(registry().get_lut_texture(handle).is_null());
    EXPECT_EQ(registry().get_lut_desc(handle), nullptr);
}

TEST_F(Luts, IdentityNeedsTwoPointsPerAxis) {
    // The values just outside the accepted range of 2..256, and zero.
    for (uint64_t size : {0u, 1u, 257u}) {
        lut_desc d;
        d.size = size;
        const lut handle = registry().new_lut(d);
        // A refused size still yields a handle with a slot in the failed state, so the caller has
        // to release it like any other.
        EXPECT_EQ(slot(handle).state, lut_data::failed) << size;
        EXPECT_EQ(slot(handle).data, nullptr);
        registry().release(handle);
    }
    EXPECT_EQ(m_log->count_containing("identity size 1 outside 2..256"), 1);
}

TEST_F(Luts, FileLoadsAtOnceWithItsTexture) {
    lut_desc d;
    d.path = cube("squared.cube", squared_cube(33));
    d.create_texture = true;
    // With caching off the values below come from parsing the text and not from a cache file.
    d.use_cache = false;
    const lut handle = registry().new_lut(d);
    ASSERT_TRUE(registry().lut_ready(handle)) << "the texture job runs at once on the main thread";
    const texture t = registry().get_lut_texture(handle);
    const texture_data* td = registry().get_texture_data(t);
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(td->desc.type, 1);
    EXPECT_EQ(td->desc.width, 33);
    EXPECT_EQ(td->desc.height, 33);
    EXPECT_EQ(td->desc.depth, 33);
    EXPECT_EQ(td->desc.pixel_format, texture::RGBA32Float);
    EXPECT_EQ(td->desc.min_filter, 0);
    // 33 * 33 * 33 = 35,937 entries of 4 floats, 16 bytes each: 574,992 bytes.
    EXPECT_EQ(lut_texture_desc(slot(handle)).data_size, 574992u);
    const float* data = slot(handle).data;
    // Index of the last entry's red value; adding 3 reaches its alpha, which the file does not
    // contain and the loader sets to 1.
    const std::size_t last = (33 * 33 * 33 - 1) * 4;
    EXPECT_FLOAT_EQ(data[4 * 16 + 0], 0.25f);  // red index 16 of 32
    EXPECT_EQ(data[last + 3], 1.0f);
    // This makes a second texture beside the LUT's own one. It belongs to the caller, who releases
    // it separately.
    const texture copy = registry().new_lut_texture(handle);
    EXPECT_FALSE(copy.is_null());
    EXPECT_NE(copy, t);
    registry().release(copy);
    registry().release(handle);
}

TEST_F(Luts, HalfFloatTextureHoldsHalves) {
    lut_desc d;
    d.size = 33;
    d.half_float = true;
    const lut handle = registry().new_lut(d);
    ASSERT_TRUE(registry().lut_ready(handle));
    // Half the size of the float version: 35,937 entries of 4 halves, 8 bytes each, are 287,496
    // bytes.
    EXPECT_EQ(lut_texture_desc(slot(handle)).data_size, 287496u);
    // The description did not ask for a texture, so it is made here from the finished LUT and
    // released by the test.
    const texture t = registry().new_lut_texture(handle);
    MTL::Texture* native = registry().get_texture_handle(t);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->pixelFormat(), MTL::PixelFormatRGBA16Float);
    // Entry (32, 16, 0): red 1.0, green 0.5, blue 0, alpha 1 as IEEE halves.
    uint16_t texel[4] = {};
    // Reads a single texel. The row stride is that of the full table, 33 texels of 8 bytes. With
    // 33 points the index 16 falls on exactly 16 / 32 = 0.5, which a half represents without
    // rounding.
    native->getBytes(texel, 33 * 8, MTL::Region(32, 16, 0, 1, 1, 1), 0);
    EXPECT_EQ(texel[0], 0x3C00);
    EXPECT_EQ(texel[1], 0x3800);
    EXPECT_EQ(texel[2], 0x0000);
    EXPECT_EQ(texel[3], 0x3C00);
    registry().release(t);
    registry().release(handle);
}

TEST_F(Luts, FailuresEndInTheFailedState) {
    const std::string one_d = cube("ramp.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
    struct row {
        std::string path;
        lut_type type;
        const char* warning;
    };
    // The first file parses but holds the other kind of table. The rest fail while loading: no
    // file, one entry where 2 * 2 * 2 = 8 are promised, and a size whose cube would be 10^15
    // entries. The warning says 3D even for the row that asks for a 1-D table.
    const row rows[] = {
        {one_d, lut_desc::lut_3d, "resource_system::new_lut: wrong lut type: "},
        {dir + "/missing.cube", lut_desc::lut_1d, "resource_system::new_lut: could not load 3D LUT: "},
        {cube("bad.cube", "LUT_3D_SIZE 2\n0 0 0\n"), lut_desc::lut_3d,
         "resource_system::new_lut: could not load 3D LUT: "},
        {cube("huge.cube", "LUT_3D_SIZE 100000\n"), lut_desc::none,
         "resource_system::new_lut: could not load 3D LUT: "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        lut_desc d;
        d.path = r.path;
        d.type = r.type;
        d.use_cache = false;
        const lut handle = registry().new_lut(d);
        EXPECT_EQ(slot(handle).state, lut_data::failed);
        EXPECT_EQ(slot(handle).data, nullptr);
        // The path ends the message and differs in each row, so a count of 1 also shows that the
        // failure is reported once and not repeated.
        EXPECT_EQ(m_log->count("warning " + std::string(r.warning) + r.path), 1);
        registry().release(handle);
    }
    lut_desc d;
    d.path = one_d;
    // With no type given, the file decides: the same ramp that was refused as a 3-D table now
    // loads, and the description is updated to the 1-D type. Its two points become a texture of 2
    // by 1.
    d.type = lut_desc::none;
    d.create_texture = true;
    const lut handle = registry().new_lut(d);
    ASSERT_TRUE(registry().lut_ready(handle));
    EXPECT_EQ(registry().get_lut_desc(handle)->type, lut_desc::lut_1d);
    const texture_data* td = registry().get_texture_data(registry().get_lut_texture(handle));
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(td->desc.width, 2);
    EXPECT_EQ(td->desc.height, 1);
    registry().release(handle);
}

// A slow callback shows the order: the LUT turns ready only after on_loaded has returned, so a caller that
// waits for ready may release it and what the callback uses.
TEST_F(Luts, AsynchronousLoadHandsTheHandleToOnLoaded) {
    for (const bool texture : {true, false}) {
        SCOPED_TRACE(texture ? "with a texture" : "without a texture");
        // Atomic because the callback writes these values while the test's thread may be polling.
        std::atomic<uint32_t> loaded{0};
        std::atomic<int32_t> state_seen{-1};
        lut_desc d;
        d.path = cube("async.cube", squared_cube(9));
        d.async = true;
        d.create_texture = texture;
        lut handle;
        // The callback uses the handle it is given and not the outer variable, since the load may
        // finish before new_lut has returned and assigned it.
        d.on_loaded = [&](lut h) {
            state_seen = slot(h).state.load();
            // Holds the callback open before the id is stored. If the LUT turned ready too early,
            // the check after the wait would still find 0 in loaded.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            loaded = h.id;
        };
        handle = registry().new_lut(d);
        ASSERT_TRUE(pump_until([&] { return registry().lut_ready(handle); }));
        EXPECT_EQ(loaded.load(), handle.id) << "ready before on_loaded returned";
        // With a texture the data is already marked as loaded and the texture job follows the
        // callback. Without one the state is still loading, and ready is the next step after the
        // callback.
        EXPECT_EQ(state_seen.load(), texture ? lut_data::loaded : lut_data::loading)
            << "on_loaded runs before the texture job";
        EXPECT_EQ(registry().get_lut_texture(handle).is_null(), !texture);
        registry().release(handle);
    }
}

TEST_F(Luts, ReleasedWhileItsLoadRunsIsFreedWhenTheLoadEnds) {
    // Every worker waits, so that the load stays queued while the LUT is released.
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::atomic<unsigned> unblocked{0};
    // The test counts on the task manager having no more workers than hardware threads; a free
    // worker could start the load before the release below.
    const unsigned workers = std::thread::hardware_concurrency();
    for (unsigned i = 0; i < workers; ++i) {
        task_manager::ptr->enqueue("block", [&] {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return go; });
            // Unlocks before counting, because once the count is complete the test may return and
            // destroy the mutex.
            lock.unlock();
            ++unblocked;  // the last touch of this frame's locals
        });
    }
    std::atomic<bool> called{false};
    lut_desc d;
    d.path = cube("released.cube", squared_cube(17));
    d.async = true;
    d.on_loaded = [&](lut) { called = true; };
    const lut handle = registry().new_lut(d);
    EXPECT_EQ(slot(handle).state, lut_data::loading);
    // The load still refers to the slot, so the release can only mark it. The handle has to stay
    // valid until the load ends.
    registry().release(handle);
    EXPECT_TRUE(registry().lut_table().is_valid(handle.id)) << "still held by its load";
    {
        // The flag changes under the mutex, so a worker cannot test it, miss the notification and
        // then sleep for good.
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    // The load's end frees the LUT after its callback returned: the freeing itself is waited for.
    ASSERT_TRUE(pump_until([&] {
        // Waits for all three: the callback ran, every blocking task is done with this function's
        // locals, and the slot is free. Returning earlier would leave tasks with dangling
        // references.
        return called.load() && unblocked == workers && !registry().lut_table().is_valid(handle.id);
    })) << "the released LUT was not freed when its load ended";
    EXPECT_TRUE(registry().lut_table().in_use().empty());
}

TEST_F(Luts, ReleaseAllFreesDataAndTexturesOnly) {
    lut_desc d;
    d.size = 4;
    d.create_texture = true;
    const lut a = registry().new_lut(d);
    const texture t = registry().get_lut_texture(a);
    // This gives up the data and the texture but keeps the slot, so the handle stays valid and
    // still needs its own release.
    registry().release_all_lut();
    EXPECT_EQ(slot(a).data, nullptr);
    EXPECT_FALSE(registry().texture_is_valid(t));
    EXPECT_TRUE(registry().lut_table().is_valid(a.id));
    EXPECT_EQ(m_log->count("debug Released 1 luts"), 1);
    registry().release(a);
    // With no LUT left to free, the second call must write no line at all.
    registry().release_all_lut();
    EXPECT_EQ(m_log->count_containing("Released 0 luts"), 0);
}

TEST_F(Luts, IdentityImageShapes) {
    // From 4 points up, width times height equals the number of entries: 33 gives 297 * 121 =
    // 35,937 and 65 gives 845 * 325 = 274,625. Two points have 8 entries but still get an image of
    // 8 by 8.
    const std::pair<int, std::pair<int, int>> shapes[] = {
        {2, {8, 8}},      {4, {8, 8}},      {16, {64, 64}},   {17, {289, 17}},
        {32, {256, 128}}, {33, {297, 121}}, {64, {512, 512}}, {65, {845, 325}}};
    std::vector<float> image;
    for (const auto& [size, shape] : shapes) {
        int w = 0, h = 0;
        ASSERT_TRUE(registry().generate_lut_data(size, image, 4, w, h)) << size;
        EXPECT_EQ(w, shape.first) << size;
        EXPECT_EQ(h, shape.second) << size;
    }
    std::vector<float> small;
    int w = 0, h = 0;
    ASSERT_TRUE(registry().generate_lut_data(4, small, 3, w, h));
    ASSERT_EQ(small.size(), 64u * 3);
    // Floats 3 to 5 are the second entry of the three-channel layout, one step along red: 1 / (4 -
    // 1).
    EXPECT_EQ(std::vector<float>(small.begin() + 3, small.begin() + 6), (std::vector<float>{1 / 3.0f, 0, 0}));
    // The blue value of the last of the 64 entries.
    EXPECT_EQ(small[63 * 3 + 2], 1.0f);
}

}  // namespace
