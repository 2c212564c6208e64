// Fuzzes the dialog script's line reader: the first byte picks the panel kind, the rest is one line.
// An ok result must carry paths (exactly one for the single-selection kinds), none of them empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kwel/core/dialog_provider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    namespace pd = kwel::platform::dialog;
    const auto kind = static_cast<pd::panel_kind>(data[0] % 5);
    const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto result = kwel::core::dialog_provider::parse_script_line(line, kind);
    if (result.response == pd::panel_response::ok) {
        if (result.paths.empty() || (!pd::is_multiple(kind) && result.paths.size() != 1)) std::abort();
        for (const auto& path : result.paths)
            if (path.empty()) std::abort();
    }
    return 0;
}
