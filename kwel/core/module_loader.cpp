// dlopen, dlsym and dlclose.
#include "kwel/core/module_loader.h"

#include <dlfcn.h>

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

}  // namespace kwel::core
