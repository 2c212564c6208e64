// Fuzzes the "config.ini" reader: any text gives a record whose own text reads again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qel/common/config_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using qel::ConfigUtils;
    const qel::OfxConfig config =
        ConfigUtils::parse_ofx_config(std::string(reinterpret_cast<const char*>(data), size));
    const std::string text = ConfigUtils::format_ofx_config(config);
    ConfigUtils::parse_ofx_config(text);
    return 0;
}
