// Stress test: handles, the texture registry and pool, the delete queue and the queues from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/runtime_fixture.h"

namespace sys = kwel::system;

namespace {

constexpr int k_producers = 4;
constexpr int k_iterations = 1500;

class RuntimeStress : public RuntimeFixture {
protected:
    int worker_count() const override { return 3; }

    sys::texture_desc shape(std::mt19937& rng, bool pooled) {
        static constexpr int sizes[] = {8, 16, 32};
        return {.width = sizes[rng() % 3], .height = sizes[rng() % 3], .pooled = pooled};
    }

    // One user's life of a texture: take it, share it, give every reference back.
    void use_texture(std::mt19937& rng) {
        const bool pooled = rng() % 2 == 0;
        const sys::texture_desc desc = shape(rng, pooled);
        sys::texture t;
        if (pooled) t = pool->get_texture(sys::texture_pool::get_texture_bits(desc));
        if (t.is_null()) t = registry->new_texture(desc);
        ASSERT_FALSE(t.is_null());
        ASSERT_TRUE(registry->is_valid(t));
        ASSERT_EQ(registry->add_ref(t), 2);
        registry->release(t);
        if (rng() % 4 == 0) {
            registry->enqueue_release(t);  // freed by the main thread three frames later
            ++delayed;
        } else {
            registry->release(t);
            if (!pooled) remember_stale(t);
        }
    }

    void remember_stale(sys::texture t) {
        std::lock_guard lock(stale_mutex);
        stale.push_back(t);
    }

    std::vector<sys::texture> stale_snapshot() {
        std::lock_guard lock(stale_mutex);
        return stale;
    }

    std::mutex stale_mutex;
    std::vector<sys::texture> stale;
    std::atomic<int> delayed{0};
};

}  // namespace

TEST_F(RuntimeStress, ManyThreadsShareTheRegistryPoolAndQueues) {
    std::atomic<int> producers_done{0};
    std::atomic<int> worker_tasks_done{0};
    std::atomic<int> worker_tasks_queued{0};
    std::vector<std::vector<int>> main_runs(k_producers);  // touched on the main thread only
    std::vector<int> main_queued(k_producers, 0);

    std::vector<std::thread> producers;
    for (int p = 0; p < k_producers; ++p) {
        producers.emplace_back([&, p] {
            std::mt19937 rng(1234 + p);
            for (int i = 0; i < k_iterations; ++i) {
                use_texture(rng);
                // Main-thread work in order; a full queue is reported and retried, never lost.
                while (!tasks->enqueue_main_thread("seq", [&main_runs, p, i] { main_runs[p].push_back(i); }))
                    std::this_thread::yield();
                ++main_queued[p];
                if (i % 10 == 0 && tasks->enqueue("texture user", [&, seed = rng()] {
                        std::mt19937 worker_rng(seed);
                        use_texture(worker_rng);
                        ++worker_tasks_done;
                    }))
                    ++worker_tasks_queued;
            }
            ++producers_done;
        });
    }
    // Lookups of handles that were freed, while the producers run: never a crash, and at most the handle's
    // own slot. A slot reused until its 8-bit generation wraps makes an old handle live again at any
    // moment, and its item then belongs to its new owner: so the probe reads no item, and what the other
    // lookups give for stale handles is checked once all is quiet, below.
    std::thread prober([&] {
        while (producers_done < k_producers) {
            for (const sys::texture t : stale_snapshot()) {
                const sys::texture_data* data = registry->get_texture_data(t);
                EXPECT_TRUE(data == nullptr ||
                            data == &registry->texture_table().at(sys::handle_index(t.id)));
            }
            std::this_thread::yield();
        }
    });

    // The main thread plays the shell's frame loop.
    while (producers_done < k_producers || worker_tasks_done < worker_tasks_queued) {
        tasks->process_main_thread_queue_pre_frame();
        tasks->process_main_thread_queue();
        next_frame();
        pool->release_unused(250, 8);
        std::this_thread::yield();
    }
    for (auto& thread : producers) thread.join();
    prober.join();
    tasks->process_main_thread_queue();
    for (int i = 0; i < 3; ++i) next_frame();

    for (int p = 0; p < k_producers; ++p) {
        ASSERT_EQ(static_cast<int>(main_runs[p].size()), main_queued[p]);
        for (int i = 0; i < k_iterations; ++i) ASSERT_EQ(main_runs[p][i], i);
    }
    EXPECT_GT(delayed.load(), 0);
    EXPECT_EQ(registry->delete_queue_size(), 0u);
    EXPECT_LE(pool->texture_count(), sys::texture_pool::max_textures);
    // Only pooled textures are left, all held by the pool; giving them up empties the registry.
    pool->release();
    EXPECT_TRUE(registry->texture_table().in_use().empty());
    EXPECT_EQ(gpu_bytes(), 0u);

    // Once quiet, every operation rejects the stale handles that no newer texture reuses.
    for (const sys::texture t : stale) {
        EXPECT_FALSE(registry->texture_is_valid(t));
        EXPECT_EQ(registry->get_texture_data(t), nullptr);
        EXPECT_EQ(registry->get_texture_handle(t), nullptr);
        EXPECT_EQ(registry->max_mip_map_level(t), 0);
        registry->release(t);
        registry->update_texture(t, {.width = 4, .height = 4});
        EXPECT_EQ(registry->add_ref(t), 0);
    }
    EXPECT_EQ(gpu_bytes(), 0u);
}
