// A started Metal back end for tests: device, queue, globals, render and resource systems, captured log.
#pragma once

#include <gtest/gtest.h>

#include <Metal/Metal.hpp>
#include <MetalCPU/testing.hpp>

#include <memory>

#include "kwel/core/logger.h"
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/task_manager.h"
#include "tests/support/console_log_capture.h"
#include "tests/support/metal_test_support.h"

// Brings up the Metal back end on a real device and queue, with the log captured in memory, and
// publishes the render, resource and task systems through their global pointers. TearDown takes
// these down while the device still exists, then clears the globals. Tests can read texture
// contents back with download().
class MetalBackend : public testing::Test {
protected:
    void SetUp() override {
        kwel::core::shutdown_logger();
        m_log = std::make_unique<ConsoleLogCapture>();
        kwel::core::start_logger(testing::TempDir() + "/metal_backend.log", kwel::core::LogLevel::Debug);
        // Put back after start_logger, so that lines keep the level and message form.
        m_log->restore_pattern();
        m_device = Ref(MTL::CreateSystemDefaultDevice());
        m_queue = Ref(m_device->newCommandQueue());
        kwel::system::system_desc desc;
        desc.metal_device = m_device.get();
        desc.command_queue = m_queue.get();
        kwel::system::system_init_backend(desc);
        m_resources = std::make_unique<kwel::system::resource_system>();
        m_render = std::make_unique<kwel::system::render_system>();
        kwel::system::resource_system::ptr = m_resources.get();
        kwel::system::render_system::ptr = m_render.get();
        m_tasks.start(1);
        kwel::system::task_manager::ptr = &m_tasks;
    }

    void TearDown() override {
        m_resources->release_all_textures();  // as the runtime's release does
        // The global pointer goes before the workers stop, so new work cannot find a task manager
        // that is shutting down.
        kwel::system::task_manager::ptr = nullptr;
        m_tasks.stop();
        kwel::system::render_system::ptr = nullptr;
        kwel::system::resource_system::ptr = nullptr;
        kwel::system::system_release_backend();
        // The device and queue belong to this fixture's Refs, so the globals must not keep
        // pointers to them after the test.
        kwel::system::get_globals()->device = nullptr;
        kwel::system::get_globals()->command_queue = nullptr;
        kwel::core::shutdown_logger();
        m_log.reset();
    }

    // Copies level 0 of a texture into a new shared buffer on the GPU and returns the bytes.
    std::vector<uint8_t> download(MTL::Texture* texture, size_t bytes_per_pixel) {
        // Command buffer and encoder are autoreleased, so this scope frees them on return.
        PoolScope pool;
        // Rows are packed without padding: a 4x2 texture with 4 bytes per pixel has rows of 16
        // bytes and a size of 32. bytes_per_pixel must match the texture's format.
        const size_t row = texture->width() * bytes_per_pixel,
                     size = row * texture->height() * texture->depth();
        Ref buffer(m_device->newBuffer(size, MTL::ResourceStorageModeShared));
        MTL::CommandBuffer* cb = m_queue->commandBuffer();
        MTL::BlitCommandEncoder* blit = cb->blitCommandEncoder();
        blit->copyFromTexture(texture, 0, 0, MTL::Origin(0, 0, 0),
                              MTL::Size(texture->width(), texture->height(), texture->depth()), buffer.get(),
                              0, row, row * texture->height());
        blit->endEncoding();
        cb->commit();
        // The buffer contents are only valid once the GPU has finished the copy.
        cb->waitUntilCompleted();
        const auto* bytes = static_cast<const uint8_t*>(buffer->contents());
        return std::vector<uint8_t>(bytes, bytes + size);
    }

    // Declared first and so destroyed last, after the device, the queue and the systems below.
    PoolScope m_pool;
    std::unique_ptr<ConsoleLogCapture> m_log;
    Ref<MTL::Device> m_device;
    Ref<MTL::CommandQueue> m_queue;
    std::unique_ptr<kwel::system::resource_system> m_resources;
    std::unique_ptr<kwel::system::render_system> m_render;
    kwel::system::task_manager m_tasks;
};
