// Test fixture: a worker pool, render system, resource registry and texture pool on the fake back end.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "fake_backend.h"
#include "kwel/system/globals.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/task_manager.h"
#include "kwel/system/texture_pool.h"

// Builds the four systems as members, and SetUp publishes them through their global ptr fields
// once the workers have started. TearDown stops the workers, empties the pool and registry, clears
// the globals and then checks that no texture token is left.
class RuntimeFixture : public testing::Test {
protected:
    void SetUp() override {
        fake_backend::reset();
        kwel::system::g_main_globals.main_thread = pthread_self();
        tasks->start(worker_count());
        kwel::system::task_manager::ptr = tasks.get();
        kwel::system::render_system::ptr = renderer.get();
        kwel::system::resource_system::ptr = registry.get();
        kwel::system::texture_pool::ptr = pool.get();
    }
    void TearDown() override {
        // Workers stop first, so no task can use the pool or registry while they are being
        // emptied.
        tasks->stop();
        pool->release();
        registry->clear_delete_queue();
        registry->release_all_textures();
        kwel::system::texture_pool::ptr = nullptr;
        kwel::system::resource_system::ptr = nullptr;
        kwel::system::render_system::ptr = nullptr;
        kwel::system::task_manager::ptr = nullptr;
        kwel::system::g_main_globals.main_thread = pthread_t{};
        // Checked last, when pool and registry have let go of their textures; a token still live
        // here missed its release.
        EXPECT_EQ(fake_backend::live_textures(), 0) << "GPU textures leaked";
    }
    // A derived fixture overrides this to choose the count passed to start().
    virtual int worker_count() const { return 0; }

    // Advances the display frame and runs what the shell runs after presenting it.
    void next_frame() {
        // The frame number rises first, so going from frame 4 the queue is processed with 5.
        ++renderer->frame;
        registry->process_delete_queue(renderer->frame);
    }

    std::unique_ptr<kwel::system::task_manager> tasks = std::make_unique<kwel::system::task_manager>();
    std::unique_ptr<kwel::system::render_system> renderer = std::make_unique<kwel::system::render_system>();
    std::unique_ptr<kwel::system::resource_system> registry =
        std::make_unique<kwel::system::resource_system>();
    std::unique_ptr<kwel::system::texture_pool> pool = std::make_unique<kwel::system::texture_pool>();
};
