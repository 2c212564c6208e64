// Test support for the runtime: a started runtime (init, optionally init_deferred) on the Metal stand-in
// with a captured log, frame stepping as the shell does it, and temporary files.
#pragma once

#include <gtest/gtest.h>

#include <Metal/Metal.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/system.h"
#include "kwel/system/task_manager.h"
#include "tests/support/log_capture.h"

class Runtime : public testing::Test {
protected:
    void SetUp() override {
        m_log = std::make_unique<LogCapture>();
        m_device = MTL::CreateSystemDefaultDevice();
        m_queue = m_device->newCommandQueue();
        kwel::system::system_desc desc;
        desc.metal_device = m_device;
        desc.command_queue = m_queue;
        desc.main_thread = pthread_self();
        desc.enable_compute = true;
        configure(desc);
        ASSERT_TRUE(kwel::system::init(desc));
        if (deferred()) kwel::system::init_deferred();
    }
    void TearDown() override {
        kwel::system::release();
        m_queue->release();
        m_device->release();
        m_log.reset();
    }
    virtual bool deferred() const { return true; }
    virtual void configure(kwel::system::system_desc&) {}

    kwel::system::resource_system& registry() { return *kwel::system::resource_system::ptr; }

    // What the shell does around one display frame: the main-thread queue, then the delayed actions.
    void next_frame() {
        kwel::system::task_manager::ptr->process_main_thread_queue();
        ++kwel::system::render_system::ptr->frame;
        registry().process_delete_queue(kwel::system::render_system::ptr->frame);
    }

    // Drains the main-thread queue until the condition holds (false after 20 s).
    bool pump_until(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            kwel::system::task_manager::ptr->process_main_thread_queue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::unique_ptr<LogCapture> m_log;
    MTL::Device* m_device = nullptr;
    MTL::CommandQueue* m_queue = nullptr;
};

// A fresh folder for one test's files.
inline std::string test_folder() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const std::string dir = testing::TempDir() + "/kwel_system_" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}
