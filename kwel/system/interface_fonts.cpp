// The installed small-font helper of the application shell.
#include "kwel/system/interface_fonts.h"

#include <atomic>

namespace kwel::system::interface_fonts {

namespace {
std::atomic<push_small_font_fn> g_push_small_font{nullptr};
}  // namespace

void install(push_small_font_fn push_small_font) {
    g_push_small_font.store(push_small_font);
}

bool push_small_font(bool condensed) {
    const push_small_font_fn push = g_push_small_font.load();
    if (!push) return false;
    push(condensed);
    return true;
}

}  // namespace kwel::system::interface_fonts
