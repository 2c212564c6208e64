// Presenters: where a Metal layer's presented drawables go on this machine (nowhere, PNG files, a window).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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

// Shows frames in a window. present() keeps the newest frame; show(), on the thread that owns the window's
// context, draws it and swaps buffers.
class WindowPresenter : public Presenter {
public:
    // True when a new frame was drawn.
    virtual bool show() = 0;
};

// The window module: the only code that touches OpenGL and GLFW, loaded when the first window presenter is
// made, so that programs that never show a window never load them.
inline constexpr const char* k_window_module = "libplatform_metal_window.so";

// A presenter that shows frames in a GLFW window through one OpenGL texture. The module is looked up beside
// this library, then by the loader's search path; null (logged) when it cannot be loaded.
std::unique_ptr<WindowPresenter> make_window_presenter(GLFWwindow* window,
                                                       const char* module = k_window_module);

}  // namespace mtl_cpu
