// The viewer's command-line help: -h, --help and "help [WORD]" answered on standard output before any window.
#pragma once

#include <optional>
#include <string>

namespace qel {

// The exit status when the command line asks for help (0) or asks for help on an unknown word (2);
// empty when the viewer is to start.
std::optional<int> answer_viewer_help(int argc, const char* const* argv);

// "RemoteTintara: MESSAGE" and the usage on standard error. Returns 2.
int viewer_usage_error(const std::string& message);

}  // namespace qel
