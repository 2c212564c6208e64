// The preset editor's window: GPU objects made at init, one colour-coding pass and the interface per
// frame, the colour table rebuilt only in frames that changed the preset.
#include "ofx/tintara_app.h"

#include <imgui.h>

#include <vector>

#include "kwel/app/imgui_extras.h"
#include "kwel/core/logger.h"
#include "kwel/image/image.h"
#include "kwel/system/input_targets.h"
#include "kwel/system/render_pass.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/shader_types.h"
#include "ofx/tintara_app_shader.h"
#include "qel/common/tintara_presets.h"

namespace qel {

namespace {

// Drives the preset editor from textures and one shader that init makes and every draw uses. A
// draw renders image_sample through the table texture into tintara_result, then shows both
// pictures and the widgets. The widgets change m_tintara or m_settings and raise m_dirty; the
// table is rebuilt last, so an edit colours the picture from the next frame on. Both save commands
// fill m_result and set m_saved before they quit, while the other exits leave the two untouched.
constexpr int k_table_entries = 1024;

// The colour table, shared by every editor of the process (one runs at a time).
std::vector<float>& table_buffer() {
    // Holds 4096 floats, four per entry, and is never resized, so its data pointer stays valid
    // after rebuild_table returns.
    static std::vector<float> buffer(k_table_entries * 4, 0.0f);
    return buffer;
}

kwel::system::texture_desc texture_2d(int w, int h, kwel::system::texture::pixel_format format,
                                      const char* label) {
    kwel::system::texture_desc d;
    d.width = w;
    d.height = h;
    d.pixel_format = format;
    d.label = label;
    return d;
}

// The table is one pixel wide and 1024 high because the shader samples it at (0.5, level), with
// the level running down the height. Without data the size is 0, as init needs for an empty
// texture; with data it is 1024 * 4 * 4 = 16384 bytes.
kwel::system::texture_desc mapping_desc(const void* data) {
    kwel::system::texture_desc d =
        texture_2d(1, k_table_entries, kwel::system::texture::RGBA32Float, "tintara mapping");
    d.data = data;
    d.data_size = data ? k_table_entries * 4 * sizeof(float) : 0;
    return d;
}

// Must follow its widget directly: any item drawn in between would take the name instead.
void mark(const char* name) {
    kwel::system::input_targets::mark_last_item(name);
}

// Opens a menu of the menu bar; its label is recorded for the input script before it is drawn (an open
// menu's last item is inside its list).
bool begin_menu(const char* label) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::CalcTextSize(label);
    // The rectangle is the label's text box: a cursor at (100, 4) and a text of 30 x 13 give 100,
    // 4, 130, 17.
    kwel::system::input_targets::mark(label, {at.x, at.y, at.x + size.x, at.y + size.y});
    return ImGui::BeginMenu(label);
}

// The first-use condition lets a window keep the place the user gave it, although draw_windows
// passes a rectangle every frame.
void place(const window_rect& r) {
    ImGui::SetNextWindowPos(ImVec2(r.x, r.y), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(r.w, r.h), ImGuiCond_FirstUseEver);
}

}  // namespace

// The right and lower panes take what the others leave, so the three tile the area without gaps.
// An area of 1280 x 700 gives a 960 x 700 overlay, 320 x 455 settings and a 320 x 245 original.
editor_layout default_editor_layout(float x, float y, float width, float height) {
    const float left = width * 0.75f;
    const float top = height * 0.65f;
    editor_layout l;
    l.overlay = {x, y, left, height};
    l.settings = {x + left, y, width - left, top};
    l.original = {x + left, y + top, width - left, height - top};
    return l;
}

TintaraApp::TintaraApp(int w, int h, int channels, const std::uint8_t* pixels, const std::string& serialized)
    : m_buf(pixels), m_img_w(w), m_img_h(h), m_chan(channels), m_serialized(serialized) {
    // These values hold for the editor's whole life; draw_windows fills in the draw list, origin,
    // size and table texture each frame.
    m_scale_settings.editable = true;
    m_scale_settings.scale = 1.0f;
    m_scale_settings.scale_layout = false;
    m_scale_settings.clear_buffer = true;
    m_scale_settings.margins = {-1.0f, -1.0f};
    m_scale_settings.to_buffer = false;
}

TintaraApp::~TintaraApp() = default;

