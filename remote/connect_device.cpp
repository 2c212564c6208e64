// The start-up words of the viewer's command line.
#include "remote/connect_device.h"

#include <string_view>

namespace qel {

namespace {
struct startup_word {
    std::string_view word;
    ConnectDevice source;
};
// Words are compared whole and with case, so "Connect" or "--connect=1" does not match.
constexpr startup_word k_startup_words[] = {
    {"connect", ConnectDevice::Ofx},
    {"--connect", ConnectDevice::Ofx},
    {"resolve", ConnectDevice::Ofx},
    {"--resolve", ConnectDevice::Ofx},
    {"premiere", ConnectDevice::Transmitter},
    {"--premiere", ConnectDevice::Transmitter},
    {"transmitter", ConnectDevice::Transmitter},
    {"--transmitter", ConnectDevice::Transmitter},
};
}  // namespace

// The order of the arguments decides, not that of the table: "viewer premiere connect" gives
// Transmitter. A null argv skips the loop and gives None.
ConnectDevice startup_source(int argc, const char* const* argv) {
    for (int i = 1; i < argc && argv; ++i) {
        if (!argv[i]) continue;
        const std::string_view argument = argv[i];
        for (const startup_word& w : k_startup_words)
            if (argument == w.word) return w.source;
    }
    return ConnectDevice::None;
}

}  // namespace qel
