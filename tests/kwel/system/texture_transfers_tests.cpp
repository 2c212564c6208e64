// Tests of the texture upload and download threads: their names for the system, the 16 slots and their return
// three frames after completion, pooled reuse, release with pending requests, padded read-back rows, batching
// in push order, region checks at push and at encoding, and the stock GPU task bodies' buffer checks.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "kwel/system/gfx_async.h"
#include "kwel/system/gfx_processor.h"
#include "kwel/system/memory_pool.h"
#include "kwel/system/profiler.h"
#include "kwel/system/texture_pool.h"
#include "kwel/system/texture_transfers.h"
#include "runtime_test_support.h"

namespace {

using namespace kwel::system;
using tt = texture_transfers;

// Runs the upload and download threads against real textures and compares the bytes that come
// back. A request takes one of 16 slots, a transfer thread does the copy, the completion gets the
// result, and the slot returns only after further frames, which the tests advance by hand with
// next_frame(). Completions normally run off the test's thread, so tests wait on promises or
// atomics before reading what they wrote. HeldDownloads stops the download thread at its start to
// make queue contents predictable.
std::vector<uint8_t> pattern(int w, int h, uint8_t seed) {
    std::vector<uint8_t> p(size_t(w) * h * 4);
    // The byte wraps at 256: seed 3 gives 3, 10, 17 and so on. As 7 is odd, values repeat only
    // after 256 bytes, so a shifted row or a different seed shows up in the comparison.
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7 + seed);
    return p;
}

// The description only points into `pixels`, so the vector must outlive the transfer. Without
// pixels it describes just a shape, as used for the pool lookup.
texture_desc rgba8(int w, int h, const std::vector<uint8_t>* pixels = nullptr) {
    texture_desc d;
    d.width = w;
    d.height = h;
    d.pixel_format = texture::RGBA8Unorm;
    if (pixels) {
        d.data = pixels->data();
        d.data_size = pixels->size();
    }
    return d;
}

class Transfers : public Runtime {
protected:
    // Uploads and waits for the completion; the texture it produced.
    texture upload_and_wait(const std::vector<uint8_t>& pixels, int w, int h) {
        // Blocking on the future keeps the promise and the caller's pixels alive until the
        // completion has run. No frame advances meanwhile, so the upload's slot is still missing
        // when this returns.
        std::promise<texture> done;
        tt::texture_upload_desc u;
        u.desc = rgba8(w, h, &pixels);
        u.on_complete = [&](tt::texture_upload_result r) { done.set_value(r.texture); };
        EXPECT_TRUE(tt::upload(u));
        return done.get_future().get();
    }
    // Downloads on the GPU completion thread and waits for the pixels (copied out of the pool buffer).
    std::vector<uint8_t> download_and_wait(tt::texture_download_desc d) {
        // The completion owns the pool buffer and has to free it, hence the copy first. `d` must
        // keep on_main_thread off: get() blocks the calling thread, which could then never run a
        // main-thread completion.
        std::promise<std::vector<uint8_t>> done;
        d.on_complete = [&](tt::texture_download_result r) {
            const auto* p = static_cast<const uint8_t*>(r.pixels.ptr);
            std::vector<uint8_t> bytes(p, p + r.pixels.size);
            memory_pool::ptr->free(r.pixels);
            done.set_value(bytes);
        };
        EXPECT_TRUE(tt::download(d));
        return done.get_future().get();
    }
    // Creates the texture directly in the registry, without the upload thread, its slots or the
    // pool. One buffer means there is no second image that could be read by mistake.
    texture make(int w, int h, const std::vector<uint8_t>& pixels) {
        texture_desc d = rgba8(w, h, &pixels);
        d.double_buffered = false;
        return registry().new_texture(d);
    }
};

