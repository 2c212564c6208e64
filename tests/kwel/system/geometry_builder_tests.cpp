// Geometry builder: vertex layout, command records, strips and buffer views.
#include <gtest/gtest.h>

#include <vector>

#include "kwel/system/geometry_builder.h"

using kwel::system::geometry_builder;
using kwel::system::range;
using kwel::system::texture;

namespace {

// Being in the unnamed namespace, this operator is not found by argument-dependent lookup from
// inside EXPECT_EQ, so the tests compare within EXPECT_TRUE. The extra parentheses there keep the
// commas of the braced command from splitting the macro's arguments.
bool operator==(const geometry_builder::command& a, const geometry_builder::command& b) {
    return a.first == b.first && a.count == b.count && a.primitive == b.primitive && a.texture == b.texture;
}

TEST(GeometryBuilder, RectOutlineThenLineAfterClear) {
    geometry_builder g;
    g.add_rect_filled({0, 0}, {1, 1}, glm::vec4(1));
    g.clear();
    const glm::vec4 red(1, 0, 0, 1);
    g.add_rect({10, 20}, {30, 40}, red);
    g.add_line({1, 2}, {3, 4}, red);
    ASSERT_EQ(g.commands().size(), 2u);
    // The outline starts at vertex 0 although a rectangle was added before clear(), so clearing
    // restarts the numbering. The line then starts at vertex 5, right after the outline's five.
    EXPECT_TRUE((g.commands()[0] == geometry_builder::command{0, 5, 2, 0}));
    EXPECT_TRUE((g.commands()[1] == geometry_builder::command{5, 2, 2, 0}));
    // Seven vertices, five for the outline and two for the line, at eight floats each.
    ASSERT_EQ(g.vertices().size(), 56u);
    // Outline corners in order, closing at min; untextured vertices carry (0, 0) and the colour.
    const float corners[5][2] = {{10, 20}, {30, 20}, {30, 40}, {10, 40}, {10, 20}};
    for (int v = 0; v < 5; ++v) {
        const std::vector<float> want = {corners[v][0], corners[v][1], 0, 0, 1, 0, 0, 1};
        EXPECT_EQ(std::vector<float>(g.vertices().begin() + 8 * v, g.vertices().begin() + 8 * v + 8), want)
            << v;
    }
}

TEST(GeometryBuilder, TexturedRectsOverWholeTextureMatch) {
    geometry_builder a, b;
    const texture tex{0x02000005};
    a.add_rect_textured({5, 6}, {7, 8}, {0, 0}, {1, 1}, tex);
    b.add_rect_textured({5, 6}, {7, 8}, tex);
    EXPECT_EQ(a.vertices(), b.vertices());
    ASSERT_EQ(a.commands().size(), 1u);
    EXPECT_TRUE((a.commands()[0] == geometry_builder::command{0, 4, 0, tex.id}));
    // Strip order min, (max.x, min.y), (min.x, max.y), max with matching coordinates, white.
    const std::vector<float> third = {5, 8, 0, 1, 1, 1, 1, 1};
    // Vertex 2 starts at float 2 * 8 = 16: position (5, 8), coordinates (0, 1), then white.
    EXPECT_EQ(std::vector<float>(a.vertices().begin() + 16, a.vertices().begin() + 24), third);
}

TEST(GeometryBuilder, LineStripCountsWholePoints) {
    geometry_builder g;
    const float pts[5] = {1, 2, 3, 4, 5};
    // The range is sized in bytes: 20 bytes are five floats, which make two whole points of two
    // floats. The odd fifth float is ignored.
    EXPECT_EQ(g.add_line_strip(range{pts, 20}, glm::vec4(1), 2), 2u);
    EXPECT_EQ(g.vertices().size(), 16u);
    // Seven bytes are less than one 8-byte point, so no vertex is added. A command is still
    // recorded, with count 0 and first 2, the next free vertex.
    EXPECT_EQ(g.add_line_strip(range{pts, 7}, glm::vec4(1), 2), 0u);
    EXPECT_EQ(g.vertices().size(), 16u);
    ASSERT_EQ(g.commands().size(), 2u);
    EXPECT_TRUE((g.commands()[1] == geometry_builder::command{2, 0, 2, 0}));
}

TEST(GeometryBuilder, ThreeDimensionalAndTexturedStrips) {
    geometry_builder g;
    const float pts[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(g.add_triangle_strip(range{pts, sizeof pts}, glm::vec4(0.5f), 3), 2u);
    ASSERT_EQ(g.vertices().size(), 18u);  // 9 floats per vertex
    // Float 9 is the x of the second vertex, and its colour starts five floats later, at 14.
    EXPECT_EQ(g.vertices()[9], 4.0f);
    EXPECT_EQ(g.vertices()[14], 0.5f);  // x y z u v, then the colour
    // Fewer coordinate pairs than points: the rest get (0, 0) instead of reading past the array.
    geometry_builder t;
    const float uv[2] = {0.25f, 0.75f};
    // The same six floats now make three points of two. The single coordinate pair goes to vertex
    // 0; float 10, the u of vertex 1, is therefore 0.
    EXPECT_EQ(t.add_triangle_strip(range{pts, sizeof pts}, range{uv, sizeof uv}, texture{7}, 2), 3u);
    ASSERT_EQ(t.vertices().size(), 24u);
    EXPECT_EQ(t.vertices()[2], 0.25f);
    EXPECT_EQ(t.vertices()[3], 0.75f);
    EXPECT_EQ(t.vertices()[10], 0.0f);
    EXPECT_EQ(t.vertices()[23], 1.0f);
    EXPECT_TRUE((t.commands()[0] == geometry_builder::command{0, 3, 0, 7}));
}

TEST(GeometryBuilder, BuffersViewTheArrays) {
    geometry_builder g;
    g.add_rect_filled({0, 0}, {2, 2}, glm::vec4(1));
    kwel::system::render_pass_geometry_data d;
    g.get_buffers(d);
    // The views hold the builder's own pointers, not copies, so they are good only while the
    // builder lives and its arrays are not reallocated by further additions.
    EXPECT_EQ(d.vertices, g.vertices().data());
    EXPECT_EQ(d.vertices_size, 32 * sizeof(float));
    EXPECT_EQ(d.commands, g.commands().data());
    EXPECT_EQ(d.commands_size, 16u);
    const float* storage = g.vertices().data();
    g.clear();
    g.add_rect_filled({0, 0}, {2, 2}, glm::vec4(1));
    EXPECT_EQ(g.vertices().data(), storage);  // storage kept across clear
}

}  // namespace
