// Fuzzes the preset text reader: any text is refused, or is within the size limit and gives a preset
// that builds a table and writes back as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qel/common/preset_text.h"
#include "qel/common/tintara.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel::tintara engine;
    qel::tintara_settings settings;
    if (engine.deserialize(std::string(reinterpret_cast<const char*>(data), size), settings)) {
        if (size > qel::k_max_preset_text) std::abort();  // the size limit was passed
        std::vector<float> table(4096);
        engine.process(settings, table.data());
        engine.serialize(settings);
    }
    return 0;
}