// Linux keeps 15 bytes of a thread's name: the transfer threads show distinct short names to the system
// (given by each thread as it starts).
TEST_F(Transfers, ThreadsCarryTheirShortNamesForTheSystem) {
    // A multiset keeps duplicates, so the final checks can demand exactly one thread per name. A
    // thread that ends before its file is opened merely adds an empty name.
    const auto names = [] {
        std::multiset<std::string> out;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            out.insert(name);
        }
        return out;
    };
    // The threads name themselves after they start, so the test polls, and the deadline turns a
    // missing name into a failure instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::multiset<std::string> seen = names();
    while ((seen.count("tex_uploader") == 0 || seen.count("tex_downloader") == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seen = names();
    }
    EXPECT_EQ(seen.count("tex_uploader"), 1u);
    EXPECT_EQ(seen.count("tex_downloader"), 1u);
}

TEST_F(Transfers, SeventeenthUploadIsRefusedUntilSlotsReturnThreeFramesLater) {
    const auto pixels = pattern(8, 4, 1);
    std::atomic<int> completed{0};
    std::vector<texture> made(16);
    for (int i = 0; i < 16; ++i) {
        tt::texture_upload_desc u;
        u.desc = rgba8(8, 4, &pixels);
        u.on_complete = [&, i](tt::texture_upload_result r) {
            // Each completion writes its own element before raising the counter, so once the
            // counter reads 16 all handles can be read without a lock.
            made[size_t(i)] = r.texture;
            ++completed;
        };
        ASSERT_TRUE(tt::upload(u)) << i;
    }
    while (completed < 16) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // All 16 uploads are finished, but no frame has passed, so their slots are still out and this
    // request is refused. Completion alone does not free a slot.
    EXPECT_FALSE(tt::upload({rgba8(8, 4, &pixels), nullptr, nullptr}));
    EXPECT_TRUE(tt::upload_queue_full());
    next_frame();
    next_frame();
    EXPECT_TRUE(tt::upload_queue_full()) << "two frames are not enough";
    next_frame();
    EXPECT_EQ(texture_uploader::ptr->free_ring.size(), 16u);
    EXPECT_FALSE(tt::upload_queue_full());
    for (texture t : made) registry().release(t);
}

TEST_F(Transfers, UploadedPixelsArriveAndPooledTexturesAreReused) {
    // Two seeds for the same shape: if the reused texture kept its old content, the second
    // download would return `first` and fail.
    const auto first = pattern(8, 4, 3), second = pattern(8, 4, 9);
    const texture a = upload_and_wait(first, 8, 4);
    const texture_data* slot = registry().get_texture_data(a);
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(slot->desc.pooled);
    EXPECT_FALSE(slot->desc.double_buffered) << "an uploaded texture is single-buffered";
    tt::texture_download_desc d;
    d.texture = a;
    EXPECT_EQ(download_and_wait(d), first);
    // Releasing a pooled texture parks it for reuse instead of destroying it, which is why the
    // next 8 x 4 upload returns the very same handle.
    registry().release(a);  // back into the reuse pool
    const texture b = upload_and_wait(second, 8, 4);
    EXPECT_EQ(b, a) << "the same shape takes the pooled texture";
    d.texture = b;
    EXPECT_EQ(download_and_wait(d), second);
    const texture c = upload_and_wait(pattern(6, 6, 1), 6, 6);
    EXPECT_NE(c, b);
    registry().release(c);
    // The key is built from a description without pixels and still finds the texture, so only its
    // properties count, not the data.
    EXPECT_TRUE(texture_pool::ptr->has_texture(texture_pool::get_texture_bits(rgba8(6, 6))))
        << "pooled, not freed";
    registry().release(b);
}

TEST_F(Transfers, UploadWithoutCompletionStillReturnsItsSlot) {
    const auto pixels = pattern(4, 4, 5);
    ASSERT_TRUE(tt::upload({rgba8(4, 4, &pixels), nullptr, nullptr}));
    // Nothing reports the completion, so frames go by until the slot is back.
    EXPECT_TRUE(pump_until([this] {
        // The slot's return waits for frames to pass, so the predicate itself advances one on each
        // poll; waiting alone would never end.
        next_frame();
        return texture_uploader::ptr->free_ring.size() == 16u;
    }));
    // The texture nobody received stays in the registry until the runtime's release.
}

