// Stands in for the workspace's "open" services: runs desktop programs (xdg-open, dbus-send, zenity) as
// child processes with argument vectors through posix_spawnp, never through a shell.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kwel::platform::process {

struct run_result {
    bool started = false;  // false: the program could not be started (`error` says why)
    int exit_code = -1;    // the child's exit status; -1 when it did not exit normally
    std::string output;    // its standard output, when asked for
    std::string error;     // why it could not be started or waited for
};

// Runs argv[0] (looked up in PATH) with the arguments, waits for it and returns its exit status; its
// standard output is collected when `capture_output` is set. Standard input is /dev/null.
run_result run(const std::vector<std::string>& argv, bool capture_output);

// Starts argv[0] without waiting; a background thread reaps the child and hands its result to
// `on_exit` (which may be empty). Returns the start outcome at once (`exit_code` is -1).
run_result spawn_detached(const std::vector<std::string>& argv,
                          std::function<void(const run_result&)> on_exit);

}  // namespace kwel::platform::process
