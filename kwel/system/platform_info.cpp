// Linux meaning of the platform queries: /proc/cpuinfo for the CPU brand, sysconf for the memory size.
#include "kwel/system/platform_info.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>

namespace kwel::system {

// Turns the machine's CPU brand and memory size into short display text. The two query functions
// read their raw value from Linux, pass it through a pure helper (a size formatter or a brand-text
// filter) and print the result into the caller's buffer with snprintf, so long text is cut to fit.
// The accessors in info call them with their own static buffers and query the system afresh on
// each call.
int human_size(uint64_t bytes, char* buffer, std::size_t size) {
    static const char* const suffix[] = {"B", "KB", "MB", "GB", "TB"};
    double value;
    int unit;
    // The test includes 1024 itself, so 1024 prints as "1024.00 B", while 1536 goes to the next
    // branch and prints as "1.50 KB".
    if (bytes <= 1024ull) {
        value = static_cast<double>(bytes);
        unit = 0;
    } else if (bytes < (1ull << 20)) {
        value = static_cast<double>(bytes) / 1024.0;
        unit = 1;
    } else if (bytes < (1ull << 30)) {
        value = static_cast<double>(bytes >> 10) / 1024.0;
        unit = 2;
    } else if (bytes < (1ull << 40)) {
        value = static_cast<double>(bytes >> 20) / 1024.0;
        unit = 3;
    } else {
        value = static_cast<double>(bytes >> 30) / 1024.0;
        unit = 4;
    }
    return std::snprintf(buffer, size, "%.02lf %s", value, suffix[unit]);
}

int system_information_mem_mac(char* buffer, std::size_t size) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure; either value failing gives 0 bytes, printed as "0.00 B".
    const uint64_t bytes = pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * page_size : 0;
    char text[64];
    human_size(bytes, text, sizeof(text));
    return std::snprintf(buffer, size, "%s", text);
}

// Splits at non-alphanumeric characters: "Intel(R) Core(TM) i9-9900K CPU @ 3.60GHz" loses R, TM
// and 9900K, then stops at CPU, leaving "Intel Core i9".
std::string parse_brand_name(const std::string& brand) {
    std::string result;
    std::size_t pos = 0;
    while (pos <= brand.size()) {
        std::size_t end = pos;
        while (end < brand.size() && std::isalnum(static_cast<unsigned char>(brand[end]))) ++end;
        const std::string piece = brand.substr(pos, end - pos);
        pos = end + 1;
        if (piece == "CPU") break;
        if (piece.empty()) continue;
        std::string lower;
        for (char c : piece) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "r" || lower == "tm") continue;
        if (std::isdigit(static_cast<unsigned char>(piece[0]))) continue;
        if (!result.empty()) result += ' ';
        result += piece;
    }
    return result;
}

int system_information_cpu_mac(char* buffer, std::size_t size) {
    // The kernel's "model name" line is the counterpart of the brand string.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string brand;
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon != std::string::npos) brand = line.substr(colon + 1);
        // The first match is enough, since the kernel repeats the line for each logical processor.
        break;
    }
    return std::snprintf(buffer, size, "%s", parse_brand_name(brand).c_str());
}

namespace info {

const char* cpu() {
    // Shared by all calls: the pointer stays valid, but a later call rewrites the text behind it.
    static char buffer[128];
    system_information_cpu_mac(buffer, sizeof(buffer));
    return buffer;
}

const char* memory() {
    static char buffer[128];
    system_information_mem_mac(buffer, sizeof(buffer));
    return buffer;
}

}  // namespace info

}  // namespace kwel::system
