// The process's globals record.
#include "kwel/system/system_desc.h"

namespace kwel::system {

namespace {
system_globals_context g_main_globals;
system_globals_context* g_current_globals = nullptr;
}  // namespace

system_globals_context* get_globals() { return g_current_globals ? g_current_globals : &g_main_globals; }

system_globals_context* get_globals_context() { return &g_main_globals; }

}  // namespace kwel::system
