// The font loader's interface parts: the atlas texture in the runtime's registry and text drawn into draw
// lists and geometry builders.
#include <imgui.h>

#include "kwel/system/geometry_builder.h"
#include "kwel/system/resource_system.h"
#include "qel/common/custom_font_loader.h"

namespace qel {

// Moves a loader's glyph atlas to the GPU and draws text with it. The upload stores a texture
// handle in the loader, the draw paths read that handle, and the release gives it back to the
// resource system. Both draw paths use the loader's layout, which calls a lambda for each visible
// glyph, so they place glyphs alike and differ in where the quad goes.
bool upload_font_atlas(CustomFontLoader& loader, int width, int height, const unsigned char* pixels,
                       int channels) {
    if (!kwel::system::resource_system::ptr) return false;
    kwel::system::texture_desc desc;
    desc.width = width;
    desc.height = height;
    desc.pixel_format = kwel::system::texture::RGBA8Unorm;
    desc.data = pixels;
    // The format above is four bytes per pixel, so channels has to be 4 for the size to match it.
    // The cast comes first so that the product is computed in 64 bits.
    desc.data_size = static_cast<std::uint64_t>(width) * height * channels;
    desc.label = "FontLoader";
    loader.texture = kwel::system::resource_system::ptr->new_texture(desc);
    return true;
}

// Leaves the handle in the loader; CustomFontLoader::release resets it after this call.
void release_font_atlas(CustomFontLoader& loader) {
    if (!loader.texture.is_null() && kwel::system::resource_system::ptr)
        kwel::system::resource_system::ptr->release(loader.texture);
}

// The atlas goes to the draw list as the GPU texture object that the interface renderer binds.
template <class Char>
void CustomFontLoader::print_draw_list(ImDrawList* draw_list, glm::vec2 position, const Char* text,
                                       std::uint32_t colour) const {
    if (!draw_list || texture.is_null() || !kwel::system::resource_system::ptr) return;
    void* atlas_texture = kwel::system::resource_system::ptr->get_texture_handle(texture);
    if (!atlas_texture) return;
    layout(position, text, [&](glm::vec2 a, glm::vec2 b, glm::vec2 uv_a, glm::vec2 uv_b) {
        draw_list->AddImage(static_cast<ImTextureID>(atlas_texture), ImVec2(a.x, a.y), ImVec2(b.x, b.y),
                            ImVec2(uv_a.x, uv_a.y), ImVec2(uv_b.x, uv_b.y), colour);
    });
}

void CustomFontLoader::print(ImDrawList* draw_list, glm::vec2 position, const char* text,
                             std::uint32_t colour) const {
    print_draw_list(draw_list, position, text, colour);
}

void CustomFontLoader::print(ImDrawList* draw_list, glm::vec2 position, const wchar_t* text,
                             std::uint32_t colour) const {
    print_draw_list(draw_list, position, text, colour);
}

void CustomFontLoader::print(kwel::system::geometry_builder& builder, glm::vec2 position, const char* text,
                             float) const {
    // The builder takes the registry handle itself, so unlike the draw-list path no GPU object is
    // looked up.
    layout(position, text, [&](glm::vec2 a, glm::vec2 b, glm::vec2 uv_a, glm::vec2 uv_b) {
        builder.add_rect_textured(a, b, uv_a, uv_b, texture);
    });
}

}  // namespace qel
