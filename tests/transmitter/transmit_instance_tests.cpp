// Instance creation and the audio and video mode queries through the test editor.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "plugin_fixture.h"

namespace {

using InstanceTest = TransmitterTest;

struct video_case {
    int32_t width, height, out_width, out_height;
};

TEST_F(InstanceTest, VideoModeAnnouncesTheNegotiatedSizeAsBgra) {
    // No key sets the 10-bit, YCbCr or HDR output: keys of those names leave the shipped 'bgra'.
    std::filesystem::create_directories(product_folder());
    std::ofstream(product_folder() / "config.ini") << "use_10_bit=true\nuse_ycbcr=true\nuse_hdr=true\n";
    ASSERT_EQ(startup(), 0);
    ASSERT_EQ(create_instance(), 0);
    const video_case cases[] = {
        {3840, 2160, 1920, 1080}, {4096, 2160, 1920, 1012}, {1920, 1080, 1920, 1080},
        {1080, 1920, 1080, 1920}, {2160, 3840, 1080, 1920}, {2000, 2000, 1920, 1920},
        {50, 50, 64, 64},         {8000, 100, 1920, 64},
    };
    for (const auto& c : cases) {
        host_.set_sequence(c.width, c.height, transmit_host::k_ticks_per_second / 50);
        tmVideoMode mode;
        std::memset(&mode, 0xCD, sizeof(mode));
        ASSERT_EQ(query_video(mode), 0);
        EXPECT_EQ(mode.outWidth, c.out_width) << c.width << "x" << c.height;
        EXPECT_EQ(mode.outHeight, c.out_height) << c.width << "x" << c.height;
        for (uint8_t byte : mode.outPixelAspect) EXPECT_EQ(byte, 0);
        EXPECT_EQ(mode.outFieldType, 4);
        EXPECT_EQ(mode.outPixelFormat, make_four_cc("bgra"));
        EXPECT_EQ(int64_t{mode.outFrameDuration}, transmit_host::k_ticks_per_second / 50);
        EXPECT_EQ(mode.reserved_24[0], 0xCD);  // members the query does not own stay as they were
    }
    EXPECT_EQ(dispose_instance(), 0);
    EXPECT_EQ(static_cast<void*>(host_.instance().ioPrivateInstanceData), nullptr);
    EXPECT_EQ(shutdown(), 0);
}

TEST_F(InstanceTest, VideoModeFallsBackToTheInstanceSizeAndRefusesEmptyFrames) {
    enable_debug_log();
    ASSERT_EQ(startup(), 0);
    ASSERT_EQ(create_instance(), 0);
    host_.set_fault("frame-rect", transmit_host::fault_kind::code);
    host_.instance().inVideoWidth = 3840;
    host_.instance().inVideoHeight = 2160;
    tmVideoMode mode{};
    ASSERT_EQ(query_video(mode), 0);
    EXPECT_EQ(mode.outWidth, 1920);
    EXPECT_EQ(mode.outHeight, 1080);

    host_.instance().inVideoWidth = 0;
    tmVideoMode unchanged;
    std::memset(&unchanged, 0x11, sizeof(unchanged));
    tmVideoMode refused = unchanged;
    EXPECT_EQ(query_video(refused), -1);
    EXPECT_EQ(std::memcmp(&refused, &unchanged, sizeof(refused)), 0);
    EXPECT_EQ(dispose_instance(), 0);
    EXPECT_EQ(shutdown(), 0);
    const std::string log = log_text();
    EXPECT_NE(log.find("Invalid frame dimensions: 0x2160"), std::string::npos) << log;
    EXPECT_NE(log.find("Video mode configured: 1920x1080 (original: 3840x2160), portrait: false"),
              std::string::npos);
}

TEST_F(InstanceTest, AudioModeAsksFor48kHzStereoOneFrameLong) {
    ASSERT_EQ(startup(), 0);
    ASSERT_EQ(create_instance(), 0);
    tmAudioMode mode;
    std::memset(&mode, 0xCD, sizeof(mode));
    ASSERT_EQ(table().QueryAudioMode(&host_.std_parms(), &host_.instance(), 0, &mode), 0);
    EXPECT_EQ(mode.outAudioSampleRate, 48000.0f);
    EXPECT_EQ(mode.outSampleRate, 48000);
    EXPECT_EQ(mode.outChannelCount, 2);
    EXPECT_EQ(mode.outSampleTypeA, 100);
    EXPECT_EQ(mode.outSampleTypeB, 101);
    EXPECT_EQ(int64_t{mode.outAudioFrameDuration}, int64_t{host_.instance().inVideoFrameRate});
    for (uint8_t byte : mode.reserved_20) EXPECT_EQ(byte, 0xCD);
    EXPECT_EQ(dispose_instance(), 0);
    EXPECT_EQ(shutdown(), 0);
}

TEST_F(InstanceTest, ActivationAnswersZeroAndBadSampleRatesFallBack) {
    enable_debug_log();
    ASSERT_EQ(startup(), 0);
    host_.set_audio(2, 0.0f);
    ASSERT_EQ(create_instance(), 0);
    EXPECT_EQ(table().ActivateDeactivate(&host_.std_parms(), &host_.instance(), PrActivationEvent_Unspecified,
                                         1, 0),
              0);
    EXPECT_EQ(table().ActivateDeactivate(&host_.std_parms(), &host_.instance(), PrActivationEvent_Unspecified,
                                         0, 0),
              0);
    EXPECT_EQ(dispose_instance(), 0);
    EXPECT_EQ(shutdown(), 0);
    const std::string log = log_text();
    EXPECT_NE(log.find("Invalid audio buffer size: 0"), std::string::npos) << log;
    EXPECT_NE(log.find("with audio active."), std::string::npos);
    EXPECT_NE(log.find("to deactivate."), std::string::npos);
}

TEST_F(InstanceTest, InstanceCallbacksWithoutAnInstanceFail) {
    ASSERT_EQ(startup(), 0);
    tmVideoMode mode{};
    EXPECT_EQ(query_video(mode), -1);
    EXPECT_EQ(stop_clock(), -1);
    EXPECT_EQ(shutdown(), 0);
}

}  // namespace
