// Why a file named on the command line cannot be read, in the user's words.
#include "input_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tool {

// Builds the reasons a command prints when a file fails. input_file_problem goes from stat to
// type, permission and size and returns the first obstacle, so a folder is named as such before
// its size matters. plain_reason edits its own copy of a log line: line ends first, then a leading
// code name, then the parser's position.
std::string input_file_problem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (::access(path.c_str(), R_OK) != 0) return "no permission to read it";
    if (st.st_size == 0) return "the file is empty";
    return {};
}

std::string plain_reason(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (auto& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    // A leading name of code: "name: ", or "scope::name " with its scope.
    std::size_t end = 0;
    while (end < line.size() &&
           (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_' || line[end] == ':'))
        ++end;
    const std::string name = line.substr(0, end);
    // "deserialize: bad key" gives end = 12, so 13 characters go and "bad key" stays; a plain
    // first word without a colon is kept.
    if (end > 1 && name.back() == ':' && end < line.size() && line[end] == ' ')
        line.erase(0, end + 1);
    else if (name.find("::") != std::string::npos && end < line.size() && line[end] == ' ')
        line.erase(0, end + 1);
    const std::string parser_file = "<unspecified file>(";
    if (const auto at = line.find(parser_file); at != std::string::npos) {
        const auto close = line.find("):", at);
        if (close != std::string::npos)
            line.replace(
                at, close + 2 - at,
                "line " + line.substr(at + parser_file.size(), close - at - parser_file.size()) + ":");
    }
    return line;
}

}  // namespace tool
