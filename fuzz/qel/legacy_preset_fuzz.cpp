// Fuzzes the older preset layout's reader: any text is refused, or is within the size limit and gives a
// preset that builds a table.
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
    if (engine.import_legacy_preset_from_str(std::string(reinterpret_cast<const char*>(data), size),
                                             settings)) {
        if (size > qel::k_max_preset_text) std::abort();  // the size limit was passed
        std::vector<unsigned> table(1024);
        engine.process(settings, table.data());
    }
    return 0;
}
