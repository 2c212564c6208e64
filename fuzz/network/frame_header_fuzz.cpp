// Fuzzes the frame header checks: any 1296 bytes are accepted or refused without fault, and an accepted
// header's sizes stay inside the receive limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kwel/network/image_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kwel::network::image_header;
    image_header header;
    std::memset(static_cast<void*>(&header), 0, sizeof header);
    std::memcpy(static_cast<void*>(&header), data, size < sizeof header ? size : sizeof header);
    if (header.is_valid_id() && header.passes_receive_limits()) {
        const uint64_t payload = header.payload_size();
        if (payload == 0 || payload > image_header::k_max_payload || header.width == 0 ||
            header.height == 0 || header.width > image_header::k_max_side ||
            header.height > image_header::k_max_side || header.buf_size < 0 ||
            static_cast<uint64_t>(header.buf_size) > image_header::k_max_audio)
            std::abort();
        image_header copy;
        copy.copy_from(header);  // copies bound the metadata records by their own limits
    }
    return 0;
}
