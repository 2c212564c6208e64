// Installs the interface library's legend and font parts into the engine as this library's code loads.
#include "kwel/system/geometry_builder.h"
#include "qel/common/custom_font_loader.h"
#include "qel/common/tintara_legend_targets.h"

namespace qel {

bool upload_font_atlas(CustomFontLoader& loader, int width, int height, const unsigned char* pixels,
                       int channels);
void release_font_atlas(CustomFontLoader& loader);

namespace {

const legend::interface_parts k_parts{
    legend::click_to_add,
    legend::screen_bar,
    legend::screen_row,
    legend::screen_handles,
    legend::gpu_row,
    legend::gpu_finish,
    [](tintara& engine) { engine.overlay.clear(); },
    upload_font_atlas,
    release_font_atlas,
};

const bool k_installed = (legend::install_interface(&k_parts), true);

}  // namespace

}  // namespace qel

// Every program that links the interface library asks the linker for this symbol (see CMakeLists.txt), so
// that this file is linked in and the parts are installed.
extern "C" const bool* const qel_legend_interface_anchor = &qel::k_installed;
