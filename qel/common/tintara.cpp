// The engine object: default stop lists, font loader lifetime and the two table builds.
#include "qel/common/tintara.h"

#include "kwel/color/transfer_functions.h"
#include "qel/common/burn_in_font.h"
#include "qel/common/custom_font_loader.h"
#include "qel/common/tintara_table.h"

namespace qel {

namespace {

// Supplies the two default stop lists, creates and drops the burn-in font loader, and turns the
// current stops into the colour table. A new engine starts with both default lists, and the mode
// in the settings later picks the one to use. Both table builds go through that choice: the packed
// build runs the float build first and then packs its entries. The font loader exists only between
// init and release, and the tables are built without it.
indicator_data make_stop(float pos, bool locked, glm::vec4 rgba) {
    indicator_data s;
    s.pos = pos;
    s.locked = locked;
    s.rgba = rgba;
    return s;
}

// Scales the PQ code value to percent, the unit of pos: 10000 nits, the top of PQ, gives 100.
float pq_position(float nits) {
    return 100.0f * kwel::color::transfer_functions::linear_nits_to_pq(nits);
}

}  // namespace

std::vector<indicator_data> default_sdr_indicators() {
    struct row {
        float pos;
        bool locked;
        glm::vec4 rgba;
        bool grey_up;
        bool grey_down;
    };
    // Ordered by pos, with only the two ends locked. Grey flags come in pairs that mark one
    // segment from both sides: 4.0 has grey_up and 38.0 has grey_down.
    static const row rows[] = {
        {0.0f, true, {0.63f, 0.24f, 0.71f, 1.0f}, false, false},
        {2.5f, false, {0.63f, 0.24f, 0.71f, 1.0f}, false, false},
        {4.0f, false, {0.0f, 0.0f, 1.0f, 1.0f}, true, false},
        {38.0f, false, {0.29f, 0.29f, 0.29f, 1.0f}, false, true},
        {42.0f, false, {0.0f, 1.0f, 0.0f, 1.0f}, true, false},
        {52.0f, false, {0.48f, 0.48f, 0.48f, 1.0f}, false, true},
        {56.0f, false, {1.0f, 0.36f, 0.36f, 1.0f}, true, false},
        {97.0f, false, {0.67f, 0.67f, 0.67f, 1.0f}, false, true},
        {99.0f, false, {1.0f, 1.0f, 0.0f, 1.0f}, false, false},
        {100.0f, true, {1.0f, 0.0f, 0.0f, 1.0f}, false, false},
    };
    std::vector<indicator_data> list;
    for (const row& r : rows) {
        indicator_data s = make_stop(r.pos, r.locked, r.rgba);
        s.grayscale_up = r.grey_up;
        s.grayscale_down = r.grey_down;
        s.sharp_down = true;
        list.push_back(s);
    }
    return list;
}

std::vector<indicator_data> default_hdr_indicators() {
    std::vector<indicator_data> list;
    list.push_back(make_stop(0.0f, true, {0.0f, 0.0f, 0.0f, 1.0f}));
    list.back().grayscale_up = true;
    list.push_back(make_stop(pq_position(203.0f), true, {0.3f, 1.0f, 0.3f, 1.0f}));
    // The pinned stops at 203 and 1000 nits match the white and mastering levels that
    // tintara_settings starts with.
    list.back().ind_id = 0;
    list.push_back(make_stop(pq_position(450.0f), false, {0.3f, 1.0f, 0.3f, 1.0f}));
    list.push_back(make_stop(pq_position(600.0f), false, {0.9f, 0.9f, 0.3f, 1.0f}));
    list.back().sharp_up = true;
    list.push_back(make_stop(pq_position(1000.0f), true, {1.0f, 0.0f, 0.0f, 1.0f}));
    list.back().ind_id = 1;
    list.push_back(make_stop(pq_position(10000.0f), true, {1.0f, 0.0f, 0.0f, 1.0f}));
    return list;
}

tintara::tintara() : indicators(default_sdr_indicators()), indicators_hdr(default_hdr_indicators()) {}

// Defined here, where CustomFontLoader is a complete type, because unique_ptr needs that to delete
// it.
tintara::~tintara() = default;

void tintara::init(bool cpu_only) {
    if (!font_loader) font_loader = std::make_unique<CustomFontLoader>(&font_Futura);
    font_loader->init(font_Futura.width, font_Futura.height, burn_in_font_data, 4, !cpu_only);
}

void tintara::release() {
    if (!font_loader) return;
    font_loader->release();
    font_loader.reset();
}

std::vector<indicator_data>& tintara::current_indicators(const tintara_settings& settings) {
    return settings.mode == hdr_mode ? indicators_hdr : indicators;
}

void tintara::process(const tintara_settings& settings, float* out) {
    process_tintara(current_indicators(settings), settings, out);
}

void tintara::process(const tintara_settings& settings, unsigned* out) {
    // Scratch table of 4096 floats, 16 KiB on the stack.
    float table[4 * table_size] = {};
    process(settings, table);
    for (int i = 0; i < table_size; ++i) out[i] = pack_entry(&table[4 * i]);
}

}  // namespace qel
