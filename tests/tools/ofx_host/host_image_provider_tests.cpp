// Test host: padded frames, raw picture files, and the OpenCL and Metal image providers' device round trip.
#include <gtest/gtest.h>

#include <Metal/Metal.hpp>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "platform/ofx/api/ofx_gpu_render.h"
#include "tools/ofx_host/gpu_image_providers.h"
#include "tools/ofx_host/render_job.h"

namespace {

using ofx_host::host_frame;

// Builds the 5 by 3 RGB frame that the tests share, each byte holding its position in the unpadded
// picture: the last, at x 4, y 2, channel 2, is 30 + 12 + 2 = 44. A lost, shifted or padding byte
// therefore shows up when frames are compared after a trip through a file or a device buffer.
host_frame numbered_frame(int padding) {
    host_frame frame = host_frame::make({0, 0, 5, 3}, kOfxBitDepthByte, kOfxImageComponentRGB, padding);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) frame.pixel(x, y)[c] = static_cast<unsigned char>(y * 15 + x * 3 + c);
    return frame;
}

TEST(HostFrame, PaddedRowsKeepTheirMarker) {
    const host_frame frame = numbered_frame(7);
    // Five pixels of three bytes make 15, the padding of 7 makes 22, and three rows make 66.
    EXPECT_EQ(frame.packed_row_bytes(), 15);
    EXPECT_EQ(frame.row_bytes, 22);
    ASSERT_EQ(frame.pixels.size(), 66u);
    // Bytes 15 to 21 of each row are padding and must still hold the marker after the pixels were
    // written.
    for (int y = 0; y < 3; ++y)
        for (int i = 15; i < 22; ++i) EXPECT_EQ(frame.pixels[y * 22 + i], 0xA5);
}

TEST(RawFiles, RoundTripDropsThePadding) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("raw_files_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "frame.raw").string();
    std::string error;
    ASSERT_TRUE(ofx_host::write_raw(file, numbered_frame(7), error)) << error;
    // Three rows of 15 bytes: the 21 padding bytes are not written.
    EXPECT_EQ(std::filesystem::file_size(file), 45u);
    host_frame packed = host_frame::make({0, 0, 5, 3}, kOfxBitDepthByte, kOfxImageComponentRGB);
    ASSERT_TRUE(ofx_host::read_raw(file, packed, error)) << error;
    // Without padding the numbered frame is simply 0 to 44 in order.
    std::vector<unsigned char> expected(45);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(packed.pixels, expected);
    // Six pixels a row need 6 * 3 * 3 = 54 bytes, more than the 45 in the file, so the read must
    // be refused with the needed size in the message.
    host_frame bigger = host_frame::make({0, 0, 6, 3}, kOfxBitDepthByte, kOfxImageComponentRGB);
    EXPECT_FALSE(ofx_host::read_raw(file, bigger, error));
    EXPECT_NE(error.find("the picture needs 54"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

TEST(OpenCLImages, DeviceContentsComeBackOnDetach) {
    ofx_host::opencl_image_provider images;
    // A machine without usable OpenCL skips the test, whereas the Metal test below fails in that
    // case.
    if (!images.failure().empty()) GTEST_SKIP() << images.failure();
    ofx_host::property_set args;
    images.fill_render_args(args);
    EXPECT_EQ(args.get_int(kOfxImageEffectPropOpenCLEnabled), 1);
    EXPECT_EQ(args.get_int(kOfxImageEffectPropMetalEnabled), 0);
    EXPECT_EQ(args.get_pointer(kOfxImageEffectPropOpenCLCommandQueue), images.queue());

    host_frame frame = numbered_frame(0);
    auto buffer = static_cast<cl_mem>(images.attach(frame));
    ASSERT_NE(buffer, nullptr);
    std::vector<unsigned char> device(frame.pixels.size());
    // The blocking read returns only once `device` is filled, so it can be compared at once.
    ASSERT_EQ(clEnqueueReadBuffer(images.queue(), buffer, CL_TRUE, 0, device.size(), device.data(), 0,
                                  nullptr, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(device, frame.pixels);
    const std::vector<unsigned char> written(frame.pixels.size(), 42);
    // This write does not block, so detach has to return its result even though nothing here waits
    // for the queue; `written` must stay alive and unchanged until then.
    ASSERT_EQ(clEnqueueWriteBuffer(images.queue(), buffer, CL_FALSE, 0, written.size(), written.data(), 0,
                                   nullptr, nullptr),
              CL_SUCCESS);
    images.detach(frame, buffer);
    EXPECT_EQ(frame.pixels, written);
}

TEST(MetalImages, BufferContentsComeBackOnDetach) {
    ofx_host::metal_image_provider images;
    ASSERT_EQ(images.failure(), "");
    ofx_host::property_set args;
    images.fill_render_args(args);
    EXPECT_EQ(args.get_int(kOfxImageEffectPropMetalEnabled), 1);
    EXPECT_EQ(args.get_int(kOfxImageEffectPropOpenCLEnabled), 0);
    EXPECT_EQ(args.get_pointer(kOfxImageEffectPropMetalCommandQueue), images.queue());

    host_frame frame = numbered_frame(0);
    auto* buffer = static_cast<MTL::Buffer*>(images.attach(frame));
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->length(), frame.pixels.size());
    // The buffer's memory is reachable from the CPU, so the test compares and overwrites it
    // directly, without queueing any commands.
    EXPECT_EQ(std::memcmp(buffer->contents(), frame.pixels.data(), frame.pixels.size()), 0);
    std::memset(buffer->contents(), 42, frame.pixels.size());
    images.detach(frame, buffer);
    EXPECT_EQ(frame.pixels, std::vector<unsigned char>(frame.pixels.size(), 42));
}

}  // namespace
