// Test fixture: a fresh HOME and the test editor with TintaraTransmitter loaded, its entry called.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "host.h"

class TransmitterTest : public testing::Test {
protected:
    static std::string plugin_path() {
        return TINTARA_BINARY_DIR
            "/plugins/TintaraTransmitter.bundle/Contents/Linux-x86-64/TintaraTransmitter.so";
    }

    void SetUp() override {
        if (const char* home = std::getenv("HOME")) saved_home_ = home;
        home_ = std::filesystem::path(testing::TempDir()) /
                ("transmit_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        setenv("HOME", home_.c_str(), 1);
        std::string error;
        ASSERT_TRUE(host_.load(plugin_path(), error)) << error;
        ASSERT_EQ(host_.call_entry(), 0);
    }

    void TearDown() override {
        if (saved_home_)
            setenv("HOME", saved_home_->c_str(), 1);
        else
            unsetenv("HOME");
    }

    std::filesystem::path product_folder() const {
        return home_ / "Library" / "Application Support" / "Tintara";
    }

    // Writes "config.ini" with debug logging on, so the plug-in's debug lines reach "adbpp.log".
    void enable_debug_log() const {
        std::filesystem::create_directories(product_folder());
        std::ofstream(product_folder() / "config.ini") << "debug_log=true\n";
    }

    std::string log_text() const {
        std::stringstream text;
        text << std::ifstream(product_folder() / "adbpp.log").rdbuf();
        return text.str();
    }

    tmResult startup() { return table().Startup(&host_.std_parms(), &host_.plugin_info()); }
    tmResult shutdown() { return table().Shutdown(&host_.std_parms()); }
    tmResult create_instance() { return table().CreateInstance(&host_.std_parms(), &host_.instance()); }
    tmResult dispose_instance() {
        const tmResult result = table().DisposeInstance(&host_.std_parms(), &host_.instance());
        host_.note_instance_disposed();
        return result;
    }
    tmResult query_video(tmVideoMode& mode) {
        return table().QueryVideoMode(&host_.std_parms(), &host_.instance(), 0, &mode);
    }
    tmResult stop_clock() { return table().StopPlaybackClock(&host_.std_parms(), &host_.instance()); }

    // Startup, an instance and its video mode for a sequence of the given size and frame duration.
    void start_instance(int32_t width, int32_t height,
                        int64_t frame_duration = transmit_host::k_ticks_per_second / 25) {
        host_.set_sequence(width, height, frame_duration);
        ASSERT_EQ(startup(), 0);
        ASSERT_EQ(create_instance(), 0);
        tmVideoMode mode{};
        ASSERT_EQ(query_video(mode), 0);
    }

    tmCallbackTable& table() { return host_.table(); }

    transmit_host::host host_;
    std::filesystem::path home_;
    std::optional<std::string> saved_home_;
};
