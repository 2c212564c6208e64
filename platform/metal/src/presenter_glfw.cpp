// The window module: the newest presented frame shown through one OpenGL texture in a GLFW window.
#include <MetalCPU/presenter.hpp>

#include <mutex>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

namespace mtl_cpu {

namespace {

// Holds one pending frame between present(), which converts and stores it, and show(), which
// uploads and draws it in the window's context. A frame presented before the last one was shown
// replaces it, so frames are skipped rather than queued. m_mutex guards the pixels, size and fresh
// flag that both calls share.
class GlfwPresenter final : public WindowPresenter {
public:
    explicit GlfwPresenter(GLFWwindow* window);
    ~GlfwPresenter() override;
    void present(const TextureView& image) override;
    bool show() override;

private:
    GLFWwindow* m_window;
    std::mutex m_mutex;
    std::vector<uint8_t> m_pixels;
    uint32_t m_width = 0, m_height = 0;
    bool m_fresh = false;
    unsigned m_texture = 0;
};

GlfwPresenter::GlfwPresenter(GLFWwindow* window) : m_window(window) {}

// The texture name belongs to the window's context, so that context is made current for the delete
// and the previous one is then restored.
GlfwPresenter::~GlfwPresenter() {
    if (m_texture && m_window) {
        GLFWwindow* previous = glfwGetCurrentContext();
        glfwMakeContextCurrent(m_window);
        glDeleteTextures(1, &m_texture);
        glfwMakeContextCurrent(previous);
    }
}

void GlfwPresenter::present(const TextureView& image) {
    // Converted before locking, so the lock covers little more than a swap; declared before the
    // lock, the old buffer is freed after unlocking.
    std::vector<uint8_t> pixels = to_rgba8(image);
    if (pixels.empty()) return;
    std::lock_guard lock(m_mutex);
    m_pixels.swap(pixels);
    m_width = image.levels[0].width;
    m_height = image.levels[0].height;
    m_fresh = true;
}

bool GlfwPresenter::show() {
    if (!m_window) return false;
    std::lock_guard lock(m_mutex);
    if (!m_fresh) return false;
    m_fresh = false;
    glfwMakeContextCurrent(m_window);
    if (!m_texture) {
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Respecifies the storage on every upload, so frames may change size. Rows of width * 4 bytes
    // always meet the 4-byte unpack alignment.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(m_width), static_cast<GLsizei>(m_height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, m_pixels.data());
    int fw = 0, fh = 0;
    // Asked for on each draw, in pixels rather than window units, so the quad fills the window
    // after a resize.
    glfwGetFramebufferSize(m_window, &fw, &fh);
    glViewport(0, 0, fw, fh);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    // Row 0 of the drawable is its top: texture t = 0 goes to the top of the window.
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(0, 1), glVertex2f(-1, -1);
    glTexCoord2f(1, 1), glVertex2f(1, -1);
    glTexCoord2f(0, 0), glVertex2f(-1, 1);
    glTexCoord2f(1, 0), glVertex2f(1, 1);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glfwSwapBuffers(m_window);
    return true;
}

}  // namespace

}  // namespace mtl_cpu

// The module's one entry point, looked up by name by make_window_presenter.
extern "C" __attribute__((visibility("default"))) mtl_cpu::WindowPresenter* mtl_cpu_make_window_presenter(
    GLFWwindow* window) {
    // No reference is kept here, so releasing the presenter falls to the caller.
    return new mtl_cpu::GlfwPresenter(window);
}