bool TintaraApp::init() {
    kwel::core::log()->info("TintaraApp::init() called, m_img_w={}, m_img_h={}, m_chan={}, m_buf={}", m_img_w,
                            m_img_h, m_chan, m_buf ? "valid" : "nullptr");
    kwel::system::resource_system* resources = kwel::system::resource_system::ptr;
    if (!resources) {
        kwel::core::log()->error("TintaraApp::init: no runtime");
        return false;
    }
    if (m_buf && m_img_w >= 1 && m_img_h >= 1 && (m_chan == 3 || m_chan == 4)) {
        // The factor is 4 even for three-channel input, because the pixels are widened to RGBA
        // first. Each side is cast before multiplying, so the product is not formed in int.
        const std::size_t bytes = std::size_t(m_img_w) * std::size_t(m_img_h) * 4u;
        std::vector<std::uint8_t> rgba(bytes, 0);
        kwel::image::image::convert<unsigned char, unsigned char>(
            std::uint32_t(m_img_w), std::uint32_t(m_img_h), m_buf, std::uint8_t(m_chan), rgba.data(), 4, true,
            false);
        kwel::system::texture_desc d = texture_2d(m_img_w, m_img_h, kwel::system::texture::RGBA8Unorm, "");
        // The description only points into rgba, which therefore has to live until new_texture has
        // been called.
        d.data = rgba.data();
        d.data_size = bytes;
        image_sample = resources->new_texture(d);
    } else {
        // Without usable pixels one grey pixel stands for the frame. Sides below 1 are raised
        // because the result texture and the pass take their size from them; valid sides are kept,
        // so null pixels at 1920 x 1080 still give a result of that size.
        if (m_img_w < 1) m_img_w = 1;
        if (m_img_h < 1) m_img_h = 1;
        static const std::uint8_t grey[4] = {128, 128, 128, 255};
        kwel::system::texture_desc d = texture_2d(1, 1, kwel::system::texture::RGBA8Unorm, "");
        d.data = grey;
        d.data_size = sizeof grey;
        image_sample = resources->new_texture(d);
    }

    kwel::core::log()->info("TintaraApp: sokol_desc = {}", "valid");
    kwel::system::shader_desc program;
    program.label = "tintara";
    program.sg_desc = &shaders::tintara_program_shader_desc();
    tintara_shader = resources->new_shader(program);
    // Only a missing shader ends init early; the texture handles are tested by missing_object at
    // every draw.
    if (tintara_shader.is_null()) {
        kwel::core::log()->error("TintaraApp: failed to create tintara_shader");
        return false;
    }
    kwel::core::log()->info("TintaraApp: shader created successfully, id = {}", tintara_shader.id);

    kwel::system::texture_desc result =
        texture_2d(m_img_w, m_img_h, kwel::system::texture::RGBA8Unorm, "tintara result");
    result.render_target = true;
    tintara_result = resources->new_texture(result);
    // Created empty: m_dirty starts out true, so the first complete draw uploads the table.
    tintara_mapping = resources->new_texture(mapping_desc(nullptr));
    m_tintara.init(false);
    // An empty text leaves the settings at their defaults; a stored preset is read only after
    // m_tintara is initialised.
    if (!m_serialized.empty()) m_tintara.deserialize(m_serialized, m_settings);
    return true;
}

const char* TintaraApp::missing_object() const {
    if (tintara_shader.is_null()) return "tintara_shader";
    if (tintara_result.is_null()) return "tintara_result";
    if (image_sample.is_null()) return "image_sample";
    if (tintara_mapping.is_null()) return "tintara_mapping";
    return nullptr;
}

