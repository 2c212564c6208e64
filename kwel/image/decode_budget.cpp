// The refusal of pictures above the decode budget, with its log line.
#include "kwel/image/decode_budget.h"

#include "kwel/core/logger.h"

namespace kwel::image {

bool within_decode_budget(const char* reader, uint64_t width, uint64_t height, uint64_t decoded,
                          uint64_t encoded) {
    if (decoded <= decode_budget(encoded)) return true;
    core::log()->error("{}: a {}x{} picture decodes to {} bytes, above the {} allowed for a file of {} bytes",
                       reader, width, height, decoded, decode_budget(encoded), encoded);
    return false;
}

}  // namespace kwel::image