TEST_F(Transfers, ReleaseWithPendingUploadsCallsNoCompletion) {
    const auto pixels = pattern(4, 4, 2);
    std::promise<void> entered;
    std::promise<void> leave;
    std::shared_future<void> may_leave = leave.get_future().share();
    std::atomic<int> later{0};
    // `first` is written before `entered` is set and read only later by the test, so the promise
    // orders the two accesses. The completion then stays inside the upload thread, and the three
    // uploads pushed next can only queue up.
    texture first;
    tt::texture_upload_desc blocker;
    blocker.desc = rgba8(4, 4, &pixels);
    blocker.on_complete = [&](tt::texture_upload_result r) {
        first = r.texture;
        entered.set_value();
        may_leave.wait();
    };
    ASSERT_TRUE(tt::upload(blocker));
    entered.get_future().wait();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(tt::upload({rgba8(4, 4, &pixels), [&](tt::texture_upload_result) { ++later; }, nullptr}));
    // The blocker leaves once the release has begun; left earlier, the thread would upload the rest.
    texture_uploader* const uploader = texture_uploader::ptr;
    // A separate thread has to open the gate, as this one is inside release_async_resources() at
    // that moment. After 20 seconds the gate opens anyway, so that a release which never stops the
    // uploader gives a failure and not a hang.
    std::thread opener([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (uploader->running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        leave.set_value();
    });
    release_async_resources();
    opener.join();
    // The queued uploads are dropped without a call. The blocker's texture was already handed
    // over, so the test still has to release it.
    EXPECT_EQ(later.load(), 0);
    EXPECT_EQ(texture_uploader::ptr, nullptr);
    release_async_resources();  // a second call does nothing
    registry().release(first);
}

TEST_F(Transfers, DownloadOfA30x10RegionUsesPaddedRowsAndHandsOutPackedRows) {
    const auto pixels = pattern(40, 12, 4);
    const texture t = make(40, 12, pixels);
    tt::texture_download_desc d;
    d.texture = t;
    d.x = 5;
    d.y = 1;
    d.width = 30;
    d.height = 10;
    // Read after the texture exists, so the difference is the read-back buffer alone: 30 pixels x
    // 4 = 120 bytes per row, padded to 128, times 10 rows = 1280.
    const uint64_t before = m_device->currentAllocatedSize();
    const auto got = download_and_wait(d);
    EXPECT_EQ(m_device->currentAllocatedSize() - before, 1280u) << "read-back rows padded to 128 bytes";
    ASSERT_EQ(got.size(), 1200u);
    for (int row = 0; row < 10; ++row)
        for (int b = 0; b < 120; ++b)
            ASSERT_EQ(got[size_t(row) * 120 + b], pixels[size_t(row + 1) * 160 + 20 + b]) << row << " " << b;
    // A width of 100 would not fit the 40-pixel texture, but it is ignored because the height is
    // 0.
    d.width = 100;
    d.height = 0;  // one of them 0: the whole texture
    d.x = d.y = 0;
    EXPECT_EQ(download_and_wait(d), pixels);
    registry().release(t);
}

TEST_F(Transfers, RegionsOutsideTheTextureAreRefusedAtPush) {
    const auto pixels = pattern(16, 8, 1);
    const texture t = make(16, 8, pixels);
    auto refused = [&](int x, int y, int w, int h, int mip) {
        tt::texture_download_desc d;
        d.texture = t;
        d.x = x, d.y = y, d.width = w, d.height = h, d.mip_level = mip;
        d.on_complete = [](tt::texture_download_result) { FAIL() << "refused requests never complete"; };
        return !tt::download(d);
    };
    // In the 16 x 8 texture this one ends at column 10 + 8 = 18, the next at row 1 + 8 = 9. The
    // third starts left of the edge, and the fourth asks for a level that does not exist.
    EXPECT_TRUE(refused(10, 0, 8, 8, 0));
    EXPECT_TRUE(refused(0, 1, 16, 8, 0));
    EXPECT_TRUE(refused(-1, 0, 4, 4, 0));
    EXPECT_TRUE(refused(0, 0, 0, 0, 1)) << "the only level is 0";
    tt::texture_download_desc null_texture;
    null_texture.on_complete = [](tt::texture_download_result) {};
    EXPECT_FALSE(tt::download(null_texture));
    // This value counts free slots, not waiting requests: 16 when idle, 0 when full. Refused
    // requests must not take one.
    EXPECT_EQ(tt::download_queue_size(), 16u);
    registry().release(t);
}

// The download thread waits at its start until the test lets it go, so that requests pile up.
class HeldDownloads : public Transfers {
protected:
    // The hook holds a shared_future, which can be copied along with the callable. It runs on the
    // download thread and blocks it before any request is handled.
    void configure(system_desc& desc) override {
        desc.on_downloader_thread_start = [f = m_go.get_future().share()] { f.wait(); };
    }
    // The thread must be let go before the base class tears the runtime down, or it would still be
    // waiting in its hook. This covers tests that stop early on a failed ASSERT.
    void TearDown() override {
        go();
        Transfers::TearDown();
    }
    void go() {
        // Setting a promise twice throws, and both the test and TearDown() call this, so the flag
        // lets only the first call through.
        if (!m_released) m_go.set_value();
        m_released = true;
    }
    std::promise<void> m_go;
    bool m_released = false;
};

TEST_F(HeldDownloads, WaitingRequestsShareOneCommandBufferAndCompleteInPushOrder) {
    const auto pixels = pattern(8, 8, 6);
    const texture t = make(8, 8, pixels);
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> done{0};
    for (int i = 0; i < 3; ++i) {
        tt::texture_download_desc d;
        d.texture = t;
        d.y = i;
        d.width = 8;
        d.height = 1;
        d.on_complete = [&, i](tt::texture_download_result r) {
            {
                // The lock guards `order` on the completion side. `done` rises last, so when the
                // test sees 3 the list is complete.
                std::lock_guard lock(m);
                order.push_back(i);
            }
            memory_pool::ptr->free(r.pixels);
            ++done;
        };
        ASSERT_TRUE(tt::download(d));
    }
    const auto count_downloader = [] {
        int n = 0;
        for (const auto& task : get_gpu_tasks()) n += task.name == "downloader";
        return n;
    };
    // Counted while the thread is still held, so the difference afterwards belongs to these three
    // requests alone: 1 means they were batched, 3 would mean one command buffer each.
    const int batches_before = count_downloader();
    go();
    ASSERT_TRUE(pump_until([&] { return done == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(count_downloader() - batches_before, 1) << "one command buffer for the three";
    registry().release(t);
}

TEST_F(HeldDownloads, SeventeenthDownloadIsRefused) {
    const auto pixels = pattern(4, 4, 6);
    const texture t = make(4, 4, pixels);
    std::atomic<int> done{0};
    tt::texture_download_desc d;
    d.texture = t;
    d.on_complete = [&](tt::texture_download_result r) {
        memory_pool::ptr->free(r.pixels);
        ++done;
    };
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(tt::download(d)) << i;
    EXPECT_FALSE(tt::download(d));
    EXPECT_EQ(tt::download_queue_size(), 0u);
    go();
    // All 16 completions refer to the local `done`, so the test may not return before they have
    // run.
    ASSERT_TRUE(pump_until([&] { return done == 16; }));
    registry().release(t);
}

TEST_F(HeldDownloads, TextureRecreatedSmallerMeanwhileIsSkippedAndItsSlotReturns) {
    const auto pixels = pattern(30, 10, 2), small = pattern(8, 4, 2);
    const texture t = make(30, 10, pixels);
    std::atomic<bool> called{false};
    tt::texture_download_desc d;
    d.texture = t;
    // The region ends at 10 + 20 = 30 by 10, exactly filling the texture, so the push accepts it.
    // The update keeps the handle valid but shrinks the texture to 8 x 4, and only the second
    // check, at encoding, can notice.
    d.x = 10;
    d.width = 20;
    d.height = 10;
    d.on_complete = [&](tt::texture_download_result) { called = true; };
    ASSERT_TRUE(tt::download(d));
    texture_desc smaller = rgba8(8, 4, &small);
    smaller.double_buffered = false;
    registry().update_texture(t, smaller);  // the texture is recreated at 8 x 4
    go();
    ASSERT_TRUE(
        pump_until([&] { return m_log->count_containing("no longer holds the requested region") == 1; }));
    // A skipped request gives its slot back with the usual delay, so several frames are needed.
    // The sleeps also give an unwanted completion time to show itself.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        next_frame();
    }
    EXPECT_FALSE(called.load());
    EXPECT_EQ(tt::download_queue_size(), 16u);
    registry().release(t);
}

TEST_F(HeldDownloads, MainThreadCompletionRunsBeforeItsSlotReturns) {
    const auto pixels = pattern(4, 4, 6);
    const texture t = make(4, 4, pixels);
    // A plain bool is enough, since the completion runs on the same thread that polls it.
    bool called = false;
    tt::texture_download_desc d;
    d.texture = t;
    d.on_main_thread = true;
    d.on_complete = [&](tt::texture_download_result r) {
        EXPECT_TRUE(is_main_thread());
        EXPECT_EQ(tt::download_queue_size(), 15u) << "the slot is not back yet";
        memory_pool::ptr->free(r.pixels);
        called = true;
    };
    ASSERT_TRUE(tt::download(d));
    go();
    ASSERT_TRUE(pump_until([&] { return called; }));
    // The slot comes back through the main-thread queue and then the delayed actions, some frames later.
    for (int i = 0; i < 2000 && tt::download_queue_size() != 16u; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        next_frame();
    }
    EXPECT_EQ(tt::download_queue_size(), 16u);
    registry().release(t);
}

TEST_F(Transfers, StatisticsCountRingsAndTables) {
    const auto pixels = pattern(4, 4, 1);
    const texture t = upload_and_wait(pixels, 4, 4);
    lut_desc identity;
    identity.size = 2;
    const lut l = registry().new_lut(identity);
    texture_transfer_stats stats;
    // No frame has run since the upload, so its slot is reliably still out and 15 are free.
    // Advancing frames before this call would change that number.
    statistics::get_texture_transfer_stats(stats);
    EXPECT_EQ(stats.free_downloads, 16u);
    EXPECT_EQ(stats.pending_downloads, 0u);
    EXPECT_EQ(stats.downloads_done, 0u);
    EXPECT_EQ(stats.free_uploads, 15u) << "the upload's slot is on its way back";
    EXPECT_EQ(stats.textures, registry().texture_table().in_use().size());
    EXPECT_GE(stats.textures, 5u) << "two placeholders, two render-system textures and the upload";
    EXPECT_EQ(stats.luts, 1u);
    EXPECT_EQ(stats.shaders, registry().shader_count());
    EXPECT_EQ(stats.compute_buffers + stats.compute_groups + stats.computes, 0u);
    registry().release(l);
    registry().release(t);
}

TEST_F(Transfers, StockTaskBodiesRefuseCopiesPastTheGpuBuffer) {
    const auto pixels = pattern(8, 4, 1);
    const texture t = make(8, 4, pixels);
    const gfx_buffer small = registry().new_gfx_buffer({16, 0});
    std::promise<bool> uploaded, downloaded;
    gfx_async::upload_task u;
    u.destination = t;
    u.staging = small;
    // `executed` reports that the task body ran, not that data was copied: the body refuses 8 x 4
    // x 4 = 128 bytes for a 16-byte buffer, logs it, and the completion still gets true.
    u.completion = [&](const gfx_async::context& c) { uploaded.set_value(c.executed); };
    ASSERT_TRUE(gfx_async::upload(u));
    gfx_async::download_task d;
    d.source = t;
    d.destination = small;
    d.completion = [&](const gfx_async::context& c) { downloaded.set_value(c.executed); };
    ASSERT_TRUE(gfx_async::download(d));
    // Waiting for both completions comes first, so the log lines are written before they are
    // counted and the promises outlive the tasks.
    EXPECT_TRUE(uploaded.get_future().get());
    EXPECT_TRUE(downloaded.get_future().get());
    EXPECT_EQ(m_log->count("error gfx_async upload: 128 bytes do not fit the 16-byte GPU buffer"), 1);
    EXPECT_EQ(m_log->count("error gfx_async download: 128 bytes do not fit the 16-byte GPU buffer"), 1);
    registry().release(small);
    registry().release(t);
}

}  // namespace
