// The lut subcommands that read, look up, smooth and write .cube files (info, lookup, smooth, identity).
#pragma once

#include "command.h"

namespace tool {

// True when args[0] names one of these subcommands.
bool is_lut_file_command(const arguments& args);
int run_lut_file_command(const arguments& args);
// Their lines of the lut help text.
std::string lut_file_details();

}  // namespace tool
