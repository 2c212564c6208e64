// Why a file named on the command line cannot be read, in the user's words.
#pragma once

#include <string>

namespace tool {

// "No such file or directory", "not a regular file", "no permission to read it" or "the file is empty";
// empty when `path` is a regular file with something to read.
std::string input_file_problem(const std::string& path);

// A library's log line as a reason for a user: without a leading function name ("deserialize: ",
// "tintara::import_preset ") and with a parser's "<unspecified file>(N)" as "line N".
std::string plain_reason(std::string line);

}  // namespace tool
