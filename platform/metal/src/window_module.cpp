// Loads the window module by name on first use and makes its presenters; a missing module is logged.
#include <MetalCPU/presenter.hpp>

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "log.hpp"

namespace mtl_cpu {

namespace {

using make_function = WindowPresenter* (*)(GLFWwindow*);

// The folder of this library, where the build and an installation put the window module.
std::string own_folder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&own_folder), &info) || !info.dli_fname) return {};
    return std::filesystem::path(info.dli_fname).parent_path().string();
}

// The module stays loaded for the life of the process: its presenters' code lives there.
void* load(const char* module) {
    const std::string name(module);
    if (name.find('/') == std::string::npos) {
        const std::string folder = own_folder();
        if (!folder.empty())
            if (void* handle = dlopen((folder + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
    return dlopen(module, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

std::unique_ptr<WindowPresenter> make_window_presenter(GLFWwindow* window, const char* module) {
    void* handle = module ? load(module) : nullptr;
    if (!handle) {
        const char* reason = dlerror();
        log()->error("make_window_presenter: cannot load the window module {}: {}",
                     module ? module : "(none)", reason ? reason : "no name");
        return nullptr;
    }
    const auto make = reinterpret_cast<make_function>(dlsym(handle, "mtl_cpu_make_window_presenter"));
    if (!make) {
        log()->error("make_window_presenter: {} has no entry point mtl_cpu_make_window_presenter", module);
        return nullptr;
    }
    return std::unique_ptr<WindowPresenter>(make(window));
}

}  // namespace mtl_cpu
