// The one limit on the memory a picture may decode to, checked by every reader from its header.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kwel::image {

// At most one frame of the transport's limit, whatever the file.
constexpr uint64_t k_max_decoded_bytes = uint64_t{1} << 30;
// Pictures up to this size decode from any file (a flat colour compresses without bound).
constexpr uint64_t k_always_decodable_bytes = uint64_t{64} << 20;
// Beyond that, at most this many bytes of picture per byte of file: far above what photographs and charts
// reach, and below run-length coding's and deflate's extremes (about 100 and 1032 to 1), so a small file
// cannot make a reader reserve and fill gigabytes.
constexpr uint64_t k_max_expansion = 64;

// The most bytes a picture from `encoded` bytes of file may decode to.
constexpr uint64_t decode_budget(uint64_t encoded) {
    const uint64_t scaled =
        encoded > k_max_decoded_bytes / k_max_expansion ? k_max_decoded_bytes : encoded * k_max_expansion;
    const uint64_t allowed = scaled > k_always_decodable_bytes ? scaled : k_always_decodable_bytes;
    return allowed < k_max_decoded_bytes ? allowed : k_max_decoded_bytes;
}

// The product of the factors, or UINT64_MAX when it does not fit: declared sizes multiply beyond 64 bits.
constexpr uint64_t saturating_product(std::initializer_list<uint64_t> factors) {
    uint64_t product = 1;
    for (const uint64_t f : factors)
        if (__builtin_mul_overflow(product, f, &product)) return UINT64_MAX;
    return product;
}

// Whether a width x height picture of `decoded` bytes (the largest buffer the reader fills for it) may be
// decoded from `encoded` bytes; a refusal is logged with the reader's name.
bool within_decode_budget(const char* reader, uint64_t width, uint64_t height, uint64_t decoded,
                          uint64_t encoded);

}  // namespace kwel::image
