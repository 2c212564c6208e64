// Newer icon code points that Font Awesome 4.7 lacks, drawn with the closest 4.7 glyph.
#include "kwel/app/embedded_fonts.h"

namespace kwel {

const icon_remap icon_remaps[] = {
    {0xF2ED, 0xF014},  // trash-alt -> trash-o
    {0xF2F1, 0xF021},  // sync-alt -> refresh
    {0xF2F5, 0xF08B},  // sign-out-alt -> sign-out
    {0xF2F6, 0xF090},  // sign-in-alt -> sign-in
    {0xF304, 0xF040},  // pen -> pencil
    {0xF31E, 0xF065},  // expand-arrows-alt -> expand
    {0xF358, 0xF01A},  // arrow-alt-circle-down -> arrow-circle-o-down
    {0xF354, 0xF063},  // long-arrow-alt-down -> arrow-down
    {0xF357, 0xF062},  // long-arrow-alt-up -> arrow-up
    {0xF35D, 0xF08E},  // external-link-alt -> external-link
    {0xF381, 0xF0ED},  // cloud-download-alt -> cloud-download
    {0xF382, 0xF0EE},  // cloud-upload-alt -> cloud-upload
    {0xF3C1, 0xF09C},  // lock-open -> unlock
    {0xF3C5, 0xF041},  // map-marker-alt -> map-marker
    {0xF410, 0xF2D3},  // window-close (regular) -> window-close
    {0xF53F, 0xF1FC},  // palette -> paint-brush
    {0xF5FD, 0xF0C5},  // layer-group -> files-o
};
const int icon_remap_count = static_cast<int>(sizeof icon_remaps / sizeof icon_remaps[0]);

}  // namespace kwel
