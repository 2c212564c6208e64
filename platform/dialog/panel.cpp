// Names and properties of the panel kinds.
#include "platform/dialog/panel.h"

namespace kwel::platform::dialog {

// Maps panel kinds to operation names and answers two independent questions about them:
// pick_folder_multiple is both multiple and a folder, save is neither.
const char* kind_name(panel_kind kind) {
    switch (kind) {
        case panel_kind::open:
            return "open";
        case panel_kind::open_multiple:
            return "open-multiple";
        case panel_kind::save:
            return "save";
        case panel_kind::pick_folder:
            return "pick-folder";
        case panel_kind::pick_folder_multiple:
            return "pick-folder-multiple";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "unknown";
}

bool is_multiple(panel_kind kind) {
    return kind == panel_kind::open_multiple || kind == panel_kind::pick_folder_multiple;
}

bool is_folder(panel_kind kind) {
    return kind == panel_kind::pick_folder || kind == panel_kind::pick_folder_multiple;
}

}  // namespace kwel::platform::dialog
