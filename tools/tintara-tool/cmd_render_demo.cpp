// tintara-tool render-demo: draws each built-in pass on a generated test picture, and one frame of the
// interface demo window, through the Metal stand-in; writes one PNG per result.
#include <imgui.h>
#include <Metal/Metal.hpp>
#include <MetalCPU/presenter.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "kwel/system/geometry_builder.h"
#include "kwel/system/headless_runtime.h"
#include "kwel/system/imgui_impl_metal.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"

namespace {

using namespace kwel::system;

constexpr int pic_w = 640, pic_h = 360;

// Four packed floats, 16 bytes, the layout of an RGBA32Float pixel, so a vector of these can be
// uploaded as it is. Adding a field would break every upload below.
struct rgba {
    float r, g, b, a;
};

// Colour bars over a horizontal ramp, with a bright disc and a fine checker corner.
std::vector<rgba> test_picture() {
    const rgba bars[7] = {{.75f, .75f, .75f, 1}, {.75f, .75f, 0, 1}, {0, .75f, .75f, 1}, {0, .75f, 0, 1},
                          {.75f, 0, .75f, 1},    {.75f, 0, 0, 1},    {0, 0, .75f, 1}};
    std::vector<rgba> p(pic_w * pic_h);
    for (int y = 0; y < pic_h; ++y) {
        for (int x = 0; x < pic_w; ++x) {
            // The top two thirds, y below 240, hold the bars. Integer division picks one: x = 91
            // gives 637 / 640 = 0, x = 92 gives 1 and x = 639 gives 6, the last valid index.
            rgba c = y < pic_h * 2 / 3 ? bars[x * 7 / pic_w]
                                       : rgba{float(x) / pic_w, float(x) / pic_w, float(x) / pic_w, 1};
            const float dx = x - 480.0f, dy = y - 120.0f;
            // Drawn after the bars so that it covers them: a disc of radius 60 around (480, 120).
            if (dx * dx + dy * dy < 60 * 60) c = {1, 1, 1, 1};
            // Cells are 4 pixels wide, and only the odd ones are painted black; the even ones keep
            // the bar colour beneath.
            if (x < 64 && y < 64 && ((x / 4 + y / 4) % 2)) c = {0, 0, 0, 1};
            p[y * pic_w + x] = c;
        }
    }
    return p;
}

// The headless runtime (no transfer threads) and the demo's texture and frame helpers.
class demo_runtime {
public:
    bool ok() const { return m_runtime.ok(); }
    MTL::Device* device() const { return m_runtime.device(); }
    // This and resources() dereference global pointers, so callers check ok() before using either.
    render_system& render() { return *render_system::ptr; }
    resource_system& resources() { return *resource_system::ptr; }

    // Passing null data makes an empty texture, as the render targets need. A depth above 1
    // switches the type to three-dimensional, and the one filter value is used for both shrinking
    // and enlarging.
    texture make(int w, int h, const void* data, int filter, bool target, int depth = 1,
                 texture::pixel_format format = texture::RGBA32Float) {
        texture_desc d;
        d.type = depth > 1 ? 1 : 0;
        d.width = w;
        d.height = h;
        d.depth = depth;
        d.pixel_format = format;
        d.render_target = target;
        d.min_filter = d.mag_filter = filter;
        d.double_buffered = false;
        d.data = data;
        // Widened to 64 bits before multiplying. The 17-point LUT comes to 17 * 17 * 17 * 16 =
        // 78608 bytes.
        d.data_size = data ? uint64_t(w) * h * depth * texture_pixelformat_bytesize(format) : 0;
        return resources().new_texture(d);
    }

    void frame(const std::function<void()>& encode) { m_runtime.encode_frame(encode); }

