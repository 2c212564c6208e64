// Prevention of idle system and display sleep while the product works.
#pragma once

namespace kwel::system {

// Holds (true) or lets go of (false) one inhibitor each against idle system sleep and idle display
// sleep; holding twice holds one of each.
void set_prevent_system_sleep(bool on);
// Whether the system and display inhibitors are held.
bool is_preventing_system_sleep();

}  // namespace kwel::system