void TintaraApp::draw_failure(const char* missing) {
    kwel::core::log()->error("draw: {} is invalid", missing);
    // The window cannot be closed from its title bar: this is the way out.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Set without a condition, unlike in place, so the message keeps covering the work area when
    // the viewport changes size.
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin("Preset editor", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    ImGui::Text("The preset editor cannot show the frame: %s could not be made.", missing);
    if (ImGui::Button("Cancel", ImVec2(120, 30))) quit();
    mark("Cancel");
    ImGui::End();
}

void TintaraApp::draw() {
    if (const char* missing = missing_object()) {
        draw_failure(missing);
        return;
    }
    kwel::system::render_pass_desc pass;
    pass.target = tintara_result;
    pass.shader = tintara_shader;
    pass.width = m_img_w;
    pass.height = m_img_h;
    pass.load_action = 2;
    pass.clear_color[3] = 1.0f;
    // The slots must match the shader text: texture 0 is the frame, texture 1 the table.
    pass.inputs[0] = {0, image_sample};
    pass.inputs[1] = {1, tintara_mapping};
    const fs_params params{m_settings.opacity, m_settings.mode};
    // The pass holds a pointer to params, so params must stay in scope until render_pass is
    // called.
    pass.uniforms[0] = {&params, sizeof params};
    pass.label = "";
    if (kwel::system::render_system::ptr) kwel::system::render_system::ptr->render_pass(pass);

    draw_menu_bar();
    draw_windows();
    // Comes after the menus and windows so that several edits in one frame cost a single rebuild.
    if (m_dirty) rebuild_table();
}

void TintaraApp::draw_menu_bar() {
    if (!ImGui::BeginMainMenuBar()) return;
    if (begin_menu("File")) {
        if (ImGui::MenuItem("Save & Exit")) {
            // The text is written before quit, so m_result is complete by the time the editor is
            // asked to end.
            create_result();
            m_saved = true;
            quit();
        }
        // Runs in every frame in which the menu is open, not just on a click, so the input script
        // can find the item.
        mark("File/Save & Exit");
        if (ImGui::MenuItem("Exit without saving")) quit();
        mark("File/Exit without saving");
        ImGui::EndMenu();
    }
    if (begin_menu("View")) {
        // ImGui flips m_fit_scale itself; the table does not depend on it, so m_dirty stays as it
        // is.
        ImGui::MenuItem("Fit scale to window height", nullptr, &m_fit_scale);
        mark("View/Fit scale to window height");
        ImGui::EndMenu();
    }
    if (begin_menu("Preset")) {
        for (int i = 0; i < builtin_preset_count; ++i) {
            if (ImGui::MenuItem(preset_name[i])) {
                // A built-in preset starts in mode 0, whatever mode was being edited; the opacity
                // is kept.
                m_settings.mode = 0;
                m_tintara.load_legacy_preset(i);
                m_dirty = true;
            }
            // The temporary string lives until the call ends, which keeps the c_str pointer valid
            // for mark.
            mark((std::string("Preset/") + preset_name[i]).c_str());
        }
        ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
}

void TintaraApp::draw_windows() {
    // Below the menu bar: the work area learns of the bar only in the frame after it is first drawn.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float bar = ImGui::GetFrameHeight();
    const editor_layout layout = default_editor_layout(viewport->Pos.x, viewport->Pos.y + bar,
                                                       viewport->Size.x, viewport->Size.y - bar);

    place(layout.original);
    ImGui::Begin("Original Image");
    ImGui::ImageFit(image_sample);
    ImGui::End();

    place(layout.overlay);
    ImGui::Begin("Tintara Overlay");
    // Origin and free space are read before ImageFit, which moves the cursor and uses up the
    // space.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 available = ImGui::GetContentRegionAvail();
    const ImVec2 drawn = ImGui::ImageFit(tintara_result);
    // The draw list belongs to the current window, so it is fetched between Begin and End in every
    // frame.
    m_scale_settings.draw_list = ImGui::GetWindowDrawList();
    m_scale_settings.origin = {origin.x, origin.y};
    // The scale follows the height of the drawn picture, or that of the whole content area when
    // fitting is on.
    m_scale_settings.size = m_fit_scale ? glm::vec2(available.x, available.y) : glm::vec2(drawn.x, drawn.y);
    m_scale_settings.table_texture = tintara_mapping;
    if (m_tintara.draw_tintara_scale(m_settings, m_scale_settings)) m_dirty = true;
    ImGui::End();

    place(layout.settings);
    ImGui::Begin("General Settings");
    // Drawn after the overlay because it receives the scale settings that the overlay has just
    // filled for this frame.
    if (m_tintara.draw_tintara_settings(m_settings, m_scale_settings)) m_dirty = true;
    ImGui::Separator();
    // Two buttons of 0.48 leave 4 percent for the gap: a width of 300 gives 144 each and 12
    // between them.
    const ImVec2 button(0.48f * ImGui::GetContentRegionAvail().x, 30.0f);
    if (ImGui::Button("Cancel", button)) quit();
    mark("Cancel");
    ImGui::SameLine();
    if (ImGui::Button("Save & Close", button)) {
        create_result();
        m_saved = true;
        quit();
    }
    mark("Save & Close");
    ImGui::End();
}

void TintaraApp::rebuild_table() {
    std::vector<float>& table = table_buffer();
    // Writes through a bare pointer, so the buffer has to hold all 1024 entries of four floats.
    m_tintara.process(m_settings, table.data());
    if (kwel::system::resource_system* resources = kwel::system::resource_system::ptr)
        resources->update_texture(tintara_mapping, mapping_desc(table.data()));
    m_dirty = false;
}

void TintaraApp::create_result() {
    m_result = m_tintara.serialize(m_settings);
}

void TintaraApp::shutdown() {
    m_tintara.release();
}

}  // namespace qel
