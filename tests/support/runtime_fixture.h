// Test fixture: a worker pool, render system, resource registry and texture pool on the Metal back end.
#pragma once

#include <gtest/gtest.h>

#include <Metal/Metal.hpp>

#include <memory>

#include "kwel/system/backend.h"
#include "kwel/system/globals.h"
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/task_manager.h"
#include "kwel/system/texture_pool.h"
#include "tests/support/metal_test_support.h"

// Gives each test its own task manager, renderer, registry and texture pool on the system's
// default Metal device, and publishes them through the static ptr members that runtime code reads.
// SetUp starts the back end first and the workers next; TearDown stops the workers, empties the
// pool and registry, checks the GPU memory and only then clears the pointers and globals. Tests
// step through frames with next_frame.
class RuntimeFixture : public testing::Test {
protected:
    void SetUp() override {
        kwel::system::system_desc desc;
        desc.metal_device = device.get();
        desc.command_queue = queue.get();
        kwel::system::system_init_backend(desc);
        kwel::system::g_main_globals.main_thread = pthread_self();
        tasks->start(worker_count());
        kwel::system::task_manager::ptr = tasks.get();
        kwel::system::render_system::ptr = renderer.get();
        kwel::system::resource_system::ptr = registry.get();
        kwel::system::texture_pool::ptr = pool.get();
        // Taken last, so memory the set-up itself allocated is not counted by gpu_bytes.
        baseline = device->currentAllocatedSize();
    }
    void TearDown() override {
        // Workers stop before the pool and registry are emptied, because tasks may still use both.
        tasks->stop();
        pool->release();
        registry->clear_delete_queue();
        registry->release_all_textures();
        // The difference is unsigned: falling below the baseline wraps to a huge value and fails
        // here too.
        EXPECT_EQ(gpu_bytes(), 0u) << "GPU memory left after the runtime's release";
        kwel::system::texture_pool::ptr = nullptr;
        kwel::system::resource_system::ptr = nullptr;
        kwel::system::render_system::ptr = nullptr;
        kwel::system::task_manager::ptr = nullptr;
        kwel::system::g_main_globals.main_thread = pthread_t{};
        kwel::system::system_release_backend();
        kwel::system::get_globals()->device = nullptr;
        kwel::system::get_globals()->command_queue = nullptr;
    }
    // Called from SetUp, not a constructor, so a derived fixture's override takes effect.
    virtual int worker_count() const { return 0; }

    // GPU memory held by textures made since the fixture started.
    uint64_t gpu_bytes() const { return device->currentAllocatedSize() - baseline; }

    // Advances the display frame and runs what the shell runs after presenting it.
    void next_frame() {
        ++renderer->frame;
        registry->process_delete_queue(renderer->frame);
    }

    // Members are built in this order and destroyed in reverse: the queue needs the device, and
    // this scope outlasts everything below it.
    PoolScope autorelease;
    Ref<MTL::Device> device{MTL::CreateSystemDefaultDevice()};
    Ref<MTL::CommandQueue> queue{device->newCommandQueue()};
    uint64_t baseline = 0;
    std::unique_ptr<kwel::system::task_manager> tasks = std::make_unique<kwel::system::task_manager>();
    std::unique_ptr<kwel::system::render_system> renderer = std::make_unique<kwel::system::render_system>();
    std::unique_ptr<kwel::system::resource_system> registry =
        std::make_unique<kwel::system::resource_system>();
    std::unique_ptr<kwel::system::texture_pool> pool = std::make_unique<kwel::system::texture_pool>();
};
