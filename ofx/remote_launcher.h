// Starts the remote viewer from the plug-in: by its own path, with an argument vector, never a shell.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qel {

// Where an installation puts the viewer; used when it exists, else the viewer is looked up in PATH.
inline constexpr const char* installed_remote_viewer = "/opt/Remote Tintara.app/Contents/MacOS/RemoteTintara";
inline constexpr const char* remote_viewer_program = "RemoteTintara";

// Starts argv[0] with the arguments and does not wait; 0 when started, else an error number.
using process_launcher = std::function<int(const std::vector<std::string>& argv)>;

struct TintaraUtils {
    // Starts the viewer with the single argument "connect"; the status of the start.
    static int launch_remote_tintara();
    // The program the viewer is started as: `installed` when that file exists, else the PATH name.
    static std::string remote_viewer_path(const std::string& installed = installed_remote_viewer);
    // Replaces the process start (tests); empty restores posix_spawnp.
    static void set_launcher(process_launcher launcher);
};

}  // namespace qel
