// dlopen, dlsym and dlclose.
#include "kwel/core/module_loader.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>

#include "kwel/core/logger.h"

namespace kwel::core {

void* load_module(const char* path, bool* flag) {
    if (flag) *flag = false;
    void* module = ::dlopen(path, RTLD_LAZY);
    if (!module) {
        const char* reason = ::dlerror();
        log()->error("load_module: {}", reason ? reason : "unknown error");
    }
    return module;
}

// A null handle would make dlsym search every loaded object and dlclose fail: refuse it.
void* get_proc_addr(void* module, const char* name) {
    return module && name ? ::dlsym(module, name) : nullptr;
}

int unload_module(void* module) {
    return module ? ::dlclose(module) : -1;
}

// The main program's link map has an empty name: it is /proc/self/exe.
std::string folder_of(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return {};
    const std::string object = map && map->l_name && map->l_name[0] ? map->l_name : "/proc/self/exe";
    char resolved[PATH_MAX];
    if (!::realpath(object.c_str(), resolved)) return {};
    const std::string path(resolved);
    return path.substr(0, path.find_last_of('/'));
}

}  // namespace kwel::core
