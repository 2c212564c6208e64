// Harness of the viewer's frame hand-off: a header and a payload as the subscriber would deliver them go
// through the receive pool to a sink that reads what the display would upload.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kwel/network/image_header.h"
#include "remote/main_view.h"
#include "remote/mem_pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kwel::network::image_header;
    if (size < sizeof(image_header)) return 0;
    image_header header;
    std::memcpy(static_cast<void*>(&header), data, sizeof header);
    const uint8_t* payload = data + sizeof header;
    const size_t payload_bytes = size - sizeof header;

    volatile uint32_t sum = 0;
    qel::mem_pool pool([&](const unsigned char* pixels, const image_header& h) {
        // Read every byte the upload would read: a sanitizer reports any read past the slot's buffer.
        const uint64_t readable = qel::displayable_payload_size(h);
        for (uint64_t i = 0; i < readable; i += 61) sum = sum + pixels[i];
        if (readable) sum = sum + pixels[readable - 1];
        return false;
    });
    // The subscriber only hands on frames whose payload part has the size the header states.
    if (header.payload_size() != payload_bytes) return 0;
    unsigned char* pixels = nullptr;
    const int slot = pool.request(&pixels, payload_bytes, nullptr, 0, false);
    if (slot < 0) return 0;
    if (payload_bytes) std::memcpy(pixels, payload, payload_bytes);
    pool.finalize(slot, header);
    return 0;
}
