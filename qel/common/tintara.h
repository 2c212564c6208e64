// The colour-coding engine: preset model (settings and colour stops) and the engine object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "kwel/system/geometry_builder.h"
#include "qel/common/processing_mode.h"

struct ImDrawList;

namespace qel {

class CustomFontLoader;
struct tintara_scale_settings;
struct tintara_pixel_settings;

// One colour stop of a preset.
struct indicator_data {
    float pos = 0.0f;  // percent of the signal range (the PQ code value in the HDR mode)
    bool locked = false;
    bool dragging = false;        // run-time only
    glm::vec2 drag_mouse{0.0f};   // run-time only
    glm::vec4 rgba{0.0f};         // colour and coverage
    bool grayscale_up = false;    // segment above is a grey ramp
    bool grayscale_down = false;  // segment below is a grey ramp
    bool sharp_up = false;        // segment above is flat in this stop's colour
    bool sharp_down = false;      // segment below is flat in this stop's colour
    bool deleted = false;         // run-time only: erased by the next table build
    std::int32_t ind_id = -1;     // -1 free, 0 pinned to the white level, 1 pinned to the mastering level
};

struct tintara_settings {
    float mastering_level = 1000.0f;   // nits
    std::int32_t white_level_idx = 1;  // 0: 100 nits, 1: 203 nits, otherwise 300 nits
    float opacity = 1.0f;
    std::int32_t mode = luminosity_mode;  // a processing mode (processing_mode.h)
    std::int32_t blur = 0;                // box-blur radius in table entries
    bool use_custom_range = false;
    glm::vec4 custom_min_rgba{0.0f, 0.0f, 1.0f, 1.0f};
    glm::vec4 custom_max_rgba{1.0f, 0.8f, 0.2f, 1.0f};
    float custom_min = 40.0f;     // percent
    float custom_max = 70.0f;     // percent
    std::int32_t scale_type = 0;  // legend unit, a qel::scale_type value
};

// The HDR reference white in nits for a white-level choice.
float white_level_nits(std::int32_t white_level_idx);

// Holds the preset being shown or edited as two stop lists: one for the HDR mode, one for all others.
class tintara {
public:
    tintara();
    ~tintara();
    tintara(const tintara&) = delete;
    tintara& operator=(const tintara&) = delete;

    // Creates the burn-in font loader once; the atlas becomes a GPU texture only when cpu_only is false.
    void init(bool cpu_only);
    // Destroys the font loader; init may be called again afterwards.
    void release();

    // Builds the colour table (1024 entries) from the list the settings' mode selects.
    void process(const tintara_settings& settings, float* out);     // 4096 floats, RGBA
    void process(const tintara_settings& settings, unsigned* out);  // 1024 packed RGBA8 words

    // Replaces the SDR list with built-in preset i (0..15).
    void load_legacy_preset(int i);

    // Preset text of the list the mode selects; reading it fills the list the text's own mode selects.
    // Imports change nothing unless the whole text or file was accepted.
    std::string serialize(const tintara_settings& settings);
    bool deserialize(const std::string& text, tintara_settings& settings);
    bool import_preset(const std::string& path, tintara_settings& settings);  // ".qel"/".qelp": older layout
    bool export_preset(const std::string& path, const tintara_settings& settings);
    bool import_legacy_preset(const std::string& path, tintara_settings& settings);
    bool import_legacy_preset_from_str(const std::string& text, tintara_settings& settings);

    // LUT export; false (logged) when the size is not supported or the file cannot be written.
    bool save_lut(const std::string& path, const tintara_settings& settings, int n);
    bool save_lut_vlt(const std::string& path, const tintara_settings& settings, int size);
    std::string generate_lut_cube(const tintara_settings& settings, int n);  // empty when refused
    std::string generate_lut_vlt(const tintara_settings& settings, int size);

    // The list a preset operation uses: the HDR list exactly in mode 1.
    std::vector<indicator_data>& current_indicators(const tintara_settings& settings);

    // Element type of an image buffer: 8-bit (value / 255), 16-bit (value / 65535) or float.
    enum pixel_format : std::int32_t { u8 = 0, u16 = 1, f32 = 2 };
    // CPU colour coding of a packed image (rows top to bottom, `channels` elements a pixel, 3 or 4) from
    // preset text, with the level legend burnt in; dst has src's layout. False (logged) on a refused call.
    static bool process_buffer(const std::string& preset, const void* src, void* dst, int width, int height,
                               int channels, pixel_format format);
    // One output pixel from a float colour table, or the legend strip's pixel strictly inside its rectangle.
    static void process_pixel(const tintara_settings& settings, const tintara_pixel_settings& pixel);

    // Draws the level legend into the request's targets; true when a stop or the bar width changed.
    // Does not rebuild the colour table.
    bool draw_tintara_scale(tintara_settings& settings, const tintara_scale_settings& request);
    // The settings editor inside the caller's window, and the selected stop's popup beside the legend;
    // edits the settings, the request's compact flag and the current stops. True when anything changed.
    bool draw_tintara_settings(tintara_settings& settings, tintara_scale_settings& request);
    // One stop's handle beside the bar (origin: the bar's top-right corner): 0 nothing, 1 clicked,
    // 2 moved or deleted.
    int draw_indicator(const tintara_settings& settings, ImDrawList* draw_list, indicator_data& stop,
                       const glm::vec2& origin, float height);

    // Level legend state and layout.
    bool drag_active = false;
    std::int32_t selected_stop = -1;
    glm::vec2 bar_min{0.0f};
    glm::vec2 bar_max{0.0f};
    glm::vec2 popup_size{0.0f};
    bool popup_hovered = false;
    float handle_size = 14.0f;
    glm::vec2 default_margins{15.0f, 30.0f};
    float bar_width = 40.0f;
    bool small_handles = true;
    bool compact = false;

    kwel::system::geometry_builder overlay;
    std::unique_ptr<CustomFontLoader> font_loader;  // null until init
    std::vector<indicator_data> indicators;         // SDR list
    std::vector<indicator_data> indicators_hdr;     // HDR list
};

// Default stop lists of a new engine.
std::vector<indicator_data> default_sdr_indicators();
std::vector<indicator_data> default_hdr_indicators();

}  // namespace qel
