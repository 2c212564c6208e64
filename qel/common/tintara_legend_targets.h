// The legend's on-screen and GPU targets, called by draw_tintara_scale through the parts that the interface
// library installs (the engine alone burns the legend in on the CPU).
#pragma once

#include <glm/vec2.hpp>

#include "qel/common/tintara.h"
#include "qel/common/tintara_legend.h"

namespace qel::legend {

// One tick row of the unit's table, placed on the screen bar.
struct row {
    const char* text;  // "" for an unlabelled tick
    float ys;          // screen y of the row
    glm::vec2 size;    // label size at the loader's scale
    float offset;      // vertical label offset on screen
    bool ticked;       // every row but the first and the last
    float tick;        // tick length, 5 labelled or 3
};

// Click-to-add on the bar; answers whether a stop was added and whether the mouse hovers the bar.
bool click_to_add(tintara& engine, tintara_settings& settings, bool& hovered);
void screen_bar(const tintara& engine, const tintara_scale_settings& request, bool hovered);
void screen_row(const tintara& engine, ImDrawList* draw_list, const row& r);
// The handles of the current list; answers whether a stop moved or was deleted.
bool screen_handles(tintara& engine, tintara_settings& settings, ImDrawList* draw_list);

void gpu_row(tintara& engine, const row& r);
// Frame outlines into the overlay, then the overlay drawn into the double-size texture and resolved.
void gpu_finish(tintara& engine, const tintara_scale_settings& request, float bar_height);

// The interface library's parts of the legend and of the font loader (runtime textures, draw lists, overlay).
struct interface_parts {
    bool (*click_to_add)(tintara& engine, tintara_settings& settings, bool& hovered);
    void (*screen_bar)(const tintara& engine, const tintara_scale_settings& request, bool hovered);
    void (*screen_row)(const tintara& engine, ImDrawList* draw_list, const row& r);
    bool (*screen_handles)(tintara& engine, tintara_settings& settings, ImDrawList* draw_list);
    void (*gpu_row)(tintara& engine, const row& r);
    void (*gpu_finish)(tintara& engine, const tintara_scale_settings& request, float bar_height);
    void (*clear_overlay)(tintara& engine);
    bool (*upload_atlas)(CustomFontLoader& loader, int width, int height, const unsigned char* pixels,
                         int channels);
    void (*release_atlas)(CustomFontLoader& loader);
};

// The installed parts; null when the program links the engine alone.
const interface_parts* installed_interface();
// Called once by the interface library when its code is loaded.
void install_interface(const interface_parts* parts);

}  // namespace qel::legend
