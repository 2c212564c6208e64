// Presenters: where a Metal layer's presented drawables go on this machine (nowhere, PNG files, a window).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Metal/MTLPixelFormat.hpp>

#include "kernel.hpp"

struct GLFWwindow;

namespace mtl_cpu {

class Presenter {
public:
    virtual ~Presenter() = default;
    // Called on the device thread with the drawable's pixels, valid during the call only.
    virtual void present(const TextureView& image) = 0;
};

// Headless: counts the frames.
class NullPresenter final : public Presenter {
public:
    void present(const TextureView&) override { ++m_frames; }
    uint64_t frames() const { return m_frames; }

private:
    std::atomic<uint64_t> m_frames{0};
};

// Writes every frame as "<prefix>_<n>.png" (n from 0) into a folder, as 8-bit RGBA.
class PngPresenter final : public Presenter {
public:
    PngPresenter(std::string folder, std::string prefix);
    void present(const TextureView& image) override;
    uint64_t frames() const { return m_frames; }

private:
    std::string m_folder, m_prefix;
    std::atomic<uint64_t> m_frames{0};
};

// 8-bit RGBA rows of a drawable (colours clamped to 0..1), for presenters and tests.
std::vector<uint8_t> to_rgba8(const TextureView& image);
// Writes 8-bit RGBA pixels as a PNG file; false (logged) on failure.
bool write_png(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// Shows frames in a GLFW window through one OpenGL texture. present() keeps the newest frame; show(),
// on the thread that owns the window's context, uploads it and swaps buffers.
class GlfwPresenter final : public Presenter {
public:
    explicit GlfwPresenter(GLFWwindow* window);
    ~GlfwPresenter() override;
    void present(const TextureView& image) override;
    // True when a new frame was drawn.
    bool show();

private:
    GLFWwindow* m_window;
    std::mutex m_mutex;
    std::vector<uint8_t> m_pixels;
    uint32_t m_width = 0, m_height = 0;
    bool m_fresh = false;
    unsigned m_texture = 0;
};

}  // namespace mtl_cpu