    // Writes the texture (a float RGBA target) as an 8-bit PNG.
    bool save(texture t, const std::string& path) {
        MTL::Texture* native = resources().get_texture_handle(t);
        if (!native) return false;
        const NS::UInteger w = native->width(), h = native->height();
        // 16 bytes per pixel is fixed here, in the blit and in the view below, so a texture of
        // another pixel size would need all three changed.
        MTL::Buffer* buffer = device()->newBuffer(w * h * 16, MTL::ResourceStorageModeShared);
        // The copy needs a frame of its own, so save must not be called from inside another encode
        // callback. The buffer is read straight after, which relies on the copy being finished
        // when frame returns.
        frame([&] {
            MTL::BlitCommandEncoder* blit = render().command_buffer->blitCommandEncoder();
            blit->copyFromTexture(native, 0, 0, MTL::Origin(0, 0, 0), MTL::Size(w, h, 1), buffer, 0, w * 16,
                                  w * h * 16);
            blit->endEncoding();
        });
        mtl_cpu::TextureView view;
        view.format = MTL::PixelFormatRGBA32Float;
        view.bytes_per_pixel = 16;
        // The view points into the buffer instead of holding a copy, so the buffer may be released
        // only after the PNG is written. The row and image strides repeat those of the blit.
        view.levels.push_back(
            {static_cast<std::byte*>(buffer->contents()), uint32_t(w), uint32_t(h), 1, w * 16, w * h * 16});
        const bool ok = mtl_cpu::write_png(path, uint32_t(w), uint32_t(h), mtl_cpu::to_rgba8(view));
        buffer->release();
        return ok;
    }

private:
    headless_runtime m_runtime{system_desc{}, false};
};

// A 17-point warm grade as a three-dimensional LUT, red fastest.
std::vector<rgba> warm_lut(int n) {
    // Needs n of at least 2, because the coordinates below are divided by n - 1.
    std::vector<rgba> lut(n * n * n);
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                const float fr = float(r) / (n - 1), fg = float(g) / (n - 1), fb = float(b) / (n - 1);
                // Red has stride 1, green n and blue n * n, so with n = 17 the point r = 1, g = 0,
                // b = 1 is at index 290. The exponent lifts middle reds, 0.5 to about 0.57, and
                // the factor lowers blue, which gives the warm tint.
                lut[(b * n + g) * n + r] = {std::pow(fr, 0.8f), fg, fb * 0.7f, 1};
            }
        }
    }
    return lut;
}

bool imgui_demo_png(demo_runtime& rt, const std::string& path) {
    constexpr int w = 900, h = 700;
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    // Without this ImGui would load and store window positions in an ini file, and an earlier run
    // could change the picture.
    io.IniFilename = nullptr;
    // No window backend runs here, so the display size and the time step, which ImGui needs for
    // every frame, are set by hand. A fixed step also keeps the picture independent of the
    // machine's speed.
    io.DisplaySize = ImVec2(w, h);
    io.DeltaTime = 1.0f / 60;
    ImGui_ImplMetal_Init(rt.device());
    const texture target = rt.make(w, h, nullptr, 1, true);
    MTL::Texture* native = rt.resources().get_texture_handle(target);
    for (int i = 0; i < 2; ++i) {  // the first frame lays the windows out
        rt.frame([&] {
            auto* pass = MTL::RenderPassDescriptor::renderPassDescriptor();
            pass->colorAttachments()->object(0)->setTexture(native);
            // Clearing on load lets the second frame replace the first instead of being drawn on
            // top of it.
            pass->colorAttachments()->object(0)->setLoadAction(MTL::LoadActionClear);
            pass->colorAttachments()->object(0)->setClearColor(MTL::ClearColor(0.2, 0.25, 0.3, 1));
            ImGui_ImplMetal_NewFrame(pass);
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(20, 20));
            // Leaves a margin of 20 on every side: 900 - 40 = 860 and 700 - 40 = 660.
            ImGui::SetNextWindowSize(ImVec2(860, 660));
            ImGui::ShowDemoWindow();
            // Finishes the ImGui frame; GetDrawData has valid data only after this.
            ImGui::Render();
            MTL::RenderCommandEncoder* encoder = rt.render().command_buffer->renderCommandEncoder(pass);
            ImGui_ImplMetal_RenderDrawData(ImGui::GetDrawData(), rt.render().command_buffer, encoder);
            encoder->endEncoding();
        });
    }
    // The backend goes before the context it is attached to. The target belongs to the resource
    // system, so it can still be saved afterwards.
    ImGui_ImplMetal_Shutdown();
    ImGui::DestroyContext(context);
    return rt.save(target, path);
}

