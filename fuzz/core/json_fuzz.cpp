// Fuzzes the JSON reader: any text must parse without crashing, over-reading or unbounded recursion; the
// only exceptions allowed out are the numeric conversions' invalid-argument and out-of-range.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "kwel/core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto value = kwel::core::json::JSON::Load(text);
        bool ok = false;
        (void)value.ToString(ok);
        const auto copy = value;
        (void)copy.length();
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
