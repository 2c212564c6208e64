// Tests of the viewer's colour-coding program run as a render pass on the Metal stand-in: the level
// measures (grey is level 0 in both saturation modes), the table look-up along its height and the blend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <MetalCPU/testing.hpp>

#include "kwel/system/render_pass.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/shader_types.h"
#include "qel/common/tintara.h"
#include "remote/tintara_program.h"
#include "remote/tintara_texels.h"
#include "tests/support/backend_fixture.h"
#include "tests/support/run_python.h"

namespace {

using namespace kwel::system;

struct rgba {
    float r, g, b, a;
};

// Table entry i: red i / 1023, green 1 - i / 1023, blue 0.25, alpha as given.
std::vector<rgba> ramp_table(float alpha) {
    std::vector<rgba> t(1024);
    for (int i = 0; i < 1024; ++i) t[i] = {i / 1023.0f, 1.0f - i / 1023.0f, 0.25f, alpha};
    return t;
}

class TintaraProgram : public MetalBackend {
protected:
    void SetUp() override {
        MetalBackend::SetUp();
        m_render->init();
        shader_desc d;
        d.label = "tintara";
        d.sg_desc = &qel::shaders::tintara_program_shader_desc();
        m_shader = m_resources->new_shader(d);
    }
    void TearDown() override {
        m_resources->process_delete_queue(m_render->frame + resource_system::delete_delay_frames);
        for (texture t : m_made) m_resources->release(t);
        m_resources->release(m_shader);
        m_render->release();
        MetalBackend::TearDown();
    }

    texture make(int w, int h, const std::vector<rgba>* pixels, bool target, bool bytes = false) {
        texture_desc d;
        d.width = w;
        d.height = h;
        d.pixel_format = bytes ? texture::RGBA8Unorm : texture::RGBA32Float;
        d.render_target = target;
        d.double_buffered = false;
        std::vector<uint8_t> packed;
        if (pixels && bytes) {
            for (const rgba& p : *pixels)
                for (float c : {p.r, p.g, p.b, p.a}) packed.push_back(uint8_t(c * 255.0f + 0.5f));
            d.data = packed.data(), d.data_size = packed.size();
        } else if (pixels) {
            d.data = pixels->data(), d.data_size = pixels->size() * sizeof(rgba);
        }
        return m_made.emplace_back(m_resources->new_texture(d));
    }

    // Runs the program over a frame of the given pixels (one row) with the table; the result row.
    // With `bytes` the frame is an RGBA8 texture (as the viewer's frames are); `scale` draws the pass at a
    // multiple of the frame's width, so the coordinates fall between texels.
    std::vector<rgba> code(const std::vector<rgba>& frame, const std::vector<rgba>& table, int mode,
                           float opacity, bool bytes = false, int scale = 1) {
        const int frame_w = static_cast<int>(frame.size());
        const int w = frame_w * scale;
        const texture image = make(frame_w, 1, &frame, false, bytes);
        const texture mapping = make(1, 1024, &table, false);
        const texture target = make(w, 1, nullptr, true);
        qel::shaders::fs_params params;
        params.image_size[0] = float(w);
        params.image_size[1] = 1;
        params.opacity = opacity;
        params.processing_mode = mode;
        PoolScope pool;
        m_render->command_buffer = m_queue->commandBuffer();
        render_pass_desc pass;
        pass.target = target;
        pass.shader = m_shader;
        pass.width = w;
        pass.height = 1;
        pass.load_action = 2;
        pass.inputs[0] = {0, image};
        pass.inputs[1] = {1, mapping};
        pass.uniforms[0] = {&params, sizeof params};
        m_render->render_pass(pass);
        m_render->command_buffer->commit();
        m_render->command_buffer->waitUntilCompleted();
        m_render->command_buffer = nullptr;
        const auto data = download(m_resources->get_texture_handle(target), sizeof(rgba));
        std::vector<rgba> out(data.size() / sizeof(rgba));
        std::memcpy(out.data(), data.data(), data.size());
        return out;
    }

    // The RGBA8 result of the program over a w x h RGBA8 frame, drawn into an RGBA8 target as the viewer
    // does, with the texel tables of the table at this opacity bound beside it.
    std::vector<uint8_t> code_bytes(const std::vector<uint8_t>& frame, int w, int h,
                                    const std::vector<rgba>& table, int mode, float opacity) {
        texture_desc d;
        d.width = w;
        d.height = h;
        d.pixel_format = texture::RGBA8Unorm;
        d.double_buffered = false;
        d.data = frame.data(), d.data_size = frame.size();
        const texture image = m_made.emplace_back(m_resources->new_texture(d));
        d.data = nullptr, d.data_size = 0;
        d.render_target = true;
        const texture target = m_made.emplace_back(m_resources->new_texture(d));
        const texture mapping = make(1, 1024, &table, false);
        const std::vector<qel::shaders::texel_record> records =
            qel::shaders::make_texel_records(&table[0].r, int(table.size()), opacity);
        d.width = qel::shaders::k_texel_record_columns;
        d.height = int(records.size()) / qel::shaders::k_texel_record_columns;
        d.pixel_format = texture::RGBA32Uint;
        d.render_target = false;
        d.data = records.data(), d.data_size = records.size() * sizeof records[0];
        const texture record_texture = m_made.emplace_back(m_resources->new_texture(d));
        qel::shaders::fs_params params;
        params.opacity = opacity;
        params.processing_mode = mode;
        PoolScope pool;
        m_render->command_buffer = m_queue->commandBuffer();
        render_pass_desc pass;
        pass.target = target;
        pass.shader = m_shader;
        pass.width = w;
        pass.height = h;
        pass.load_action = 2;
        pass.inputs[0] = {0, image};
        pass.inputs[1] = {1, mapping};
        pass.uniforms[0] = {&params, sizeof params};
        pass.inputs[2] = {qel::shaders::k_texel_record_texture, record_texture};
        m_render->render_pass(pass);
        m_render->command_buffer->commit();
        m_render->command_buffer->waitUntilCompleted();
        m_render->command_buffer = nullptr;
        return download(m_resources->get_texture_handle(target), 4);
    }

    // The table at level L as the program samples it: linear between entry centres, clamped at the ends.
    static rgba table_at(const std::vector<rgba>& t, float level) {
        float x = level * 1024.0f - 0.5f;
        if (x <= 0) return t.front();
        if (x >= 1023) return t.back();
        const int i = static_cast<int>(x);
        const float f = x - i;
        const rgba& a = t[i];
        const rgba& b = t[i + 1];
        return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
    }

    shader m_shader;
    std::vector<texture> m_made;
};

TEST_F(TintaraProgram, GreyIsLevelZeroInBothSaturationModes) {
    const std::vector<rgba> greys = {{0.0f, 0.0f, 0.0f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.9f, 0.9f, 0.9f, 1}};
    const auto table = ramp_table(1.0f);
    for (int mode : {2, 3}) {
        const auto out = code(greys, table, mode, 1.0f);
        ASSERT_EQ(out.size(), greys.size());
        for (const rgba& o : out) {
            EXPECT_NEAR(o.r, table[0].r, 1e-6) << "mode " << mode;
            EXPECT_NEAR(o.g, table[0].g, 1e-6) << "mode " << mode;
            EXPECT_NEAR(o.b, 0.25f, 1e-6);
            EXPECT_FLOAT_EQ(o.a, 1.0f);
        }
    }
    // In the luminosity mode a grey is its own level.
    const auto out = code(greys, table, 0, 1.0f);
    for (std::size_t i = 0; i < greys.size(); ++i) {
        const rgba expected = table_at(table, greys[i].r);
        EXPECT_NEAR(out[i].r, expected.r, 2e-4) << i;
        EXPECT_NEAR(out[i].g, expected.g, 2e-4) << i;
    }
}

TEST_F(TintaraProgram, LevelMeasuresOfColours) {
    // Saturation 1 with max + min exactly 1 takes the second branch: d / (2 - max - min).
    EXPECT_FLOAT_EQ(qel::shaders::tintara_level(2, 0.75f, 0.25f, 0.5f), 0.5f / 1.0f);
    EXPECT_FLOAT_EQ(qel::shaders::tintara_level(2, 0.9f, 0.3f, 0.5f), 0.6f / 1.2f);
    EXPECT_FLOAT_EQ(qel::shaders::tintara_level(2, 0.4f, 0.1f, 0.2f), 0.3f / (2.0f - 0.5f));
    EXPECT_FLOAT_EQ(qel::shaders::tintara_level(3, 0.9f, 0.3f, 0.5f), 0.6f / (1.0f - 0.2f));
    EXPECT_FLOAT_EQ(qel::shaders::tintara_level(0, 1.0f, 0.0f, 0.0f), 0.2126f);
    EXPECT_FLOAT_EQ(qel::shaders::tintara_level(4, 0.0f, 1.0f, 0.0f), 0.7152f) << "other modes measure luma";

    const std::vector<rgba> colours = {{0.9f, 0.3f, 0.5f, 1}, {0.2f, 0.6f, 0.1f, 1}};
    const auto table = ramp_table(1.0f);
    for (int mode : {0, 2, 3}) {
        const auto out = code(colours, table, mode, 1.0f);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const rgba expected =
                table_at(table, qel::shaders::tintara_level(mode, colours[i].r, colours[i].g, colours[i].b));
            EXPECT_NEAR(out[i].r, expected.r, 2e-4) << "mode " << mode << " pixel " << i;
            EXPECT_NEAR(out[i].g, expected.g, 2e-4) << "mode " << mode << " pixel " << i;
        }
    }
}

TEST_F(TintaraProgram, ByteFramesAtTheirOwnSizeAndScaled) {
    // Byte-exact values (multiples of 1/255 are not needed: both frames are compared after packing).
    const std::vector<rgba> colours = {{204 / 255.0f, 51 / 255.0f, 102 / 255.0f, 1},
                                       {51 / 255.0f, 153 / 255.0f, 102 / 255.0f, 1},
                                       {102 / 255.0f, 102 / 255.0f, 102 / 255.0f, 1}};
    const auto table = ramp_table(1.0f);
    for (int mode : {0, 2, 3}) {
        const auto from_floats = code(colours, table, mode, 1.0f);
        const auto from_bytes = code(colours, table, mode, 1.0f, true);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            EXPECT_NEAR(from_bytes[i].r, from_floats[i].r, 1e-5) << "mode " << mode << " pixel " << i;
            EXPECT_NEAR(from_bytes[i].g, from_floats[i].g, 1e-5) << "mode " << mode << " pixel " << i;
        }
    }
    // Drawn at twice the width, the pixels lie between texels and are interpolated (clamped at the ends).
    const std::vector<rgba> pair = {{51 / 255.0f, 51 / 255.0f, 51 / 255.0f, 1},
                                    {153 / 255.0f, 153 / 255.0f, 153 / 255.0f, 1}};
    const auto out = code(pair, ramp_table(0.0f), 0, 1.0f, true, 2);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_NEAR(out[0].r, 0.2f, 1e-5);
    EXPECT_NEAR(out[1].r, 0.3f, 1e-5);  // a quarter of the way from 0.2 to 0.6
    EXPECT_NEAR(out[2].r, 0.5f, 1e-5);
    EXPECT_NEAR(out[3].r, 0.6f, 1e-5);
}

TEST_F(TintaraProgram, CoverageAndOpacityBlend) {
    const std::vector<rgba> frame = {{0.2f, 0.6f, 0.1f, 0.3f}};
    // Coverage 0 leaves the picture unchanged (alpha becomes 1).
    auto out = code(frame, ramp_table(0.0f), 0, 1.0f);
    EXPECT_NEAR(out[0].r, 0.2f, 1e-6);
    EXPECT_NEAR(out[0].g, 0.6f, 1e-6);
    EXPECT_NEAR(out[0].b, 0.1f, 1e-6);
    EXPECT_FLOAT_EQ(out[0].a, 1.0f);
    // Coverage 1 at opacity 0.5: half the table colour, half the picture.
    const auto table = ramp_table(1.0f);
    const rgba c = table_at(table, qel::shaders::tintara_level(0, 0.2f, 0.6f, 0.1f));
    out = code(frame, table, 0, 0.5f);
    EXPECT_NEAR(out[0].r, c.r * 0.5f + 0.2f * 0.5f, 2e-4);
    EXPECT_NEAR(out[0].g, c.g * 0.5f + 0.6f * 0.5f, 2e-4);
    EXPECT_NEAR(out[0].b, 0.25f * 0.5f + 0.1f * 0.5f, 2e-4);
}

// Every 8-bit value in each channel: greys in the first row, then mixes that vary each channel differently.
std::vector<uint8_t> every_byte_frame(int w, int h) {
    std::vector<uint8_t> frame;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int r = x, g = y == 0 ? x : (x * 7 + y * 16) & 255, b = y == 0 ? x : (x * 3 + y * 29) & 255;
            frame.insert(frame.end(), {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t((x * 5 + y) & 255)});
        }
    }
    return frame;
}

// The viewer's own table of the first built-in preset; one with every kind of stretch: constant colour at
// alpha 1 and at alpha 0, a ramp with a varying alpha, and a ramp at alpha 1; and one of steep ramps (two to
// twelve bytes an entry, rising and falling) and jumps at alpha 1.
std::vector<std::vector<rgba>> coding_tables() {
    qel::tintara engine;
    engine.init(false);
    engine.load_legacy_preset(0);
    qel::tintara_settings settings;
    std::vector<rgba> preset(1024);
    engine.process(settings, &preset[0].r);
    std::vector<rgba> stretches(1024), steep(1024);
    for (int i = 0; i < 1024; ++i) {
        const float t = float(i % 256) / 255.0f;
        stretches[i] = i < 256   ? rgba{0.3f, 0.8f, 0.1f, 1.0f}
                       : i < 512 ? rgba{0.9f, 0.2f, 0.4f, 0.0f}
                       : i < 768 ? rgba{t, 1.0f - t, 0.5f, t}
                                 : rgba{t, t * 0.5f, 1.0f - t, 1.0f};
        const float u = float(i) / 1023.0f;
        steep[i] = {std::fmod(u * float(2 + i / 100), 1.0f), 1.0f - std::fmod(u * 9.0f, 1.0f), u * u, 1.0f};
    }
    return {preset, stretches, steep};
}

template <class T>
void write_file(const std::string& path, const std::vector<T>& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), data.size() * sizeof(T));
}

// The texel form (integer paths and eight-pixel float blocks) gives the bytes of the colour form and of the
// numpy reference, for luma and both saturation measures, at full, partial and no opacity.
// Frames drawn at their own size take their texels whether the coordinates' centres are proven from the
// rasteriser's statements (shortcuts on) or checked pixel by pixel: the same bytes, at sizes from one texel
// to wider than 4K, in spans of every length the rows split into.
TEST_F(TintaraProgram, CentresProvenOrCheckedCodeTheSameBytes) {
    const auto table = ramp_table(0.7f);
    const int sizes[][2] = {{1, 1}, {3, 2}, {257, 3}, {1920, 2}, {3840, 2}, {4099, 1}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        std::vector<uint8_t> frame(size_t(w) * h * 4);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 4 == 3 ? 255 : uint8_t(i * 97 + i / 7);
        std::vector<uint8_t> coded[2];
        for (bool shortcuts : {false, true}) {
            mtl_cpu::testing::set_raster_shortcuts(shortcuts);
            coded[shortcuts] = code_bytes(frame, w, h, table, 0, 1.0f);
            mtl_cpu::testing::set_raster_shortcuts(true);
        }
        EXPECT_EQ(coded[0].size(), frame.size()) << w << " x " << h;
        EXPECT_TRUE(coded[0] == coded[1]) << w << " x " << h;
    }
}

TEST_F(TintaraProgram, EveryByteValueCodesAsTheReferenceInBothForms) {
    constexpr int w = 256, h = 16;
    const std::vector<uint8_t> frame = every_byte_frame(w, h);
    const std::string dir = testing::TempDir();
    write_file(dir + "/coding_frame.raw", frame);
    const auto tables = coding_tables();
    for (std::size_t t = 0; t < tables.size(); ++t) {
        write_file(dir + "/coding_table.raw", tables[t]);
        for (int mode : {0, 2, 3}) {
            for (float opacity : {1.0f, 0.6f, 0.0f}) {
                const std::string which = "table " + std::to_string(t) + " mode " + std::to_string(mode) +
                                          " opacity " + std::to_string(opacity);
                const auto texel_form = code_bytes(frame, w, h, tables[t], mode, opacity);
                mtl_cpu::testing::set_fragment_texel_writes(false);
                const auto colour_form = code_bytes(frame, w, h, tables[t], mode, opacity);
                mtl_cpu::testing::set_fragment_texel_writes(true);
                ASSERT_EQ(texel_form.size(), frame.size()) << which;
                EXPECT_TRUE(texel_form == colour_form) << which;
                const std::string out = dir + "/coding_out.raw";
                const auto lines = test_support::run_python(
                    "tests/remote/coding_reference.py " + dir + "/coding_frame.raw " + dir +
                    "/coding_table.raw " + out + " " + std::to_string(mode) + " " + std::to_string(opacity));
                ASSERT_EQ(lines, std::vector<std::string>{"ok"}) << which;
                std::ifstream in(out, std::ios::binary);
                const std::vector<uint8_t> reference{std::istreambuf_iterator<char>(in), {}};
                ASSERT_EQ(reference.size(), frame.size()) << which;
                std::size_t differ = 0;
                for (std::size_t i = 0; i < frame.size(); ++i) differ += texel_form[i] != reference[i];
                EXPECT_EQ(differ, 0u) << which;
            }
        }
    }
}

}  // namespace
