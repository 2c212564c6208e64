// Registers the built-in programs' C++ functions with the Metal stand-in (once; later calls do nothing).
#pragma once

namespace kwel::system::builtin {

void register_functions();

}  // namespace kwel::system::builtin
