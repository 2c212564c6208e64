// Loading shared libraries at run time over the dynamic loader.
#pragma once

#include <string>

namespace kwel::core {

// Opens the library with lazy binding; null on failure (logged as "load_module: {reason}"). A given flag is
// set to false.
void* load_module(const char* path, bool* flag = nullptr);
// The symbol's address, or null.
void* get_proc_addr(void* module, const char* name);
// The loader's close result (0 on success).
int unload_module(void* module);
// The folder of the program or library that holds `address` (code or data of it), links resolved; empty
// when the loader does not know it. Modules that travel with a program are looked for there.
std::string folder_of(const void* address);

}  // namespace kwel::core
