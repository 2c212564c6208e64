// Runs a Python reference script (path from the source root, then arguments); its output as lines.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace test_support {

inline std::vector<std::string> run_python(const std::string& script) {
    const std::string cmd = std::string(TINTARA_PYTHON) + " " + TINTARA_SOURCE_DIR + "/" + script;
    std::vector<std::string> lines;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return lines;
    std::string line;
    for (int c; (c = std::fgetc(p)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    if (pclose(p) != 0) lines.clear();
    return lines;
}

}  // namespace test_support
