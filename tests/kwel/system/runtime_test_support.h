// Test support for the runtime: a started headless runtime (optionally without the deferred start) with a
// captured log, frame stepping as the shell does it, and temporary files.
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

#include "kwel/system/headless_runtime.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/task_manager.h"
#include "tests/support/log_capture.h"

class Runtime : public testing::Test {
protected:
    void SetUp() override {
        m_log = std::make_unique<LogCapture>();
        kwel::system::system_desc desc;
        desc.enable_compute = true;
        configure(desc);
        m_runtime = std::make_unique<kwel::system::headless_runtime>(desc, deferred());
        ASSERT_TRUE(m_runtime->ok());
        m_device = m_runtime->device();
        m_queue = m_runtime->queue();
    }
    void TearDown() override {
        m_runtime.reset();
        m_log.reset();
    }
    virtual bool deferred() const { return true; }
    virtual void configure(kwel::system::system_desc&) {}

    kwel::system::resource_system& registry() { return *kwel::system::resource_system::ptr; }

    // What the shell does around one display frame: the main-thread queue, then the delayed actions.
    void next_frame() { m_runtime->end_frame(); }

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
    std::unique_ptr<kwel::system::headless_runtime> m_runtime;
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
