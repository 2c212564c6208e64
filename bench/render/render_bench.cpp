// Benchmarks of the CPU render path: one 1920x1080 full-target pass (the convert program, as the viewer's
// display pass draws), also as a multiple of a memcpy of the target, one frame of the interface demo window,
// the viewer's window picture (a 1920x1080 RGBA8 picture drawn into a 1280x720 window through the interface
// renderer) and the viewer's whole window: the picture below a menu bar with the legend over it, and that
// interface alone; each committed and waited for.
#include <benchmark/benchmark.h>

#include <imgui.h>
#include <Metal/Metal.hpp>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "kwel/system/headless_runtime.h"
#include "kwel/system/imgui_impl_metal.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_legend.h"

namespace {

using namespace kwel::system;

// The headless runtime without transfer threads; one display frame is encoded, committed and waited for,
// then the frame's delayed actions run.
struct bench_runtime {
    template <class F>
    void frame(F&& encode) {
        runtime.encode_frame(encode);
        runtime.end_frame();
    }
    render_system& render() { return *render_system::ptr; }
    resource_system& resources() { return *resource_system::ptr; }
    MTL::Device* device() const { return runtime.device(); }

    headless_runtime runtime{system_desc{}, false};
};

// The cores the process may run on, which a CPU affinity mask (taskset) narrows.
int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The usable cores, and per frame the wall time and the CPU time of all the process's threads: on a shared
// machine the wall time depends on the load, the work does not.
class frame_counters {
public:
    explicit frame_counters(benchmark::State& state)
        : m_state(state), m_cpu_start(process_cpu_ms()), m_wall_start(wall_ms()) {}
    ~frame_counters() {
        const double frames =
            static_cast<double>(std::max<benchmark::IterationCount>(1, m_state.iterations()));
        m_state.counters["cores"] = usable_cores();
        m_state.counters["wall_ms"] = (wall_ms() - m_wall_start) / frames;
        m_state.counters["cpu_ms"] = (process_cpu_ms() - m_cpu_start) / frames;
    }

private:
    benchmark::State& m_state;
    double m_cpu_start, m_wall_start;
};

// Process CPU milliseconds of one memcpy of `bytes`, the median of a few copies between fresh buffers.
double memcpy_cpu_ms(size_t bytes) {
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    std::vector<double> copies;
    for (int i = 0; i < 15; ++i) {
        const double start = process_cpu_ms();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        copies.push_back(process_cpu_ms() - start);
    }
    std::sort(copies.begin(), copies.end());
    return copies[copies.size() / 2];
}

constexpr size_t picture_bytes = size_t{1920} * 1080 * 4;

// A 1920x1080 RGBA8 texture of a pattern, alpha 255 throughout where opaque.
texture pattern_texture(bench_runtime& rt, bool opaque) {
    std::vector<uint8_t> pixels(picture_bytes);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = opaque && i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 31 / 7);
    texture_desc d;
    d.width = 1920;
    d.height = 1080;
    d.data = pixels.data();
    d.data_size = pixels.size();
    return rt.resources().new_texture(d);
}

void BM_FullTargetPass1080p(benchmark::State& state) {
    bench_runtime rt;
    const texture source = pattern_texture(rt, false);
    texture_desc t;
    t.width = 1920;
    t.height = 1080;
    t.render_target = true;
    t.pixel_format = texture::BGRA8Unorm;
    const texture target = rt.resources().new_texture(t);
    convert_pass_desc c;
    c.source = source;
    c.destination = target;
    c.flip_rgb = true;
    const double start = process_cpu_ms();
    {
        frame_counters counters(state);
        for (auto _ : state) rt.frame([&] { rt.render().convert_pass(c); });
    }
    const double pass_ms =
        (process_cpu_ms() - start) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    // The pass against copying its target's bytes once, both measured now on this machine.
    const double copy_ms = memcpy_cpu_ms(picture_bytes);
    state.counters["memcpy_ms"] = copy_ms;
    state.counters["x_memcpy"] = pass_ms / copy_ms;
}
BENCHMARK(BM_FullTargetPass1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times interface frames of `ui` drawn into a cleared BGRA8 drawable of the given size: one frame first (it
// lays the windows out and makes the font atlas), then the benchmark's frames.
template <class F>
void time_interface_frames(benchmark::State& state, bench_runtime& rt, int width, int height, F&& ui) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.DeltaTime = 1.0f / 60;
    ImGui_ImplMetal_Init(rt.device());
    auto* d = MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatBGRA8Unorm, width, height, false);
    d->setUsage(MTL::TextureUsageRenderTarget);
    d->setStorageMode(MTL::StorageModePrivate);
    MTL::Texture* drawable = rt.device()->newTexture(d);
    auto draw = [&] {
        rt.frame([&] {
            auto* pass = MTL::RenderPassDescriptor::renderPassDescriptor();
            pass->colorAttachments()->object(0)->setTexture(drawable);
            pass->colorAttachments()->object(0)->setLoadAction(MTL::LoadActionClear);
            ImGui_ImplMetal_NewFrame(pass);
            ImGui::NewFrame();
            ui();
            ImGui::Render();
            MTL::RenderCommandEncoder* encoder = rt.render().command_buffer->renderCommandEncoder(pass);
            ImGui_ImplMetal_RenderDrawData(ImGui::GetDrawData(), rt.render().command_buffer, encoder);
            encoder->endEncoding();
        });
    };
    draw();
    {
        frame_counters counters(state);
        for (auto _ : state) draw();
    }
    drawable->release();
    ImGui_ImplMetal_Shutdown();
    ImGui::DestroyContext(context);
}

