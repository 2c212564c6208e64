// Stands in for the application object that panels touch: its activation policy, whether it is active,
// and its key and main windows. One process-wide emulated state; windows are opaque handles.
#pragma once

namespace kwel::platform::dialog {

enum activation_policy : long { policy_regular = 0, policy_accessory = 1, policy_prohibited = 2 };

long get_activation_policy();
// False for a value outside 0..2 (the policy is then unchanged).
bool set_activation_policy(long policy);

bool is_app_active();
void activate_app();  // activating ignoring other applications always succeeds here
void deactivate_app();

void* key_window();
void* main_window();
// Orders the window front and makes it key and main (null clears both).
void make_key_and_main(void* window);
// A window that went away is no longer key or main.
void forget_window(void* window);

}  // namespace kwel::platform::dialog
