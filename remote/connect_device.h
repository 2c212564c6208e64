// The viewer's frame sources and the words of its command line that pick one at start.
#pragma once

#include <cstdint>

namespace qel {

enum class ConnectDevice : std::int32_t { None = -1, Ofx = 0, Transmitter = 1, ScreenCapture = 2 };

// The first argument after the program name that is one of the start-up words decides; null entries
// and other arguments are skipped. None when nothing matches.
ConnectDevice startup_source(int argc, const char* const* argv);

}  // namespace qel