void BM_ImGuiDemoFrame(benchmark::State& state) {
    bench_runtime rt;
    time_interface_frames(state, rt, 1280, 800, [] {
        ImGui::SetNextWindowSize(ImVec2(1000, 700), ImGuiCond_FirstUseEver);
        ImGui::ShowDemoWindow();
    });
}
BENCHMARK(BM_ImGuiDemoFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The viewer's window picture: an opaque 1920x1080 RGBA8 texture (as the coding pass leaves it) drawn as the
// background image of a cleared 1280x720 BGRA8 window under a menu bar's height, with a white tint.
void BM_WindowPicture720p(benchmark::State& state) {
    bench_runtime rt;
    const texture picture = pattern_texture(rt, true);
    // The picture fitted below a menu bar 19 pixels high, centred.
    constexpr float top = 19, height = 720 - top, width = height * 16 / 9;
    time_interface_frames(state, rt, 1280, 720, [&] {
        const ImVec2 at((1280 - width) / 2, top);
        ImGui::GetBackgroundDrawList()->AddImage(
            static_cast<ImTextureID>(rt.resources().get_texture_handle(picture)), at,
            ImVec2(at.x + width, at.y + height));
    });
    rt.resources().release(picture);
}
BENCHMARK(BM_WindowPicture720p)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the viewer draws over its picture, set up as it does: the engine with legacy preset 0, its colour
// table as a 1x1024 float texture, and the legend beside the picture below the menu bar.
class viewer_interface {
public:
    explicit viewer_interface(bench_runtime& rt) : m_rt(rt) {
        m_engine.init(false);
        m_engine.load_legacy_preset(0);
        std::vector<float> table(1024 * 4);
        m_engine.process(m_settings, table.data());
        texture_desc d;
        d.width = 1;
        d.height = 1024;
        d.pixel_format = texture::RGBA32Float;  // linear filters, clamped, as the viewer's
        d.data = table.data();
        d.data_size = table.size() * sizeof(float);
        m_table = rt.resources().new_texture(d);
    }
    ~viewer_interface() {
        m_rt.resources().release(m_table);
        m_engine.release();
    }
    viewer_interface(const viewer_interface&) = delete;
    viewer_interface& operator=(const viewer_interface&) = delete;

    // The menu bar of a connected viewer; its height.
    static float menu_bar() {
        if (!ImGui::BeginMainMenuBar()) return 0.0f;
        for (const char* title : {"File", "View", "Presets", "Mode"}) {
            if (!ImGui::BeginMenu(title)) continue;
            ImGui::EndMenu();
        }
        const float height = ImGui::GetWindowHeight();
        ImGui::EndMainMenuBar();
        return height;
    }

    // The legend over the window below the menu bar, as the viewer's display asks for it.
    void legend(float top) {
        const ImVec2 window = ImGui::GetMainViewport()->Size;
        m_scale.origin = {0.0f, top};
        m_scale.size = {window.x, window.y - top};
        m_scale.draw_list = ImGui::GetBackgroundDrawList();
        m_scale.editable = false;
        m_scale.table_texture = m_table;
        m_engine.draw_tintara_scale(m_settings, m_scale);
    }

private:
    bench_runtime& m_rt;
    qel::tintara m_engine;
    qel::tintara_settings m_settings;
    qel::tintara_scale_settings m_scale;
    texture m_table;
};

// The viewer's window at 1280x720: the coded 1920x1080 picture fitted below the menu bar and the legend over
// it (argument 1), or the menu bar and the legend alone (argument 0), whose cost the difference shows.
void BM_ViewerWindow720p(benchmark::State& state) {
    bench_runtime rt;
    const bool with_picture = state.range(0) != 0;
    const texture picture = pattern_texture(rt, true);
    viewer_interface ui(rt);
    time_interface_frames(state, rt, 1280, 720, [&] {
        const float top = viewer_interface::menu_bar();
        if (with_picture) {
            // The picture fitted into the window below the menu bar, centred.
            const float free_h = 720 - top, width = std::min(1280.0f, free_h * 16 / 9),
                        height = width * 9 / 16;
            const ImVec2 at((1280 - width) / 2, top + (free_h - height) / 2);
            ImGui::GetBackgroundDrawList()->AddImage(
                static_cast<ImTextureID>(rt.resources().get_texture_handle(picture)), at,
                ImVec2(at.x + width, at.y + height));
        }
        ui.legend(top);
    });
    rt.resources().release(picture);
}
BENCHMARK(BM_ViewerWindow720p)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
