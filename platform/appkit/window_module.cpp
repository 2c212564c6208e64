// Loads the GLFW window module by its file name: first from the folders beside the object that holds this
// code (bin/../lib in the build tree), then through the normal library search.
#include <dlfcn.h>

#include <filesystem>

#include "kwel/core/logger.h"
#include "kwel/core/module_loader.h"
#include "platform/appkit/window_system.h"

namespace appkit {

namespace {
// The module that travels with this code comes first, so that a program or bundle never runs another
// copy's window module that the library search would find first.
void* open_module(std::string& error) {
    const std::filesystem::path here = kwel::core::folder_of(reinterpret_cast<const void*>(&open_module));
    if (!here.empty()) {
        for (const auto& folder : {here, here.parent_path() / "lib"}) {
            if (void* handle = dlopen((folder / window_module_file).c_str(), RTLD_NOW | RTLD_LOCAL))
                return handle;
        }
    }
    if (void* handle = dlopen(window_module_file, RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* reason = dlerror();
    error = reason ? reason : "not found";
    return nullptr;
}
}  // namespace

std::unique_ptr<window_system> load_window_module(std::string* reason) {
    // The module stays loaded for the life of the process: its window system may outlive any caller.
    static void* handle = nullptr;
    std::string error;
    const auto fail = [reason](const std::string& text) {
        kwel::core::log()->error("appkit: {}", text);
        if (reason) *reason = text;
        return nullptr;
    };
    if (!handle) handle = open_module(error);
    if (!handle)
        return fail("cannot load the window module " + std::string(window_module_file) + ": " + error);
    auto entry = reinterpret_cast<window_module_entry>(dlsym(handle, window_module_symbol));
    if (!entry)
        return fail("the window module " + std::string(window_module_file) + " has no entry " +
                    window_module_symbol);
    std::unique_ptr<window_system> system(entry(&error));
    if (!system) return fail("the window system cannot start: " + error);
    return system;
}

}  // namespace appkit
