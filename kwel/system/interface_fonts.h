// The application shell's font choices for interface code below it (the legend's stop handles): the shell
// installs its small-font helper when it sets up a context; where no shell did, the current font stays.
#pragma once

namespace kwel::system::interface_fonts {

using push_small_font_fn = void (*)(bool condensed);

// Installs the shell's helper, which pushes the small font of the current context.
void install(push_small_font_fn push_small_font);

// Pushes the shell's small font and answers true (the caller pops it with ImGui::PopFont); answers false,
// pushing nothing, when no shell installed its helper.
bool push_small_font(bool condensed);

}  // namespace kwel::system::interface_fonts
