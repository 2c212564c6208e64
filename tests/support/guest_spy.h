// Runs a program with the guest spy preloaded and reads back the process-wide changes it recorded.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace test_support {

struct spied_call {
    std::string function;  // "umask", "mallopt", "setlocale", ...
    std::string module;    // the file of the code that called it
};

struct spied_run {
    int status = -1;
    std::string output;
    std::vector<spied_call> calls;

    // The calls made by code in files under `folder` (a plug-in's bundle).
    std::vector<spied_call> calls_from(const std::filesystem::path& folder) const {
        const std::string prefix = std::filesystem::weakly_canonical(folder).string() + "/";
        std::vector<spied_call> found;
        for (const auto& call : calls)
            if (std::filesystem::weakly_canonical(call.module).string().rfind(prefix, 0) == 0)
                found.push_back(call);
        return found;
    }
};

// Runs `argv` (argv[0] an absolute path) to its end with the spy preloaded and HOME and the record in
// `folder`.
inline spied_run run_spied(const std::vector<std::string>& argv, const std::filesystem::path& folder) {
    const std::filesystem::path record = folder / "spied_calls.txt";
    std::filesystem::remove(record);
    std::vector<std::string> command = {"/usr/bin/env", "LD_PRELOAD=" TINTARA_GUEST_SPY,
                                        "TINTARA_GUEST_SPY_LOG=" + record.string(),
                                        "HOME=" + folder.string()};
    command.insert(command.end(), argv.begin(), argv.end());
    spied_run run;
    run.status = run_to_end(command, run.output);
    std::ifstream lines(record);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos) run.calls.push_back({line.substr(0, space), line.substr(space + 1)});
    }
    return run;
}

// Text of calls for failure messages.
inline std::string describe(const std::vector<spied_call>& calls) {
    std::ostringstream text;
    for (const auto& call : calls) text << call.function << " from " << call.module << "\n";
    return text.str();
}

}  // namespace test_support
