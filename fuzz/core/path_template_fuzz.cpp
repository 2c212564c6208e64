// Fuzzes the path templates: template and fallback (split at the first NUL) with a fixed set of
// replacements. The result must be a non-empty relative path without "." or ".." segments or forbidden
// characters, and sanitising a segment twice must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kwel/fs/path_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string tmpl = input.substr(0, nul);
    const std::string fallback = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    static const std::vector<kwel::fs::path_template_replacement> replacements = {
        {"name", "../x"}, {"date", "2024-01-01"}, {"a", "{name}"}};
    const std::string out = kwel::fs::resolve_relative_path_template(tmpl, fallback, replacements);
    if (out.empty() || out.front() == '/') std::abort();
    std::size_t start = 0;
    while (start <= out.size()) {
        std::size_t end = out.find('/', start);
        if (end == std::string::npos) end = out.size();
        const std::string segment = out.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") std::abort();
        if (kwel::fs::sanitize_path_segment(segment) != segment) std::abort();
        start = end + 1;
    }
    return 0;
}
