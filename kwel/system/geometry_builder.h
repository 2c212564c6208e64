// Collects 2-D lines, rectangles and strips into one vertex array and one draw-command list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "kwel/system/handles.h"
#include "kwel/system/range.h"

namespace kwel::system {

// The builder's two arrays as the geometry pass reads them.
struct render_pass_geometry_data {
    const void* commands = nullptr;
    std::size_t commands_size = 0;
    const void* vertices = nullptr;
    std::size_t vertices_size = 0;
};

class geometry_builder {
public:
    enum primitive : std::uint32_t { triangle_strip = 0, line_strip = 2 };

    // One draw: vertices [first, first + count) of the array as one primitive, with an optional texture.
    struct command {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        std::uint32_t primitive = triangle_strip;
        resource_id texture = 0;
    };

    // A two-dimensional vertex: x, y, u, v, r, g, b, a.
    static constexpr std::uint32_t vertex_floats_2d = 8;

    void add_line(glm::vec2 a, glm::vec2 b, glm::vec4 colour);
    void add_rect(glm::vec2 min, glm::vec2 max, glm::vec4 colour);
    void add_rect_filled(glm::vec2 min, glm::vec2 max, glm::vec4 colour);
    void add_rect_textured(glm::vec2 min, glm::vec2 max, glm::vec2 uv_min, glm::vec2 uv_max, texture tex);
    void add_rect_textured(glm::vec2 min, glm::vec2 max, texture tex);

    // Points are float pairs (dimension 2) or triples (otherwise); vertices then hold 6 + dimension floats.
    std::uint32_t add_line_strip(range points, glm::vec4 colour, int dimension);
    std::uint32_t add_triangle_strip(range points, glm::vec4 colour, int dimension);
    // Textured strip in white; points beyond the given coordinate pairs get (0, 0).
    std::uint32_t add_triangle_strip(range points, range uvs, texture tex, int dimension);

    void push(glm::vec2 v);
    void push(glm::vec3 v);
    void push(glm::vec4 v);

    void get_buffers(render_pass_geometry_data& out) const;
    // Empties both arrays and keeps their storage.
    void clear();

    const std::vector<command>& commands() const { return commands_; }
    const std::vector<float>& vertices() const { return vertices_; }

private:
    void begin_command(std::uint32_t vertex_floats, std::uint32_t count, std::uint32_t prim, resource_id tex);
    void push_vertex(glm::vec2 pos, glm::vec2 uv, glm::vec4 colour);
    std::uint32_t add_strip(range points, const range* uvs, glm::vec4 colour, std::uint32_t prim,
                            resource_id tex, int dimension);

    std::vector<command> commands_;
    std::vector<float> vertices_;
};

}  // namespace kwel::system
