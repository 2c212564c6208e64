// Geometry builder: appends vertices and records one command per added shape.
#include "kwel/system/geometry_builder.h"

#include <cstring>

namespace kwel::system {

namespace {
// Each shape is recorded in two steps that must stay in this order: begin_command notes where the
// vertices will start and how many follow, then exactly that many are appended. The fixed shapes
// write eight floats per vertex through push_vertex, while strips go through add_strip, which
// copies raw points of two or three coordinates. get_buffers exposes both arrays without copying
// them.
const glm::vec4 white(1.0f);
}

void geometry_builder::begin_command(std::uint32_t vertex_floats, std::uint32_t count, std::uint32_t prim,
                                     resource_id tex) {
    // The start is counted in vertices, not floats: with one line stored, 16 floats / 8 gives 2
    // for the next two-dimensional shape.
    const auto first = static_cast<std::uint32_t>(vertices_.size() / vertex_floats);
    commands_.push_back({first, count, prim, tex});
}

void geometry_builder::push_vertex(glm::vec2 pos, glm::vec2 uv, glm::vec4 colour) {
    push(pos);
    push(uv);
    push(colour);
}

void geometry_builder::add_line(glm::vec2 a, glm::vec2 b, glm::vec4 colour) {
    begin_command(vertex_floats_2d, 2, line_strip, 0);
    push_vertex(a, {}, colour);
    push_vertex(b, {}, colour);
}

void geometry_builder::add_rect(glm::vec2 min, glm::vec2 max, glm::vec4 colour) {
    begin_command(vertex_floats_2d, 5, line_strip, 0);
    // The first corner is repeated because a line strip does not close itself; four corners need
    // five vertices.
    for (const glm::vec2 p : {min, glm::vec2(max.x, min.y), max, glm::vec2(min.x, max.y), min})
        push_vertex(p, {}, colour);
}

void geometry_builder::add_rect_filled(glm::vec2 min, glm::vec2 max, glm::vec4 colour) {
    begin_command(vertex_floats_2d, 4, triangle_strip, 0);
    // Corners go in zigzag order, so the triangles 0-1-2 and 1-2-3 share a diagonal and cover the
    // rectangle; going round the edge would not.
    for (const glm::vec2 p : {min, glm::vec2(max.x, min.y), glm::vec2(min.x, max.y), max})
        push_vertex(p, {}, colour);
}

void geometry_builder::add_rect_textured(glm::vec2 min, glm::vec2 max, glm::vec2 uv_min, glm::vec2 uv_max,
                                         texture tex) {
    begin_command(vertex_floats_2d, 4, triangle_strip, tex.id);
    push_vertex(min, uv_min, white);
    push_vertex({max.x, min.y}, {uv_max.x, uv_min.y}, white);
    push_vertex({min.x, max.y}, {uv_min.x, uv_max.y}, white);
    push_vertex(max, uv_max, white);
}

void geometry_builder::add_rect_textured(glm::vec2 min, glm::vec2 max, texture tex) {
    add_rect_textured(min, max, glm::vec2(0.0f), glm::vec2(1.0f), tex);
}

std::uint32_t geometry_builder::add_strip(range points, const range* uvs, glm::vec4 colour,
                                          std::uint32_t prim, resource_id tex, int dimension) {
    const std::size_t coords = dimension == 2 ? 2 : 3;
    // The division drops an incomplete last point: 20 bytes of pairs give 20 / 8 = 2 points. An
    // empty range still records a command, with count 0.
    const auto count = static_cast<std::uint32_t>(points.size / (coords * sizeof(float)));
    const std::size_t uv_count = uvs ? uvs->size / (2 * sizeof(float)) : 0;
    begin_command(static_cast<std::uint32_t>(6 + coords), count, prim, tex);
    for (std::uint32_t i = 0; i < count; ++i) {
        float p[3];
        // Copied bytewise, so the source needs no float alignment; in two dimensions p[2] stays
        // unset and is not appended.
        std::memcpy(p, static_cast<const char*>(points.ptr) + i * coords * sizeof(float),
                    coords * sizeof(float));
        vertices_.insert(vertices_.end(), p, p + coords);
        glm::vec2 uv(0.0f);
        if (i < uv_count) std::memcpy(&uv, static_cast<const char*>(uvs->ptr) + i * sizeof(uv), sizeof(uv));
        push(uv);
        push(colour);
    }
    return count;
}

std::uint32_t geometry_builder::add_line_strip(range points, glm::vec4 colour, int dimension) {
    return add_strip(points, nullptr, colour, line_strip, 0, dimension);
}

std::uint32_t geometry_builder::add_triangle_strip(range points, glm::vec4 colour, int dimension) {
    return add_strip(points, nullptr, colour, triangle_strip, 0, dimension);
}

std::uint32_t geometry_builder::add_triangle_strip(range points, range uvs, texture tex, int dimension) {
    return add_strip(points, &uvs, white, triangle_strip, tex.id, dimension);
}

void geometry_builder::push(glm::vec2 v) {
    vertices_.insert(vertices_.end(), {v.x, v.y});
}
void geometry_builder::push(glm::vec3 v) {
    vertices_.insert(vertices_.end(), {v.x, v.y, v.z});
}
void geometry_builder::push(glm::vec4 v) {
    vertices_.insert(vertices_.end(), {v.x, v.y, v.z, v.w});
}

// The pointers go straight into the builder's vectors, so they hold only until the next add, push
// or clear; sizes are in bytes.
void geometry_builder::get_buffers(render_pass_geometry_data& out) const {
    out.commands = commands_.data();
    out.commands_size = commands_.size() * sizeof(command);
    out.vertices = vertices_.data();
    out.vertices_size = vertices_.size() * sizeof(float);
}

void geometry_builder::clear() {
    commands_.clear();
    vertices_.clear();
}

}  // namespace kwel::system
