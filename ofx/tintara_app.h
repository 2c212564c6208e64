// The plug-in's modal preset editor: the grabbed frame, the same frame colour-coded by the preset being
// edited, the level legend with its stops and the settings editor; saving hands back the preset text.
#pragma once

#include <cstdint>
#include <string>

#include "kwel/app/app.h"
#include "kwel/system/handles.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_legend.h"

namespace qel {

// A window rectangle in points.
struct window_rect {
    float x = 0, y = 0, w = 0, h = 0;
};

// The editor's first layout over the work area below the menu bar: the coded frame on the left three
// quarters, the settings at the top right (0.65 of the height), the original frame below them.
struct editor_layout {
    window_rect overlay, settings, original;
};
editor_layout default_editor_layout(float x, float y, float width, float height);

class TintaraApp : public kwel::app {
public:
    // Keeps the pixel pointer (not a copy) until init; the text is copied. Touches no GPU object.
    TintaraApp(int w, int h, int channels, const std::uint8_t* pixels, const std::string& serialized);
    ~TintaraApp() override;

    bool on_entry() override { return true; }
    void on_exit() override {}
    bool init() override;
    void draw() override;
    void shutdown() override;

    // m_result = the preset text of the settings being edited.
    void create_result();

    const std::uint8_t* m_buf;
    kwel::system::shader tintara_shader;
    kwel::system::texture image_sample;
    kwel::system::texture tintara_mapping;
    kwel::system::texture tintara_result;
    qel::tintara m_tintara;
    qel::tintara_settings m_settings;
    qel::tintara_scale_settings m_scale_settings;
    std::int32_t m_img_w;
    std::int32_t m_img_h;
    std::int32_t m_chan;
    bool m_dirty = true;
    bool m_fit_scale = false;
    bool m_saved = false;
    std::string m_result;
    std::string m_serialized;

private:
    // The first missing GPU object's name, or null when all exist.
    const char* missing_object() const;
    void draw_failure(const char* missing);
    void draw_menu_bar();
    void draw_windows();
    void rebuild_table();
};

}  // namespace qel