int run_render_demo(const tool::arguments& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size()) {
            out = args[++i];
        } else {
            return tool::usage_error("render-demo: unknown argument \"" + args[i] + "\"");
        }
    }
    if (out.empty()) return tool::usage_error("render-demo: --out DIR is required");
    // The error code overload reports failure without throwing, and a folder that already exists
    // is not an error.
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (ec) {
        std::fprintf(stderr, "tintara-tool: render-demo: cannot create %s: %s\n", out.c_str(),
                     ec.message().c_str());
        return 1;
    }
    demo_runtime rt;
    if (!rt.ok()) {
        std::fprintf(stderr, "tintara-tool: render-demo: the runtime did not start (no Metal device)\n");
        return 1;
    }
    const auto picture = test_picture();
    const texture source = rt.make(pic_w, pic_h, picture.data(), 1, false);
    // The filter is fixed when a texture is made, so the same picture is uploaded a second time
    // for the pass that needs the other one.
    const texture nearest_source = rt.make(pic_w, pic_h, picture.data(), 0, false);
    const auto lut_points = warm_lut(17);
    const texture lut_linear = rt.make(17, 17, lut_points.data(), 1, false, 17);
    const texture lut_nearest = rt.make(17, 17, lut_points.data(), 0, false, 17);
    std::vector<rgba> ramp(256);
    // Red rises over the first half and green over the second: i = 64 gives red 0.5 and green 0, i
    // = 192 gives red 1 and green 0.5.
    for (int i = 0; i < 256; ++i)
        ramp[i] = {std::min(1.0f, i / 128.0f), std::max(0.0f, i / 128.0f - 1), 0.2f, 1};
    const texture lut_1d = rt.make(256, 1, ramp.data(), 1, false);

    struct result {
        std::string name;
        texture target;
    };
    std::vector<result> results;
    // Makes a target and records it under its file name in one step, so each pass encoded through
    // it gets a PNG later, in the order of these calls. The handle is returned by value, so growth
    // of the vector does not matter.
    auto target = [&](const std::string& name, int w, int h) {
        results.push_back({name, rt.make(w, h, nullptr, 1, true)});
        return results.back().target;
    };
    rt.frame([&] {
        convert_pass_desc c;
        c.source = source;
        c.destination = target("convert_flip_letterbox", 480, 480);
        c.flip_x = true;
        c.flip_rgb = true;
        c.width = c.height = 480;
        // The image ratio matches the 640 by 360 source while the render ratio matches the square
        // target; the difference is what makes the letterbox case.
        c.image_aspect_ratio[0] = 16, c.image_aspect_ratio[1] = 9;
        c.render_aspect_ratio[0] = 1, c.render_aspect_ratio[1] = 1;
        rt.render().convert_pass(c);
        convert_pass_desc r;
        r.source = source;
        // Width and height are swapped because a quarter turn makes the 640 by 360 picture 360 by
        // 640.
        r.destination = target("convert_rotate_cw", pic_h, pic_w);
        r.rotation = convert_pass_desc::rotate_cw;
        rt.render().convert_pass(r);
        for (int filter = 0; filter <= 5; ++filter) {
            // Filter 0 is the one that reads the copy made with the other sampling filter; 1 to 5
            // share the normal source.
            rt.render().downsample_pass({filter == 0 ? nearest_source : source,
                                         target("downsample_filter" + std::to_string(filter), 256, 144),
                                         filter, 0, 0});
        }
        rt.render().gaussian_blur_pass(
            {source, target("gaussian_blur", pic_w, pic_h), 8, 4.0f, 0, 0, nullptr});
        // The three cases differ only in the texture handed over; the descriptor is otherwise
        // filled the same way.
        for (auto [name, lut] :
             {std::pair{"lut_3d", lut_linear}, {"lut_tetrahedral", lut_nearest}, {"lut_1d", lut_1d}}) {
            render_lut_pass_desc l;
            l.lut_texture = lut;
            l.source = source;
            l.destination = target(name, pic_w, pic_h);
            rt.render().render_lut_pass(l);
        }
        geometry_builder builder;
        builder.add_rect_filled({40, 40}, {600, 320}, {0.1f, 0.1f, 0.15f, 1});
        builder.add_rect_textured({80, 80}, {400, 260}, source);
        for (int i = 0; i <= 10; ++i) {
            // Eleven lines from y = 80 to y = 260, the same height as the textured rectangle, with
            // green rising from 0 to 0.6.
            builder.add_line({440, 80.0f + 18 * i}, {580, 80.0f + 18 * i}, {1, 0.6f * i / 10, 0.2f, 1});
        }
        builder.add_rect({70, 70}, {410, 270}, {1, 1, 1, 1});
        render_pass_geom_desc g;
        g.target = target("geometry", pic_w, pic_h);
        // Opaque alpha, so areas that no shape covers do not come out transparent in the PNG.
        g.clear_color[3] = 1;
        g.blend = true;
        rt.render().render_pass_geometry(g, builder);
    });
    int failures = 0;
    // Prints the path only when the file was written; a failure is counted and the remaining
    // pictures are still tried.
    auto write = [&](texture t, const std::string& name) {
        const std::string path = out + "/" + name + ".png";
        if (rt.save(t, path)) {
            std::printf("%s\n", path.c_str());
        } else {
            ++failures;
        }
    };
    write(source, "test_picture");
    for (const result& r : results) write(r.target, r.name);
    // Comes after the shared frame has ended because the demo window encodes frames of its own.
    const std::string imgui_path = out + "/imgui_demo.png";
    if (imgui_demo_png(rt, imgui_path)) {
        std::printf("%s\n", imgui_path.c_str());
    } else {
        ++failures;
    }
    return failures ? 1 : 0;
}

}  // namespace

TINTARA_TOOL_COMMAND(render_demo, "render-demo", "render-demo --out DIR", run_render_demo, [] {
    return std::string(
        "Writes PNGs of each built-in pass and an interface frame into DIR (made when missing).\n");
});
