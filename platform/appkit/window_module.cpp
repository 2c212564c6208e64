// Loads the GLFW window module by its file name: first through the normal library search, then from the
// folders beside the object that holds this code (bin/../lib in the build tree).
#include <dlfcn.h>

#include <filesystem>

#include "kwel/core/logger.h"
#include "platform/appkit/window_system.h"

namespace appkit {

namespace {
void* open_module(std::string& error) {
    if (void* handle = dlopen(window_module_file, RTLD_NOW | RTLD_LOCAL)) return handle;
    error = dlerror() ? dlerror() : "not found";
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&open_module), &info) && info.dli_fname) {
        const std::filesystem::path here = std::filesystem::absolute(info.dli_fname).parent_path();
        for (const auto& folder : {here, here.parent_path() / "lib"}) {
            if (void* handle = dlopen((folder / window_module_file).c_str(), RTLD_NOW | RTLD_LOCAL))
                return handle;
        }
    }
    return nullptr;
}
}  // namespace

std::unique_ptr<window_system> load_window_module() {
    // The module stays loaded for the life of the process: its window system may outlive any caller.
    static void* handle = nullptr;
    std::string error;
    if (!handle) handle = open_module(error);
    if (!handle) {
        kwel::core::log()->error("appkit: cannot load the window module {}: {}", window_module_file, error);
        return nullptr;
    }
    auto entry = reinterpret_cast<window_module_entry>(dlsym(handle, window_module_symbol));
    if (!entry) {
        kwel::core::log()->error("appkit: the window module {} has no entry {}", window_module_file,
                                 window_module_symbol);
        return nullptr;
    }
    std::unique_ptr<window_system> system(entry(&error));
    if (!system) kwel::core::log()->error("appkit: the window system cannot start: {}", error);
    return system;
}

}  // namespace appkit
