// tintara-tool sysinfo: the processor and memory texts, the processor count, the machine name and the
// home, desktop and executable folders.
#include <cstdio>

#include "command.h"
#include "kwel/core/platform_utils.h"
#include "kwel/core/system_info.h"

namespace {

int run_sysinfo(const tool::arguments& args) {
    if (!args.empty()) return tool::usage_error("sysinfo takes no arguments, got \"" + args[0] + "\"");
    namespace u = kwel::core::utils;
    std::printf("cpu: %s\n", kwel::core::system_info::get_cpu_string());
    std::printf("memory: %s\n", kwel::core::system_info::get_mem_string());
    std::printf("cpus: %d\n", kwel::core::mp_get_numcpu(1));
    std::printf("machine: %s\n", u::get_machine_name().c_str());
    std::printf("home: %s\n", u::get_home_dir().c_str());
    std::printf("desktop: %s\n", u::get_desktop_dir().c_str());
    std::printf("executable: %s\n", u::get_executable_dir().c_str());
    return 0;
}

}  // namespace

TINTARA_TOOL_COMMAND(sysinfo, "sysinfo", "sysinfo", run_sysinfo, [] {
    return std::string("Prints processor, memory, machine and folder information.\n");
});
