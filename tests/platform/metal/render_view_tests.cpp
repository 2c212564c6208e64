// Tests of the MetalKit view and Metal layer stand-ins with the null and PNG presenters.
#include <gtest/gtest.h>

#include <MetalCPU/presenter.hpp>
#include <MetalKit/MetalKit.hpp>

#include <filesystem>

#include <stb_image.h>

#include "tests/support/metal_test_support.h"

namespace {

// Clears the drawable to a colour and presents it, like a frame callback without a user interface.
class ClearingDelegate : public MTK::ViewDelegate {
public:
    // The queue is kept as a plain pointer and not retained, so it has to outlive the delegate.
    // ViewTest ensures this by declaring queue before delegate.
    explicit ClearingDelegate(MTL::CommandQueue* queue) : m_queue(queue) {}
    void drawInMTKView(MTK::View* view) override {
        MTL::RenderPassDescriptor* pass = view->currentRenderPassDescriptor();
        CA::MetalDrawable* drawable = view->currentDrawable();
        // A fatal assertion here leaves only this callback. The calling test runs on, so it has to
        // check for itself that a frame was recorded.
        ASSERT_TRUE(pass && drawable);
        textures.push_back(drawable->texture());
        MTL::CommandBuffer* buffer = m_queue->commandBuffer();
        // No draw call is needed: beginning and ending the encoder runs the pass's load and store
        // actions, and the load action does the clearing.
        buffer->renderCommandEncoder(pass)->endEncoding();
        buffer->presentDrawable(drawable);
        buffer->commit();
        // Waiting finishes the frame before draw() returns, so the next draw can take the same
        // texture again and a presenter's output can be checked straight away.
        buffer->waitUntilCompleted();
    }
    std::vector<MTL::Texture*> textures;

private:
    MTL::CommandQueue* m_queue;
};

class ViewTest : public ::testing::Test {
protected:
    // Declared first, so it is destroyed last and outlives the members below that may leave
    // autoreleased objects in it.
    PoolScope pool;
    Ref<MTL::Device> device{MTL::CreateSystemDefaultDevice()};
    Ref<MTL::CommandQueue> queue{device->newCommandQueue()};
    ClearingDelegate delegate{queue.get()};
    Ref<MTK::View> view{MTK::View::alloc()->init(CGRectMake(0, 0, 8, 6), device.get())};
};

TEST_F(ViewTest, DrawableFollowsFrameAndBackingScaleAndIsReused) {
    // With a scale of 2 the frame of 8x6 points gives a drawable of 16x12 pixels.
    view->setBackingScaleFactor(2.0);
    view->setDelegate(&delegate);
    auto presenter = std::make_shared<mtl_cpu::NullPresenter>();
    view->layer()->setPresenter(presenter);
    view->draw();
    view->draw();
    ASSERT_EQ(delegate.textures.size(), 2u);
    EXPECT_EQ(delegate.textures[0]->width(), 16u);
    EXPECT_EQ(delegate.textures[0]->height(), 12u);
    EXPECT_EQ(delegate.textures[0], delegate.textures[1]) << "a finished drawable's texture is taken again";
    EXPECT_EQ(presenter->frames(), 2u);
    EXPECT_EQ(view->frame_interval_seconds(), 1.0 / 60);
    view->setPreferredFramesPerSecond(120);
    EXPECT_EQ(view->frame_interval_seconds(), 1.0 / 120);
}

TEST_F(ViewTest, PngPresenterWritesEachFrameInTheDrawableColours) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("tintara_png_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // A half-float drawable can hold the red value 1.5, so the clamping has to happen when the
    // file is written.
    view->setColorPixelFormat(MTL::PixelFormatRGBA16Float);
    view->setClearColor(MTL::ClearColor(1.5, 0.5, 0.0, 1.0));  // extended range is clamped in the file
    view->setDelegate(&delegate);
    view->layer()->setPresenter(std::make_shared<mtl_cpu::PngPresenter>(folder.string(), "frame"));
    view->draw();
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load((folder / "frame_0.png").c_str(), &w, &h, &n, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(pixels[0], 255);
    // 0.5 * 255 is 127.5, which is stored rounded up.
    EXPECT_EQ(pixels[1], 128);
    EXPECT_EQ(pixels[2], 0);
    stbi_image_free(pixels);
    std::filesystem::remove_all(folder);
}

TEST_F(ViewTest, LayerKeepsColourSpaceAndDynamicRangeFlag) {
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceITUR_709);
    view->layer()->setColorspace(space);
    // The test gives up its own reference before reading the colour space back, so the layer must
    // hold one itself.
    CGColorSpaceRelease(space);
    view->layer()->setWantsExtendedDynamicRangeContent(true);
    EXPECT_EQ(CGColorSpaceGetName(view->layer()->colorspace()), kCGColorSpaceITUR_709);
    EXPECT_TRUE(view->layer()->wantsExtendedDynamicRangeContent());
}

}  // namespace
