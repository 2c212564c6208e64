// Loading shared libraries at run time over the dynamic loader.
#pragma once

namespace kwel::core {

// Opens the library with lazy binding; null on failure (logged as "load_module: {reason}"). A given flag is
// set to false.
void* load_module(const char* path, bool* flag = nullptr);
// The symbol's address, or null.
void* get_proc_addr(void* module, const char* name);
// The loader's close result (0 on success).
int unload_module(void* module);

}  // namespace kwel::core
