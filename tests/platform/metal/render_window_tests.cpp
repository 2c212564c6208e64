// Test of the window presenter under an X display: the presented frame reaches the window's framebuffer.
#include <gtest/gtest.h>

#include <MetalCPU/presenter.hpp>

#include <vector>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

namespace {

TEST(WindowPresenterTest, ShowsTheNewestFrameUpright) {
    if (!glfwInit()) GTEST_SKIP() << "no display";
    GLFWwindow* window = glfwCreateWindow(64, 32, "presenter test", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    {
        const auto window_presenter = mtl_cpu::make_window_presenter(window);
        ASSERT_NE(window_presenter, nullptr) << "the window module loads";
        mtl_cpu::WindowPresenter& presenter = *window_presenter;
        EXPECT_FALSE(presenter.show()) << "nothing presented yet";
        // Top row red, bottom row blue, as an RGBA8 drawable.
        std::vector<uint8_t> pixels(4 * 2 * 4, 0);
        for (int x = 0; x < 4; ++x) {
            pixels[x * 4 + 0] = 255, pixels[x * 4 + 3] = 255;
            pixels[16 + x * 4 + 2] = 255, pixels[16 + x * 4 + 3] = 255;
        }
        mtl_cpu::TextureView view;
        view.format = MTL::PixelFormatRGBA8Unorm;
        view.bytes_per_pixel = 4;
        view.levels.push_back({reinterpret_cast<std::byte*>(pixels.data()), 4, 2, 1, 16, 32});
        presenter.present(view);
        ASSERT_TRUE(presenter.show());
        EXPECT_FALSE(presenter.show()) << "the same frame is shown once";
        glfwMakeContextCurrent(window);
        // Mesa's swap copies, so the back buffer still holds the shown frame.
        glReadBuffer(GL_BACK);
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        std::vector<uint8_t> read(static_cast<size_t>(w) * h * 4);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
        // OpenGL rows start at the bottom; sample the middle of each half.
        const uint8_t* bottom = &read[(static_cast<size_t>(h / 4) * w + w / 2) * 4];
        const uint8_t* top = &read[(static_cast<size_t>(3 * h / 4) * w + w / 2) * 4];
        // The window scales the frame up with linear filtering.
        EXPECT_GT(bottom[2], 200) << "bottom row blue";
        EXPECT_LT(bottom[0], 50);
        EXPECT_GT(top[0], 200) << "top row red";
        EXPECT_LT(top[2], 50);
    }
    glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace
