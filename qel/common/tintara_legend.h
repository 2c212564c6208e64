// The level legend request and the CPU line drawer of the burnt-in legend.
#pragma once

#include <cstdint>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "kwel/system/handles.h"
#include "kwel/system/texture.h"

struct ImDrawList;

namespace qel {

// What the caller asks the legend to draw, and where.
struct tintara_scale_settings {
    glm::vec2 origin{0.0f};  // top-left of the legend area, screen units
    glm::vec2 size{0.0f};    // nothing is drawn unless both components are positive
    ImDrawList* draw_list = nullptr;
    bool editable = true;  // handles and click-to-add, on-screen target only
    kwel::system::texture table_texture;
    const void* table_data = nullptr;  // 1024 x RGBA float, or 1024 packed words
    std::uint64_t table_size = 0;
    std::int32_t table_packed = 0;  // non-zero: words (R << 24) | (G << 16) | (B << 8) | A
    bool compact = false;
    bool to_gpu_resolved = false;
    bool to_gpu = false;
    bool to_buffer = false;
    kwel::system::texture* output_texture = nullptr;
    kwel::system::texture* gpu_texture = nullptr;
    float scale = 1.0f;  // screen units to buffer pixels
    bool clear_buffer = true;
    bool scale_layout = false;  // the buffer's bar is the screen bar times scale; else it fills the buffer
    std::uint8_t* buffer = nullptr;  // RGBA8, rows top to bottom
    std::uint64_t buffer_size = 0;
    std::uint32_t buffer_width = 0;
    std::uint32_t buffer_height = 0;
    glm::vec2 margins{-1.0f, -1.0f};  // a negative (or NaN) component takes the engine's default
};

// Lines and outlines written straight into a caller's pixel buffer.
struct cpu_geometry_builder {
    std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bytes_per_pixel = 4;

    // Walks from `from` towards `to` one pixel per step along the longer axis, end point excluded;
    // steps outside the buffer write nothing. Colours are four floats 0..1.
    void add_line(glm::vec2 from, glm::vec2 to, glm::vec4 rgba);
    void add_rect(glm::vec2 min, glm::vec2 max, glm::vec4 rgba);
};

// Creates or updates the texture from the description through the runtime's registry; false without one.
bool ensure_texture_size(kwel::system::texture& texture, const kwel::system::texture_desc& desc);

}  // namespace qel
